// SPDX-License-Identifier: MIT
// The default web site of a casting vorn against real clients on 127.0.0.1:
// curl for every page, form post and hostile path, and a headless Chromium
// that renders the status page.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "broadcast/casting_control.h"
#include "broadcast/gogo_encoder.h"
#include "broadcast/stream_caster.h"
#include "engine/command_ids.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

const char kTitle[] = "Sunrise Over <Vorn> & Friends";

class WebClients : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kit::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
        SetCastBindAddress("127.0.0.1");
        SetGogoLibraryName("libvorn-no-such-encoder.so");
        SettingsRecord& s = Settings();
        s.SetDefaults();
        s.serverPort = 0;
        s.castEncoder = 0;
        s.castFlags = kCastEnable | kCastSendMeta | kCastWebSupport;
        strncpy(s.adminPassword, "keeper-pw", sizeof s.adminPassword - 1);
        SetCastTitle(kTitle);
        ASSERT_TRUE(StartCasting());
        m_port = CurrentCaster()->Port();
        m_feeder = std::thread([this] {
            std::vector<int16_t> pcm(2205 * 2);
            int64_t frame = 0;
            while (!m_stop.load()) {
                for (int i = 0; i < 2205; ++i, ++frame) {
                    auto v =
                        static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * frame / 44100));
                    pcm[static_cast<size_t>(i) * 2] = pcm[static_cast<size_t>(i) * 2 + 1] = v;
                }
                FeedRecorderAndCaster(pcm.data(), static_cast<int>(pcm.size() * 2));
                std::this_thread::sleep_for(40ms);
            }
        });
    }
    void TearDown() override {
        m_stop.store(true);
        if (m_feeder.joinable()) m_feeder.join();
        StopCasting();
        SetGogoLibraryName("libgogo.so");
        Settings().SetDefaults();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Status code, content type and body of one request (the command runs
    // inside single quotes: options use double quotes).
    struct Answer {
        std::string code, type, body;
    };
    Answer Curl(const std::string& options, const std::string& path) {
        const std::string body = home.file("body");
        auto r = kit::RunProgram("curl -s --path-as-is -o " + body +
                                     " -w \"%{http_code} %{content_type}\" " + options + " \"" +
                                     Url(path) + "\"",
                                 20);
        Answer a;
        a.code = r.output.substr(0, 3);
        a.type = r.output.size() > 4 ? r.output.substr(4) : "";
        a.body = ReadWholeFile(body).value_or("");
        return a;
    }

    kit::TempHome home;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    kit::FakeHost host;  // the song requests reach the player through it
    std::thread m_feeder;
};

TEST_F(WebClients, CurlReadsEveryPageAndPostsTheForms) {
    struct Case {
        std::string path, code, type, words;
    } pages[] = {
        {"/", "200", "text/html", "Sunrise Over &lt;Vorn&gt; &amp; Friends"},
        {"/index.html", "200", "text/html", "Listeners"},
        {"/playlist.html", "200", "text/html", "Play order"},
        {"/chat.html", "200", "text/html", "Say something"},
        {"/style.css", "200", "text/css", "font-family"},
        // The keeper's page is refused, with the page that asks for the password.
        {"/.status.html", "403", "text/html", "Admin password needed"},
    };
    for (const auto& p : pages) {
        Answer a = Curl("", p.path);
        EXPECT_EQ(a.code, p.code) << p.path;
        EXPECT_EQ(a.type, p.type) << p.path;
        EXPECT_NE(a.body.find(p.words), std::string::npos) << p.path;
        EXPECT_EQ(a.body.find("<Vorn>"), std::string::npos) << p.path;
    }
    // A chat message posted as a browser posts the form.
    Answer chat = Curl("--data-urlencode \"msg=<i>hello</i> from curl\"", "/chat.html");
    EXPECT_EQ(chat.code, "200");
    EXPECT_NE(chat.body.find("&lt;i&gt;hello&lt;/i&gt; from curl"), std::string::npos);
    // The keeper's page with the admin password; the wrong one is not enough.
    Answer guess = Curl("-d passwd=guess", "/.status.html");
    EXPECT_EQ(guess.code, "403");
    EXPECT_NE(guess.body.find("Admin password needed"), std::string::npos);
    std::this_thread::sleep_for(1100ms);  // a failed try makes this address wait a second
    Answer keeper = Curl("-d passwd=keeper-pw", "/.status.html");
    EXPECT_EQ(keeper.code, "200");
    EXPECT_NE(keeper.body.find("Connections (station keeper only)"), std::string::npos);
    EXPECT_NE(keeper.body.find("<td>127.0.0.1"), std::string::npos);
    // A request for a song from the play-list page reaches the player.
    EXPECT_EQ(Curl("-d play=3 -d plist=0", "/playlist.html").code, "200");
    std::vector<intptr_t> asked;
    for (const auto& [id, param] : host.Commands())
        if (id == cmd::kPlayIndex) asked.push_back(param);
    EXPECT_EQ(asked, std::vector<intptr_t>{3});
}

TEST_F(WebClients, CurlGetsNotFoundForEveryHostilePath) {
    ASSERT_TRUE(kit::WriteBytes(home.file("secret.txt"), "not for the web"));
    for (const char* path :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/..%5csecret.txt",
          "/www/../secret.txt", "/index.html%00.png", "//etc/passwd", "/..", "/.%2e/secret.txt"}) {
        Answer a = Curl("", path);
        EXPECT_EQ(a.code, "404") << path;
        EXPECT_EQ(a.body.find("not for the web"), std::string::npos) << path;
    }
    Answer dotted = Curl("", "/.status.html");  // hidden: the forbidden page instead
    EXPECT_EQ(dotted.code, "403");
    EXPECT_NE(dotted.body.find("Admin password needed"), std::string::npos);
}

TEST_F(WebClients, ChromiumRendersTheStatusPageWithTheTitle) {
    if (!kit::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
    const std::string chromium =
        "chromium --headless --no-sandbox --disable-dev-shm-usage --disable-gpu "
        "--disable-background-networking "
        "--no-first-run --user-data-dir=" +
        home.file("chromium") + " ";
    auto dom = kit::RunProgram(chromium + "--dump-dom " + Url("/index.html") + " 2>/dev/null", 90);
    EXPECT_NE(dom.output.find("Sunrise Over &lt;Vorn&gt; &amp; Friends"), std::string::npos)
        << dom.output;
    EXPECT_EQ(dom.output.find("<vorn>"), std::string::npos);
    // The page as a browser draws it; VORN_WEB_SHOT keeps the picture for a look.
    const char* keep = getenv("VORN_WEB_SHOT");
    const std::string shot = keep && *keep ? keep : home.file("status.png");
    kit::RunProgram(chromium + "--window-size=1024,900 --screenshot=" + shot + " " +
                        Url("/index.html") + " 2>/dev/null",
                    90);
    auto png = ReadWholeFile(shot);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(png->size(), 10000u);
}

}  // namespace
}  // namespace vorn
