// SPDX-License-Identifier: MIT
#include "broadcast/stream_caster.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "broadcast/default_www.h"
#include "engine/command_ids.h"
#include "platform/files.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Builds interleaved stereo 16-bit sound: the same sine at amplitude 8000 on both channels, so N
// frames give 2N samples. `from` shifts the start so that consecutive blocks join without a jump
// in phase.
std::vector<int16_t> Tone(int frames, int rate, double hz, int64_t from = 0) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(
            8000 * std::sin(2 * M_PI * hz * static_cast<double>(from + i) / rate));
        v[static_cast<size_t>(i) * 2] = s;
        v[static_cast<size_t>(i) * 2 + 1] = s;
    }
    return v;
}

class CasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetupEncoder returns the frame size, 0 on failure. 1152 is the samples per channel of an
        // MPEG-1 Layer III frame, so the MP3 encoder opened.
        ASSERT_EQ(caster.SetupEncoder(0, 44100, 16, 2, 44100, 16, 2, 128, 2), 1152);
        caster.SetStationInfo(false, "Station", "http://example.invalid/", "rock");
        caster.SetNotices("n1", "n2");
        caster.SetCastId("vorn", true, "10.0.0.5");
        caster.SetSendMetadata(true);
        caster.SetBindAddress("127.0.0.1");
        ASSERT_TRUE(caster.Start(0, 2));
    }

    // Sends `request` and reads the answer up to the close (one-shot answers).
    std::string Ask(const std::string& request) { return kit::AskOnce(caster.Port(), request); }
    // The first `n` bytes of a stream answer, and whatever follows at once.
    std::string AskStream(const std::string& request, size_t n) {
        // Reads up to n bytes within 3000 ms, then anything arriving within 50 ms more. An answer
        // longer than expected therefore fails the comparison instead of passing on its prefix.
        kit::TcpClient c;
        EXPECT_TRUE(c.Connect(caster.Port()));
        EXPECT_TRUE(c.SendText(request));
        std::string got = c.Read(n, 3000);
        return got + c.ReadAll(50);
    }

    // Declared before `caster`, so it is destroyed after it and outlives every request the
    // caster's server thread handles.
    kit::FakeHost host;  // what requests ask of the player
    StreamCaster caster;
};

// The ICY head keeps a fixed field order. icy-metaint:8192 appears only when the client sent
// Icy-MetaData:1 and metadata sending is on. Turning it off gives the plain head even to a client
// that asks.
TEST_F(CasterTest, IcyAnswerBytes) {
    const std::string head =
        "ICY 200 OK\r\nicy-notice1:n1\r\nicy-notice2:n2\r\nicy-name:Station\r\n"
        "icy-url:http://example.invalid/\r\nicy-br:128\r\nicy-genre:rock\r\nicy-pub:0\r\n";
    const std::string withMeta = head + "icy-metaint:8192\r\nContent-Type: audio/mpeg\r\n\r\n";
    const std::string plain = head + "Content-Type: audio/mpeg\r\n\r\n";
    EXPECT_EQ(AskStream("GET /vorn HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n", withMeta.size()), withMeta);
    EXPECT_EQ(AskStream("GET /vorn HTTP/1.0\r\n\r\n", plain.size()), plain);
    caster.SetSendMetadata(false);
    EXPECT_EQ(AskStream("GET /vorn HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n", plain.size()), plain);
}

// Each case opens its own connection. The MP3 path answers in HTTP form and keeps the connection
// for the stream, and its extension matches in any case. Unknown paths get a 404 that echoes the
// path HTML-escaped ("<b>" becomes "&lt;b&gt;"). "/null" closes with no bytes. A request that is
// not HTTP gets "ICY 100\r\n" followed by a zero byte, built with an explicit length of 10 so that
// the NUL survives.
TEST_F(CasterTest, Routing) {
    const std::string mp3 =
        "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Transfer-Encoding: "
        "binary\r\nContent-Disposition: filename=vorn.mp3\r\n\r\n";
    struct Case {
        std::string request, answer;
        bool staysOpen;
    } cases[] = {
        {"GET /vorn.mp3 HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n", mp3, true},
        {"GET /vorn.MP3 HTTP/1.0\r\n\r\n", mp3, true},
        {"GET /vorx.mp3 HTTP/1.0\r\n\r\n",
         "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : "
         "/vorx.mp3\r\n",
         false},
        {"GET /vornx.mp3 HTTP/1.0\r\n\r\n",
         "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : "
         "/vornx.mp3\r\n",
         false},
        {"GET / HTTP/1.0\r\n\r\n",
         "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : "
         "/\r\n",
         false},
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n",
         "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : "
         "/../etc/passwd\r\n",
         false},
        {"GET /<b> HTTP/1.0\r\n\r\n",
         "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : "
         "/&lt;b&gt;\r\n",
         false},
        {"GET /null HTTP/1.0\r\n\r\n", "", false},
        {"hello there\r\n\r\n", std::string("ICY 100\r\n\0", 10), false},
    };
    for (const auto& c : cases) {
        kit::TcpClient client;
        ASSERT_TRUE(client.Connect(caster.Port()));
        ASSERT_TRUE(client.SendText(c.request));
        // An open stream cannot be read to its close. The test reads exactly the expected head and
        // then checks that no close comes within 100 ms. One-shot answers are read until the
        // close, which must then already have happened.
        if (c.staysOpen) {
            EXPECT_EQ(client.Read(c.answer.size(), 3000), c.answer) << c.request;
            EXPECT_FALSE(client.WaitClosed(100)) << c.request;
        } else {
            EXPECT_EQ(client.ReadAll(3000), c.answer) << c.request;
            EXPECT_TRUE(client.WaitClosed(0)) << c.request;
        }
    }
}

// With web support off, every path that is not the stream, "/null" included, gets the 404 page
// naming "error" rather than the path asked for.
TEST_F(CasterTest, WithoutWebPagesEveryOtherPathIsTheErrorPage) {
    caster.SetCastId("vorn", false, "10.0.0.5");
    const std::string page =
        "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : "
        "error\r\n";
    EXPECT_EQ(Ask("GET /index.html HTTP/1.0\r\n\r\n"), page);
    EXPECT_EQ(Ask("GET /null HTTP/1.0\r\n\r\n"), page);
}

// The play list's File1 URL joins the own host given to SetCastId with the live port.
// Content-Length has to equal the body's size exactly, checked here byte for byte.
TEST_F(CasterTest, PlayListAnswerLengthMatchesBody) {
    kit::TcpClient c;
    ASSERT_TRUE(c.Connect(caster.Port()));
    ASSERT_TRUE(c.SendText("GET /vorn.pls HTTP/1.0\r\n\r\n"));
    std::string got = c.ReadAll(3000);
    std::string body =
        "[playlist]\r\nnumberofentries=1\r\nFile1=http://10.0.0.5:" +
        std::to_string(caster.Port()) +
        "/vorn\r\nTitle1=vorn streaming service (shoutcast)\r\nLength1=-1\r\nVersion=2\r\n\r\n";
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length:" +
        std::to_string(body.size()) +
        "\r\nContent-Disposition: attachment;filename=vorn.pls\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(got, head + body);
}

// The keys of a request become the commands a user would give: "play=N"
// plays entry N, "play=-1" opens the selector's root, "playmode" sets the
// order, and a message starting with '/' goes to the mini window.
TEST_F(CasterTest, RequestKeysBecomeCommands) {
    // The default web folder gives POST /index.html a real page to answer with. Without a web root
    // the keys would not be read.
    kit::TempHome home;
    ASSERT_TRUE(InstallDefaultWebFolder(home.path()));
    caster.SetWebRoot(home.file("www"));
    // The commands posted, as "id param" or "id text".
    auto take = [&] {
        std::vector<std::string> got;
        for (const auto& [id, param] : host.Commands())
            got.push_back(std::to_string(id) + " " + std::to_string(param));
        for (const auto& [id, text] : host.TextCommands())
            got.push_back(std::to_string(id) + " " + text);
        host.Clear();
        return got;
    };
    auto post = [&](const std::string& body) {
        Ask("POST /index.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
        return take();
    };
    auto c = [](int id, const std::string& arg) { return std::to_string(id) + " " + arg; };
    using V = std::vector<std::string>;
    const struct {
        const char* body;
        V commands;
    } cases[] = {
        {"play=-1", {c(cmd::kOpenRoot, "0")}},
        {"play=5", {c(cmd::kPlayIndex, "5")}},
        {"play=x&playmode=2", {c(cmd::kPlayIndex, "0"), c(cmd::kReverse, "0")}},
        {"playmode=0", {c(cmd::kSequence, "0")}},
        {"playmode=1", {c(cmd::kShuffle, "0")}},
        {"playmode=3", {}},
        {"playmode=-1", {}},
        {"msg=%2Fhello+there", {c(cmd::kMiniMessage, "/hello there")}},
    };
    // From the cases: a non-numeric "play=x" plays index 0, "playmode=2" reverses, and
    // "playmode=3" or "-1" post nothing. Form decoding turns %2F into '/' and '+' into a space
    // before the mini-window message is posted.
    for (const auto& k : cases) EXPECT_EQ(post(k.body), k.commands) << k.body;
    // A query text is one key: nothing acts.
    Ask("GET /?play=-1 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(take().empty());
    // A plain message goes to the chat, once per sender and text.
    post("msg=hi");
    post("msg=hi");
    post("msg=%26temporary");
    auto chat = caster.Chat();
    // The chat list always holds 16 entries with the newest first. Unused entries have an empty
    // message, and the sender text begins with the client's address.
    ASSERT_EQ(chat.size(), 16u);
    EXPECT_EQ(chat[0].message, "&temporary");
    EXPECT_EQ(chat[1].message, "hi");
    EXPECT_EQ(chat[2].message, "");
    EXPECT_EQ(chat[1].sender.rfind("127.0.0.1", 0), 0u);
    // The '&' message became the stream title for now.
    EXPECT_EQ(caster.StatusVariable("title"), "&temporary");
}

// Client text reaches the log through a message body, a bare CR in a header, an encoded CRLF in
// the path, and an ESC and bare LF in a stream request's User-Agent. None of these may start a log
// line of its own.
TEST_F(CasterTest, ClientTextCannotForgeLogLinesOrMetadata) {
    kit::TempHome home;
    ASSERT_TRUE(InstallDefaultWebFolder(home.path()));
    caster.SetWebRoot(home.file("www"));
    caster.OpenLog(home.file("mp3cast.log"));
    const std::string forged = "12:00:00 CONNECT 10.9.9.9 [0]";
    std::string plus = forged;  // spaces as form data sends them
    std::replace(plus.begin(), plus.end(), ' ', '+');
    // %0a decodes to a newline that is then dropped, so "hi" and the forged text end up joined
    // into one message and one log line.
    const std::string body = "msg=hi%0a" + plus;
    Ask("POST /index.html HTTP/1.0\r\nUser-Agent: agent\rX\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    Ask("GET /a%0d%0a" + forged + " HTTP/1.0\r\n\r\n");
    {
        kit::TcpClient c;
        ASSERT_TRUE(c.Connect(caster.Port()));
        ASSERT_TRUE(
            c.SendText("GET /vorn HTTP/1.0\r\nUser-Agent: ua\x1b[2J\n" + forged + "\r\n\r\n"));
        // Waits until the stream answer has been counted, so that its log line exists before
        // Shutdown closes everything and the log is read.
        ASSERT_TRUE(kit::WaitUntil([&] { return caster.StreamAnswerCount() == 1; }));
    }
    caster.Shutdown();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    // Control characters of a message are dropped before it is kept or logged.
    EXPECT_NE(log->find("hi" + forged), std::string::npos) << *log;
    // An ESC in a header is written to the log as the text "\x1B", not as the raw byte.
    EXPECT_NE(log->find("ua\\x1B[2J"), std::string::npos) << *log;
    // Every line the log holds was written by the server, none by a client.
    size_t start = 0;
    // Walks every line: none may begin with the forged entry, and none may hold a CR or an ESC.
    while (start < log->size()) {
        size_t end = log->find('\n', start);
        if (end == std::string::npos) end = log->size();
        std::string line = log->substr(start, end - start);
        EXPECT_NE(line.rfind(forged, 0), 0u) << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
        start = end + 1;
    }
    // A title's line breaks never reach the metadata block.
    auto block = BuildMetadataBlock("One\r\nStreamTitle='Two", 1);
    std::string text(block.begin() + 1, block.end());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.rfind("StreamTitle='One  StreamTitle=Two';", 0), 0u) << text;
}

TEST_F(CasterTest, TitleBlocksOnlyWhenSomethingChanged) {
    // With an interval of 100, each 100-byte Broadcast reaches exactly one metadata point.
    caster.SetMetadataInterval(100);
    kit::TcpClient c;
    ASSERT_TRUE(c.Connect(caster.Port()));
    ASSERT_TRUE(c.SendText("GET /vorn HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return caster.CountListeners() == 1; }));
    std::string head = c.ReadAll(300);
    ASSERT_NE(head.find("icy-metaint:100"), std::string::npos);
    std::string audio(100, 'a');
    // Broadcasts 100 bytes and reads them plus the length byte; the block holds that byte times 16
    // bytes (a byte of 3 means 48). A zero byte gives "", meaning no new block, and a short read
    // gives "?".
    auto nextPoint = [&] {
        caster.Broadcast(audio.data(), 100);
        std::string got = c.Read(101, 3000);
        if (got.size() < 101) return std::string("?");
        size_t len = static_cast<uint8_t>(got[100]) * 16u;
        return c.Read(len, 3000);
    };
    caster.SetTitle("Song A", false);
    std::string first = nextPoint();
    // Connect='1' carries the listener count, which is the other change that builds a new block.
    EXPECT_EQ(first.rfind("StreamTitle='Song A';Connect='1';", 0), 0u) << first;
    caster.SetTitle("Song A", false);
    // The same title with the same listener count builds no block, so the point carries length 0.
    EXPECT_EQ(nextPoint(), "");
    caster.SetTitle("Song 'B'", false);
    EXPECT_EQ(nextPoint().rfind("StreamTitle='Song B';", 0), 0u);
    // The status variable keeps the quotes that the metadata block strips.
    EXPECT_EQ(caster.StatusVariable("title"), "Song 'B'");

    // A chat title ('&') stays on the air for a while although the song's
    // title is handed again every 300 ms; a new song ends it at once.
    int64_t ms = 0;
    // The steady clock now reads `ms`, so the hold time of a chat title can be stepped by hand
    // starting from 0.
    caster.SetClock([] { return time(nullptr); }, [&ms] { return ms; });
    caster.SetTitle("&Hello listeners", true);
    caster.SetTitle("Song 'B'", false);
    // Handing the song title again right after the chat title does not replace it.
    EXPECT_EQ(nextPoint().rfind("StreamTitle='&Hello listeners';", 0), 0u);
    ms = 9000;
    caster.SetTitle("Song 'B'", false);
    // At 9000 ms the chat title still holds, and the repeated song title builds no block.
    EXPECT_EQ(nextPoint(), "");
    ms = 10000;
    caster.SetTitle("Song 'B'", false);
    // By 10000 ms the hold has ended and the same song title comes back on the air.
    EXPECT_EQ(nextPoint().rfind("StreamTitle='Song B';", 0), 0u);
    caster.SetTitle("&Hi again", true);
    caster.SetTitle("Song C", false);
    // A different song title ends the chat title at once, whatever the clock.
    EXPECT_EQ(nextPoint().rfind("StreamTitle='Song C';", 0), 0u);
}

TEST_F(CasterTest, StreamStartsOnAFrameHeaderAndLateListenersGetIt) {
    kit::TcpClient early;
    ASSERT_TRUE(early.Connect(caster.Port()));
    ASSERT_TRUE(early.SendText("GET /vorn.mp3 HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return caster.CountListeners() == 1; }));
    std::string head = early.ReadAll(200);
    auto pcm = Tone(44100, 44100, 440);
    // Ten blocks of 4410 frames, a tenth of a second each. The pointer advances 4410*2 samples per
    // block and the byte count is 4410*4, because a stereo 16-bit frame is 4 bytes.
    for (int i = 0; i < 10; ++i) caster.FeedPcm(pcm.data() + i * 4410 * 2, 4410 * 4, 44100);
    auto kept = caster.KeptHeader();
    ASSERT_EQ(kept.size(), 4u);
    // 0xFF is the start of the MPEG frame sync. The low bit of the second header byte is the
    // protection flag, and 1 there means no CRC follows.
    EXPECT_EQ(kept[0], 0xFF);
    EXPECT_EQ(kept[1] & 1, 1);
    std::string stream = early.Read(4, 3000);
    EXPECT_EQ(stream, std::string(kept.begin(), kept.end()));

    kit::TcpClient late;
    ASSERT_TRUE(late.Connect(caster.Port()));
    ASSERT_TRUE(late.SendText("GET /vorn HTTP/1.0\r\n\r\n"));
    std::string answer = late.ReadAll(300);
    ASSERT_GE(answer.size(), 4u);
    // No more sound was fed, so a late listener's answer ends with the kept header sent right
    // after its head, letting its decoder start on a frame boundary.
    EXPECT_EQ(answer.substr(answer.size() - 4), std::string(kept.begin(), kept.end()));
    EXPECT_EQ(caster.StreamAnswerCount(), 2);
}

TEST(CasterResample, StepCarriesThePhase) {
    // 48000 -> 44100: step 4458; a block of 4800 frames gives 4410 or 4411.
    auto in = Tone(4800, 48000, 440);
    int phase = 0;
    long total = 0;
    for (int block = 0; block < 20; ++block) {
        std::vector<int16_t> out;
        StreamCaster::Resample(in.data(), 4800, 48000, 44100, &phase, out);
        size_t frames = out.size() / 2;
        EXPECT_TRUE(frames == 4410 || frames == 4411) << frames;
        total += static_cast<long>(frames);
    }
    EXPECT_NEAR(total, 20 * 4410.0, 20);
    // Nearest lower sample: the first output frame is the first input frame.
    std::vector<int16_t> out;
    int p = 0;
    StreamCaster::Resample(in.data(), 4800, 48000, 44100, &p, out);
    // The second output frame lies at 4458/4096 ≈ 1.09 input frames. Nearest-lower takes input
    // frame 1, whose left and right samples are in[2] and in[3].
    EXPECT_EQ(out[2], in[2]);
    EXPECT_EQ(out[3], in[3]);
}

// Different lengths compare unequal. Two empty strings compare equal.
TEST(CasterPassword, ConstantTimeEquals) {
    EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
    EXPECT_FALSE(ConstantTimeEquals("", "x"));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
}

TEST(CasterPassword, CertifiesOnlyWithANonEmptyPassword) {
    kit::TempHome home;
    ASSERT_TRUE(InstallDefaultWebFolder(home.path()));
    int64_t ms = 0;
    StreamCaster c;
    c.SetClock([] { return time(nullptr); }, [&ms] { return ms; });
    c.SetWebRoot(home.file("www"));
    c.SetCastId("vorn", true, "127.0.0.1");
    c.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(c.Start(0, 1));
    auto post = [&](const std::string& body) {
        kit::TcpClient k;
        ASSERT_TRUE(k.Connect(c.Port()));
        ASSERT_TRUE(k.SendText("POST /index.html HTTP/1.0\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body));
        k.ReadAll(2000);
    };
    const uint32_t loopback = htonl(0x7F000001);
    // With no admin password set, an empty "passwd" must not certify the client.
    post("passwd=");
    EXPECT_FALSE(c.IsCertified(loopback));
    c.SetAdminPassword("pw");
    post("passwd=wrong");
    EXPECT_FALSE(c.IsCertified(loopback));
    ms += 1000;  // a failed try makes the next wait a second
    post("passwd=pw");
    // The correct password certifies the sending address once the throttle's wait has passed on
    // the stepped clock.
    EXPECT_TRUE(c.IsCertified(loopback));
}

}  // namespace
}  // namespace vorn
