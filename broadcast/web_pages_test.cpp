// SPDX-License-Identifier: MIT
// The caster's web pages against real clients on 127.0.0.1: templates, the
// default site, form posts, the admin certification and the safety table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "broadcast/default_www.h"
#include "broadcast/stream_caster.h"
#include "broadcast/web_site.h"
#include "broadcast/web_template.h"
#include "engine/command_ids.h"
#include "engine/lyrics.h"
#include "engine/sound_list.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-type: text/html\r\n\r\n";
const std::string kForbidden =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-type: text/html\r\n\r\n";

std::string NotFound(const std::string& shown) {
    return "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : " +
           shown + "\r\n";
}

TEST(WebTemplate, ExpansionTable) {
    const StatusVariables vars = {{"title", "T"},
                                  {"titleB", "TB"},
                                  {"a_1", "x"},
                                  {"lyrics", "<script>alert('x')</script> & \"q\""},
                                  {std::string(64, 'n'), "long"},
                                  {"empty", ""}};
    struct Case {
        std::string text, expanded;
    } cases[] = {
        {"A$titleB", "ATB"},         // the name runs over letters
        {"A${title}B", "ATB"},       // braces end the name
        {"A$1 x", "A$1 x"},          // a digit is no name
        {"A$$", "A$$"},              // '$' and a character that starts no name
        {"$unknown rest", " rest"},  // unknown: nothing, the blank stays
        {"$title<b>bold</b>.", "T<b>bold</b>."},
        {"A$", "A"},        // a '$' at the end is dropped
        {"A$title", "AT"},  // a name up to the end is the last thing
        {"A${title", "A"},  // so does an open brace
        {"[$a_1]", "[x]"},
        {"${" + std::string(70, 'n') + "}!", "long!"},  // names keep 64 characters
        {"<p>$lyrics</p>",
         "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</p>"},
        {"", ""},
        // A line marked with a variable is kept only when that has a text.
        {"<t>\n${?title}<tr>$title</tr>\n</t>", "<t>\n<tr>T</tr>\n</t>"},
        {"<t>\n${?empty}<tr>$title</tr>\n</t>", "<t>\n</t>"},
        {"<t>\n${?unknown}<tr>$title</tr>\r\n${?a_1}[$a_1]", "<t>\n[x]"},
        {"A ${?empty}B", "A "},  // up to the end of the text
        {"${?}row\nnext", "next"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandTemplate(c.text, vars), c.expanded) << c.text;
}

TEST(WebSite, CertificationLastsThreeMinutes) {
    CertifiedClients c;
    const uint32_t a = 0x0100007F, b = 0x0200007F;
    EXPECT_FALSE(c.IsCertified(a, 1000));
    c.Certify(a, 1000);
    c.Certify(b, 1100);
    EXPECT_TRUE(c.IsCertified(a, 1179));
    EXPECT_FALSE(c.IsCertified(a, 1180));  // and its record is cleared
    EXPECT_EQ(c.Records()[0].address, 0u);
    EXPECT_TRUE(c.IsCertified(b, 1279));
    c.Certify(0x0300007F, 1200);  // reuses the cleared record
    EXPECT_EQ(c.Records().size(), 2u);
    EXPECT_FALSE(c.IsCertified(0, 1200));
}

TEST(WebSite, PasswordThrottleWaitsASecondPerFailure) {
    PasswordThrottle t;
    EXPECT_TRUE(t.MayTry(7, 0));
    t.Failed(7, 0);
    EXPECT_FALSE(t.MayTry(7, 999));
    EXPECT_TRUE(t.MayTry(8, 999));  // other addresses are not slowed
    EXPECT_TRUE(t.MayTry(7, 1000));
    for (uint32_t a = 100; a < 200; ++a) t.Failed(a, 5000 + a * 1000);
    EXPECT_LE(t.Size(), 2u);  // stale failures are forgotten
}

TEST(WebSite, MessagesAreBoundedAndStripped) {
    EXPECT_EQ(CleanMessageText("a\r\nb\x1b[2J\x7f"
                               "c\td"),
              "ab[2Jcd");
    EXPECT_EQ(CleanMessageText(std::string(5000, 'x')).size(), kMaxMessageBytes);
    // Cut on a character boundary: 1023 ASCII bytes, then a two-byte character.
    std::string s = std::string(1023, 'x') + "\xc3\xa9";
    EXPECT_EQ(CleanMessageText(s), std::string(1023, 'x'));
}

TEST(WebSite, PlayListPageStart) {
    struct Case {
        std::string plist, btn;
        int entries, first;
    } cases[] = {
        {"", "", 45, 0},   {"40", "", 45, 25}, {"10", "NEXT", 45, 25},      {"10", "PREV", 45, 0},
        {"-7", "", 45, 0}, {"5", "", 10, 0},   {"99999999999", "", 45, 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayListPageStart(c.plist, c.btn, c.entries), c.first) << c.plist << c.btn;
}

class WebPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstallDefaultWebFolder(home.path()));
        root = home.file("www");
        ASSERT_TRUE(kit::WriteBytes(root + "/plain.html", "[$title|${icy_name}]"));
        ASSERT_TRUE(kit::WriteBytes(root + "/.hidden.html", "secret page"));
        ASSERT_TRUE(kit::WriteBytes(root + "/pic.PNG", std::string("\x89PNG\0\x01", 6)));
        ASSERT_TRUE(kit::WriteBytes(home.file("outside.txt"), "outside the root"));
        ASSERT_EQ(symlink((home.path() + "outside.txt").c_str(), (root + "/out.html").c_str()), 0);
        ASSERT_EQ(symlink("plain.html", (root + "/in.html").c_str()), 0);
        ASSERT_EQ(symlink(".hidden.html", (root + "/shown.html").c_str()), 0);
        ASSERT_EQ(mkdir((root + "/dir.html").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(kit::WriteBytes(root + "/sub/index.html", "sub index"));
        caster.SetClock([this] { return wall.load(); }, [this] { return steadyMs.load(); });
        caster.SetCastId("vorn", true, "127.0.0.1");
        caster.SetStationInfo(false, "Test <Station>", "http://example.invalid/", "rock");
        caster.SetWebRoot(root);
        caster.SetBindAddress("127.0.0.1");
        ASSERT_TRUE(caster.Start(0, 2));
    }
    std::string Ask(const std::string& request) { return kit::AskOnce(caster.Port(), request); }
    std::string Get(const std::string& path) { return Ask("GET " + path + " HTTP/1.0\r\n\r\n"); }
    std::string Post(const std::string& path, const std::string& body) {
        return Ask("POST " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
    }

    kit::TempHome home;
    std::string root;
    std::atomic<time_t> wall{1000000};
    std::atomic<int64_t> steadyMs{50000};
    StreamCaster caster;
};

TEST_F(WebPages, SafetyTable) {
    struct Case {
        std::string path, answer;
    } cases[] = {
        {"/plain.html", kOk + "[vorn streaming|Test &lt;Station&gt;]"},
        {"/in.html", kOk + "[vorn streaming|Test &lt;Station&gt;]"},  // a link inside the root
        {"/sub/",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-type: text/html\r\n\r\nsub index"},
        {"/pic.PNG", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-type: image/png\r\n\r\n" +
                         std::string("\x89PNG\0\x01", 6)},
        {"/../outside.txt", NotFound("/../outside.txt")},
        {"/%2e%2e/outside.txt", NotFound("/%2e%2e/outside.txt")},
        {"/sub/%2E%2E/%2e%2e/outside.txt", NotFound("/sub/%2E%2E/%2e%2e/outside.txt")},
        {"/sub\\..\\..\\outside.txt", NotFound("/sub\\..\\..\\outside.txt")},
        {"/./plain.html", NotFound("/./plain.html")},
        {"/out.html", NotFound("/out.html")},  // a link that leaves the root
        {"//etc/passwd", NotFound("//etc/passwd")},
        {"/etc/passwd", NotFound("/etc/passwd")},
        {root + "/plain.html", NotFound(root + "/plain.html")},  // no leading '/' of the root
        {"/plain.html%00.png", NotFound("/plain.html%00.png")},
        {"/dir.html", NotFound("/dir.html")},  // not a regular file
        {"/x:y", NotFound("/x:y")},
        {"/a>b", NotFound("/a&gt;b")},
        {"/<script>", NotFound("/&lt;script&gt;")},
        {"/missing.html", NotFound("/missing.html")},
        {"/.hidden.html", "forbidden"},
        {"/shown.html", "forbidden"},  // a link to a hidden file
        {"/sub/.hidden.html", NotFound("/sub/.hidden.html")},
    };
    for (const auto& c : cases) {
        std::string got = Get(c.path);
        if (c.answer == "forbidden") {
            // The forbidden page, filled in, under a refusal: check its head and its words.
            EXPECT_EQ(got.rfind(kForbidden, 0), 0u) << c.path;
            EXPECT_NE(got.find("Admin password needed"), std::string::npos) << c.path;
            EXPECT_EQ(got.find("secret page"), std::string::npos) << c.path;
        } else {
            EXPECT_EQ(got, c.answer) << c.path;
        }
    }
}

TEST_F(WebPages, WithoutAForbiddenPageAHiddenFileIsNotFound) {
    ASSERT_EQ(unlink((root + "/forbidden.html").c_str()), 0);
    EXPECT_EQ(Get("/.hidden.html"), NotFound("/.hidden.html"));
}

TEST_F(WebPages, AdminPasswordCertifiesForThreeMinutes) {
    caster.OpenLog(home.file("mp3cast.log"));
    const uint32_t loopback = htonl(0x7F000001);
    // No admin password: nobody is certified, whatever is posted.
    Post("/index.html", "passwd=");
    EXPECT_FALSE(caster.IsCertified(loopback));
    caster.SetAdminPassword("Sesame-42");
    Post("/index.html", "passwd=wrong");
    EXPECT_FALSE(caster.IsCertified(loopback));
    // Within a second of a failure even the right password is not compared.
    steadyMs += 500;
    EXPECT_EQ(Post("/.hidden.html", "passwd=Sesame-42").find("secret page"), std::string::npos);
    EXPECT_FALSE(caster.IsCertified(loopback));
    steadyMs += 1000;
    EXPECT_EQ(Post("/.hidden.html", "passwd=Sesame-42"), kOk + "secret page");
    EXPECT_EQ(Get("/.hidden.html"), kOk + "secret page");
    wall += 179;
    EXPECT_EQ(Get("/.hidden.html"), kOk + "secret page");
    wall += 1;
    EXPECT_EQ(Get("/.hidden.html").find("secret page"), std::string::npos);
    EXPECT_NE(Get("/index.html").find("Certified: --"), std::string::npos);
    caster.Shutdown();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->find("Sesame"), std::string::npos) << *log;
    EXPECT_EQ(log->find("wrong"), std::string::npos) << *log;
}

TEST_F(WebPages, ChatAndMessages) {
    kit::FakeHost host;  // the mini window's messages
    // A message to a page that does not exist does nothing.
    Post("/missing.html", "msg=lost");
    EXPECT_EQ(caster.Chat()[0].message, "");
    std::string page = Post("/chat.html", "msg=%3Cb%3Ehello%3C%2Fb%3E%0D%0Aworld");
    EXPECT_EQ(caster.Chat()[0].message, "<b>hello</b>world");
    EXPECT_NE(page.find("&lt;b&gt;hello&lt;/b&gt;world"), std::string::npos);
    EXPECT_EQ(page.find("<b>hello"), std::string::npos);
    Post("/chat.html", "msg=%3Cb%3Ehello%3C%2Fb%3E%0D%0Aworld");  // the same again: kept once
    EXPECT_EQ(caster.Chat()[1].message, "");
    // As much as a request holds (the bound itself is CleanMessageText's).
    Post("/chat.html", "msg=" + std::string(3000, 'y'));
    EXPECT_EQ(caster.Chat()[0].message.find_first_not_of('y'), std::string::npos);
    EXPECT_LE(caster.Chat()[0].message.size(), kMaxMessageBytes);
    for (int i = 0; i < 16; ++i) Post("/chat.html", "msg=m" + std::to_string(i));
    auto chat = caster.Chat();
    ASSERT_EQ(chat.size(), 16u);
    EXPECT_EQ(chat[0].message, "m15");
    EXPECT_EQ(chat[15].message, "m0");  // the 17th and 18th pushed the first two out
    Post("/index.html", "msg=%2Fto+the%07+mini+window");
    EXPECT_EQ(
        host.TextCommands(),
        (std::vector<std::pair<int, std::string>>{{cmd::kMiniMessage, "/to the mini window"}}));
}

// Whatever bytes a chat post carries, the title every listener's metadata
// gets (and the chat and the pages) is valid text: UTF-8 stays, anything
// else is converted as every legacy title is.
TEST_F(WebPages, ChatTitlesReachListenersAsValidText) {
    caster.SetSendMetadata(true);
    caster.SetMetadataInterval(100);
    kit::TcpClient c;
    ASSERT_TRUE(c.Connect(caster.Port()));
    ASSERT_TRUE(c.SendText("GET /vorn HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return caster.CountListeners() == 1; }));
    ASSERT_NE(c.ReadAll(300).find("icy-metaint:100"), std::string::npos);
    const std::string audio(100, 'a');
    auto nextPoint = [&] {
        caster.Broadcast(audio.data(), 100);
        std::string got = c.Read(101, 3000);
        if (got.size() < 101) return std::string("?");
        std::string block = c.Read(static_cast<uint8_t>(got[100]) * 16u, 3000);
        return block.substr(0, block.find('\0'));
    };
    nextPoint();  // the title before
    const struct {
        const char* posted;  // the form's bytes
        const char* title;   // as sent to listeners
    } cases[] = {
        {"%26caf%C3%A9", "&caf\u00e9"},                  // UTF-8
        {"%26%83e%83X%83g", "&\u30c6\u30b9\u30c8"},      // CP932
        {"%26%93%8C%8B%9E", "&\u6771\u4eac"},            // CP932 kanji
        {"%26caf%E9+cr%E8me", "&caf\u00e9 cr\u00e8me"},  // Windows-1252
        {"%26%80%FF", "&\u20ac\u00ff"},                  // Windows-1252 too
        {"%26ok%C3", "&ok\u00c3"},                       // UTF-8 cut short
        {"%26%ED%A0%80x", "&\u980e\u20acx"},             // a UTF-16 half: read as GBK
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.posted);
        Post("/chat.html", std::string("msg=") + k.posted);
        const std::string block = nextPoint();
        EXPECT_TRUE(IsValidUtf8(block)) << block;
        EXPECT_EQ(block, std::string("StreamTitle='") + k.title + "';Connect='1';");
        EXPECT_EQ(caster.StatusVariable("title"), k.title);
        EXPECT_EQ(caster.Chat()[0].message, k.title);
    }
}

TEST_F(WebPages, StatusVariablesFillTheDefaultPages) {
    ASSERT_TRUE(kit::WriteBytes(root + "/song.txt", "line <one>\nline two"));
    Lyrics lyrics;
    lyrics.LoadForSong(root + "/song.mp3");
    caster.UpdateLyrics(lyrics);
    caster.SetTitle("Song <script>alert(1)</script> & more", false);
    std::string index = Get("/index.html");
    EXPECT_EQ(index.rfind(kOk, 0), 0u);
    EXPECT_NE(index.find("Song &lt;script&gt;alert(1)&lt;/script&gt; &amp; more"),
              std::string::npos);
    EXPECT_EQ(index.find("<script>"), std::string::npos);
    EXPECT_NE(index.find("line &lt;one&gt;\nline two"), std::string::npos);
    EXPECT_NE(index.find("<title>Test &lt;Station&gt;: now playing</title>"), std::string::npos);
    EXPECT_NE(index.find("0 of 2"), std::string::npos);
    EXPECT_EQ(index.find('$'), std::string::npos);  // every variable of the page is known
    auto css = Get("/style.css");
    EXPECT_EQ(
        css.rfind("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-type: text/css\r\n\r\n", 0), 0u);
    for (const char* page : {"/playlist.html", "/chat.html"}) {
        std::string got = Get(page);
        EXPECT_EQ(got.rfind(kOk, 0), 0u) << page;
        EXPECT_EQ(got.find('$'), std::string::npos) << page;
    }
}

TEST_F(WebPages, PlayListPageShowsOnePageOfTwenty) {
    SoundList& list = CurrentSoundList();
    list.Clear();
    for (int i = 0; i < 45; ++i)
        ASSERT_GE(list.Add("/music/song" + std::to_string(i) + ".mp3",
                           ("Title " + std::to_string(i)).c_str(), kAddEnqueueOnly),
                  0);
    ASSERT_TRUE(kit::WriteBytes(
        root + "/rows.html",
        "$plist_current $plist_prev $plist_next $plist_max $plist_limit|${plist0_no} "
        "${plist0_fname} ${plist0_title} ${plist0_finished}|${plist19_no}|${plist19_title}|"
        "$playmode ${playmode0_checked}.\n"));
    auto body = [&](const std::string& post) {
        return Post("/rows.html", post).substr(kOk.size());
    };
    EXPECT_EQ(body("plist=40"),
              "25 5 25 25 45|25 song25.mp3 Title 25 -|44|Title 44|sequence checked.\n");
    EXPECT_EQ(body("plist=0&btn=NEXT"),
              "20 0 25 25 45|20 song20.mp3 Title 20 -|39|Title 39|sequence checked.\n");
    // A shorter list empties the rows past its end.
    list.Clear();
    for (int i = 0; i < 3; ++i)
        list.Add("/m/s" + std::to_string(i) + ".ogg", nullptr, kAddEnqueueOnly);
    EXPECT_EQ(body("plist=40"), "0 0 0 0 3|0 s0.ogg  -|||sequence checked.\n");
    list.Clear();
}

// The default pages show only rows that have content: a one-song list has
// one row and one button to request a song, one message one chat row.
TEST_F(WebPages, TheDefaultPagesLeaveEmptyRowsOut) {
    SoundList& list = CurrentSoundList();
    list.Clear();
    ASSERT_GE(list.Add("/music/only.mp3", "The only song", kAddEnqueueOnly), 0);
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string page = Get("/playlist.html");
    list.Clear();
    EXPECT_EQ(count(page, "<tr>"), 2u) << page;  // the head and the song
    EXPECT_EQ(count(page, "name=\"play\""), 1u);
    EXPECT_NE(page.find("<button name=\"play\" value=\"0\">Request</button>"), std::string::npos);
    EXPECT_NE(page.find("The only song"), std::string::npos);
    const std::string chat = Post("/chat.html", "msg=hello");
    EXPECT_EQ(count(chat, "<tr>"), 2u) << chat;
    EXPECT_NE(chat.find("<td>hello</td>"), std::string::npos);
}

TEST_F(WebPages, ConnectionRowsOfTheKeepersPage) {
    caster.SetAdminPassword("pw");
    // Without the password the page is refused, with a page that asks for it.
    const std::string refused = Get("/.status.html");
    EXPECT_EQ(refused.rfind(kForbidden, 0), 0u) << refused;
    EXPECT_NE(refused.find("name=\"passwd\""), std::string::npos);
    kit::TcpClient listener;
    ASSERT_TRUE(listener.Connect(caster.Port()));
    ASSERT_TRUE(listener.SendText("GET /vorn HTTP/1.0\r\nUser-Agent: <ua>\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return caster.CountListeners() == 1; }));
    std::string page = Post("/.status.html", "passwd=pw");
    EXPECT_NE(page.find("<td>127.0.0.1"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>CAST</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>/vorn</td><td> &lt;ua&gt;</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>-----</td><td>CONNECTION WAIT</td><td>00:00:00</td>"),
              std::string::npos);
    EXPECT_EQ(page.find("<td>-----</td><td>WAIT</td>"), std::string::npos);
    // The asking connection itself has been accepted and waits for its answer.
    EXPECT_NE(page.find("<td>WAIT</td>"), std::string::npos);
}

TEST_F(WebPages, BigFilesReachASlowReaderWhole) {
    std::string picture(2 << 20, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 % 253);
    std::string page;
    while (page.size() < 300000) page += "<p>line " + std::to_string(page.size()) + "</p>\n";
    struct Case {
        const char *name, *type;
        const std::string& content;
    } cases[] = {{"big.jpg", "image/jpeg", picture}, {"big.html", "text/html", page}};
    for (const Case& c : cases) {
        ASSERT_TRUE(kit::WriteBytes(root + "/" + c.name, c.content));
        kit::TcpClient slow;
        ASSERT_TRUE(slow.Connect(caster.Port(), 4096));
        ASSERT_TRUE(slow.SendText(std::string("GET /") + c.name + " HTTP/1.0\r\n\r\n"));
        const std::string got = slow.ReadSlowly(16384, 2, 5000);
        const std::string head =
            std::string("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-type: ") + c.type +
            "\r\n\r\n";
        EXPECT_EQ(got.size(), head.size() + c.content.size()) << c.name;
        EXPECT_TRUE(got == head + c.content) << c.name;
    }
}

TEST(WebDefaultSite, InstalledOnlyWhenMissing) {
    kit::TempHome home;
    ASSERT_TRUE(InstallDefaultWebFolder(home.path()));
    for (const char* name : {"index.html", "playlist.html", "chat.html", "forbidden.html",
                             ".status.html", "style.css"}) {
        auto f = ReadWholeFile(home.file("www/") + name);
        ASSERT_TRUE(f) << name;
        EXPECT_FALSE(f->empty()) << name;
    }
    // A user's own site is never touched.
    ASSERT_TRUE(kit::WriteBytes(home.file("www/index.html"), "mine"));
    ASSERT_EQ(unlink(home.file("www/chat.html").c_str()), 0);
    ASSERT_TRUE(InstallDefaultWebFolder(home.path()));
    EXPECT_EQ(*ReadWholeFile(home.file("www/index.html")), "mine");
    EXPECT_FALSE(ReadWholeFile(home.file("www/chat.html")));
}

}  // namespace
}  // namespace vorn
