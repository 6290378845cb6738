// SPDX-License-Identifier: MIT
#include "broadcast/casting_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "broadcast/gogo_encoder.h"
#include "broadcast/stream_caster.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "platform/files.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/folder_tree.h"
#include "tests/kit/stuck_peers.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Status lines, and the failures handed to the shell, which shows them also
// without the full screen.
kit::FakeHost* s_host = nullptr;
int CountPrinted(const std::string& line) {
    int n = 0;
    for (const auto& printed : s_host->Lines()) n += printed.first == line;
    return n;
}
std::vector<std::string> Reported() { return s_host->Failures(); }

void CopyField(char* dst, size_t n, const char* src) {
    memset(dst, 0, n);
    strncpy(dst, src, n - 1);
}

class CastingTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_host = &host;
        SetCastBindAddress("127.0.0.1");
        SetGogoLibraryName("libvorn-no-such-encoder.so");
        SettingsRecord& s = Settings();
        s.serverPort = 0;
        s.maxListeners = 3;
        s.castEncoder = 1;  // GOGO is absent here: LAME stands in
        s.castFlags = kCastEnable | kCastSendMeta | kCastWebSupport | kCastLogging;
        CopyField(s.castId, sizeof s.castId, "vorn");
        CopyField(s.ownAddress, sizeof s.ownAddress, "127.0.0.1");
        CopyField(s.adminPassword, sizeof s.adminPassword, "");
    }
    void TearDown() override {
        StopCasting();
        s_host = nullptr;
        SetGogoLibraryName("libgogo.so");
    }
    kit::TempHome home;
    kit::FakeHost host;
};

TEST_F(CastingTest, StartRefreshStopAndStatus) {
    int bitrate = 0, listeners = 7, count = 7, connections = 0;
    GetCastStatus(&bitrate, &listeners, &count, &connections);
    EXPECT_EQ(bitrate, -1);
    EXPECT_EQ(connections, 3);
    EXPECT_EQ(listeners, 7);  // untouched without a caster
    EXPECT_EQ(TakeCastBytesSent(), -1);
    EXPECT_EQ(GetCastingState(), 0);

    ASSERT_TRUE(StartCasting());
    auto caster = CurrentCaster();
    ASSERT_TRUE(caster);
    EXPECT_EQ(GetCastingState(), 1);  // LAME
    EXPECT_TRUE(Reported().empty());
    ASSERT_TRUE(StartCasting());  // only refreshes
    EXPECT_EQ(CurrentCaster(), caster);
    EXPECT_EQ(CountPrinted("Start Casting\n"), 2);
    GetCastStatus(&bitrate, &listeners, &count, &connections);
    EXPECT_EQ(bitrate, Settings().castBitrate);
    EXPECT_EQ(listeners, 0);
    EXPECT_EQ(connections, 5);
    EXPECT_EQ(TakeCastBytesSent(), 0);

    ASSERT_TRUE(StopCasting());
    EXPECT_EQ(CurrentCaster(), nullptr);
    EXPECT_EQ(GetCastingState(), 0);
    EXPECT_FALSE(caster->IsRunning());
    EXPECT_TRUE(StopCasting());  // without a caster: still true, still printed
    EXPECT_EQ(CountPrinted("Stop Casting\n"), 2);
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find(" SHUTDOWN\n"), std::string::npos);
}

// A TCP socket bound to a free loopback port (in `sa`); -1 when none binds.
int BoundLoopbackSocket(sockaddr_in* sa) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    *sa = {};
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(sa), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(sa), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// An Icecast server that cannot be reached loses only the relay: casting
// starts, and the user is told why the server gets nothing.
TEST_F(CastingTest, AnUnreachableIcecastServerIsSaidAndCastingGoesOn) {
    sockaddr_in sa{};
    int fd = BoundLoopbackSocket(&sa);
    ASSERT_GE(fd, 0);
    close(fd);  // nothing listens there now
    SettingsRecord& s = Settings();
    s.castFlags |= kCastToIcecast;
    CopyField(s.icecastHost, sizeof s.icecastHost, "127.0.0.1");
    s.icecastPort = ntohs(sa.sin_port);
    const std::string said =
        "Relay could not log in to the Icecast server 127.0.0.1:" + std::to_string(s.icecastPort) +
        "\n";
    ASSERT_TRUE(StartCasting());
    EXPECT_NE(CurrentCaster(), nullptr);
    EXPECT_EQ(CountPrinted("Start Casting\n"), 1);
    // Said by the relay thread once it gave up.
    // The line is printed, then reported: wait for both.
    ASSERT_TRUE(
        kit::WaitUntil([&] { return CountPrinted(said) == 1 && !Reported().empty(); }, 10000));
    EXPECT_EQ(Reported(), std::vector<std::string>{said});
}

// The milliseconds `step` took.
int64_t MsTaken(const std::function<void()>& step) {
    const auto from = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 from)
        .count();
}

// A relay login waits for the Icecast server on the relay thread, which
// says how it went: a start never waits for a server that keeps quiet (one
// that accepts and never answers, its login then taking seconds) or one
// whose connect hangs, and a stop cancels such a connect.
TEST_F(CastingTest, StartAndStopNeverWaitForTheRelayServer) {
    SettingsRecord& s = Settings();
    s.castFlags |= kCastToIcecast;
    CopyField(s.icecastHost, sizeof s.icecastHost, "127.0.0.1");
    {
        kit::SilentServer quiet;
        s.icecastPort = quiet.port();
        ASSERT_TRUE(StartCasting());
        ASSERT_NE(CurrentCaster(), nullptr);
        // A server that says nothing is taken for an old one, which needs no answer.
        const std::string said =
            "Relay logged in to the Icecast server 127.0.0.1:" + std::to_string(quiet.port()) +
            "\n";
        ASSERT_TRUE(kit::WaitUntil([&] { return CountPrinted(said) == 1; }, 15000));
        // The current form, then the old one (the second connect can be
        // complete before the server's thread has taken it).
        EXPECT_TRUE(kit::WaitUntil([&] { return quiet.Accepted() >= 2; }, 5000));
        ASSERT_TRUE(StopCasting());
        EXPECT_TRUE(Reported().empty());
    }
    kit::HangingPort hanging;
    if (hanging.port() == 0) GTEST_SKIP() << "the accept queue could not be filled";
    s.icecastPort = hanging.port();
    const std::string failed =
        "Relay could not log in to the Icecast server 127.0.0.1:" + std::to_string(hanging.port()) +
        "\n";
    // The relay's connect gives up after 5 s: a stop well before that
    // cancelled it; the bound is generous for a loaded machine.
    constexpr int64_t kBelowTheConnectMs = 4000;
    for (int stopAfterMs : {0, 300}) {
        host.Clear();
        ASSERT_TRUE(StartCasting());
        EXPECT_EQ(CountPrinted(failed), 0) << "the start waited for the connect";
        std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
        EXPECT_LT(MsTaken([] { ASSERT_TRUE(StopCasting()); }), kBelowTheConnectMs) << stopAfterMs;
        // A stopped relay tells nothing.
        EXPECT_TRUE(Reported().empty()) << stopAfterMs;
    }
    // Left alone, the relay gives up by itself and says so.
    host.Clear();
    ASSERT_TRUE(StartCasting());
    EXPECT_EQ(CountPrinted(failed), 0);
    ASSERT_TRUE(
        kit::WaitUntil([&] { return CountPrinted(failed) == 1 && !Reported().empty(); }, 20000));
    EXPECT_EQ(Reported(), std::vector<std::string>{failed});
}

TEST_F(CastingTest, APortInUseLeavesNoCaster) {
    sockaddr_in sa{};
    int fd = BoundLoopbackSocket(&sa);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(listen(fd, 1), 0);
    Settings().serverPort = ntohs(sa.sin_port);
    EXPECT_FALSE(StartCasting());
    // The user is told; nothing says it started.
    EXPECT_EQ(CountPrinted("Casting could not start: port " + std::to_string(ntohs(sa.sin_port)) +
                           " cannot be opened\n"),
              1);
    EXPECT_EQ(CountPrinted("Start Casting\n"), 0);
    EXPECT_EQ(Reported(),
              std::vector<std::string>{"Casting could not start: port " +
                                       std::to_string(ntohs(sa.sin_port)) + " cannot be opened\n"});
    EXPECT_EQ(CurrentCaster(), nullptr);
    EXPECT_EQ(GetCastingState(), 0);
    close(fd);
}

TEST_F(CastingTest, TitleIsKeptAndHandedOver) {
    // Kept (cut to 255 bytes) before the start, and handed to the caster.
    SetCastTitle(std::string(300, 'x'));
    ASSERT_TRUE(StartCasting());
    EXPECT_EQ(CurrentCaster()->StatusVariable("title"), std::string(255, 'x'));
    SetCastTitle("While casting");
    EXPECT_EQ(CurrentCaster()->StatusVariable("title"), "While casting");
}

// The own address stored in "setting.dat" is the one casting announces after
// a load (at start, and after the settings sheet closes); a field without its
// end keeps 63 characters.
TEST_F(CastingTest, OwnAddressLoadedFromTheSettingsIsAnnounced) {
    const struct {
        std::string stored, announced;
    } cases[] = {
        {"radio.example.org", "radio.example.org"},
        {std::string(64, 'a'), std::string(63, 'a')},
    };
    for (const auto& c : cases) {
        SettingsRecord file = Settings();
        memcpy(file.ownAddress, c.stored.data(), std::min(c.stored.size(), sizeof file.ownAddress));
        if (c.stored.size() < sizeof file.ownAddress) file.ownAddress[c.stored.size()] = '\0';
        ASSERT_TRUE(kit::WriteBytes(
            SettingsPath(), std::string(reinterpret_cast<const char*>(&file), sizeof file)));
        CopyField(Settings().ownAddress, sizeof Settings().ownAddress, "127.0.0.1");
        LoadSettings();
        EXPECT_EQ(DetectOwnAddress(), c.announced);
        ASSERT_TRUE(StartCasting());
        EXPECT_EQ(CurrentCaster()->StatusVariable("myip"), c.announced);
        ASSERT_TRUE(StopCasting());
    }
}

// The status page's "lyrics" follows the current list's lyrics as the title is handed over.
TEST_F(CastingTest, LyricsStatusFollowsTheCurrentSong) {
    ASSERT_TRUE(kit::MakeTree(home.path(), {{"a.ogg", "x"}, {"a.txt", "la la la\n"}}));
    Lyrics& lyrics = CurrentSoundList().GetLyrics();
    lyrics.LoadForSong(home.path() + "none.ogg");
    ASSERT_TRUE(StartCasting());
    EXPECT_EQ(CurrentCaster()->StatusVariable("lyrics"), "(not found)");
    lyrics.LoadForSong(home.path() + "a.ogg");
    SetCastTitle("Song A");
    EXPECT_EQ(CurrentCaster()->StatusVariable("lyrics"), "la la la\n");
    lyrics.LoadForSong(home.path() + "none.ogg");
}

TEST_F(CastingTest, SoundThreadFeedReachesListenersOnly) {
    ASSERT_TRUE(StartCasting());
    auto caster = CurrentCaster();
    std::vector<int16_t> tone(4410 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(4000 * std::sin(i * 0.05));
    // Without listeners nothing is encoded.
    FeedRecorderAndCaster(tone.data(), static_cast<int>(tone.size() * 2));
    EXPECT_TRUE(caster->KeptHeader().empty());
    kit::TcpClient c;
    ASSERT_TRUE(c.Connect(caster->Port()));
    ASSERT_TRUE(c.SendText("GET /vorn.mp3 HTTP/1.0\r\n\r\n"));
    for (int i = 0; i < 500 && caster->CountListeners() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(caster->CountListeners(), 1);
    std::string head = c.ReadAll(100);
    for (int i = 0; i < 10; ++i)
        FeedRecorderAndCaster(tone.data(), static_cast<int>(tone.size() * 2));
    std::string audio = c.Read(4, 3000);
    ASSERT_EQ(audio.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(audio[0]), 0xFF);
    EXPECT_GT(TakeCastBytesSent(), 0);
    // Stopping while a listener is connected closes it.
    ASSERT_TRUE(StopCasting());
    EXPECT_TRUE(c.WaitClosed(3000));
}

// Starts and stops while the sound thread feeds without a pause: the feed
// meets each stop before and after the caster is taken from it, never a
// caster being freed, and every stop ends its stream thread.
TEST_F(CastingTest, StartsAndStopsRacingTheSoundThreadsFeed) {
    std::vector<int16_t> tone(441 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(4000 * std::sin(i * 0.05));
    std::atomic<bool> done{false};
    std::atomic<int> fed{0};
    std::thread sound([&] {
        while (!done.load()) {
            FeedRecorderAndCaster(tone.data(), static_cast<int>(tone.size() * 2));
            ++fed;
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(StartCasting()) << i;
        auto caster = CurrentCaster();
        kit::TcpClient c;
        ASSERT_TRUE(c.Connect(caster->Port()));
        ASSERT_TRUE(c.SendText("GET /vorn.mp3 HTTP/1.0\r\n\r\n"));
        if (i % 2 == 0) {
            ASSERT_TRUE(kit::WaitUntil([&] { return caster->CountListeners() == 1; }));
            const int before = fed.load();
            ASSERT_TRUE(kit::WaitUntil([&] { return fed.load() > before + 10; }));
        }
        ASSERT_TRUE(StopCasting()) << i;
    }
    done.store(true);
    sound.join();
    EXPECT_EQ(CurrentCaster(), nullptr);
}

}  // namespace
}  // namespace vorn
