// SPDX-License-Identifier: MIT
// The relay to an Icecast server and the stream directory, against loopback
// peers of the test's own that record every byte they get.
#include "broadcast/icecast_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "broadcast/casting_control.h"
#include "broadcast/gogo_encoder.h"
#include "broadcast/stream_caster.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "tests/kit/child_process.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// Accepts connections on 127.0.0.1 and keeps what each one sent, until the
// client closes or the test closes it. An answer rule, when set, is asked
// after each arrival until it answers once per connection.
class RecordingPeer {
public:
    struct Answer {
        std::string text;
        bool close = false;
    };
    using AnswerRule = std::function<std::optional<Answer>(const std::string& received)>;
    void SetAnswer(AnswerRule rule) {
        std::lock_guard<std::mutex> g(m_lock);
        m_rule = std::move(rule);
    }
    RecordingPeer() {
        uint16_t port = 0;
        m_listen.Reset(ListenTcp("127.0.0.1", 0, 16, &port));
        m_port = port;
        m_thread = std::thread([this] { Run(); });
    }
    ~RecordingPeer() {
        m_stop.store(true);
        m_thread.join();
        for (auto& c : m_conns) CloseSocket(c.fd);
    }
    int port() const { return m_port; }
    // Bytes of every connection so far, in the order they were accepted.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::string> out;
        for (auto& c : m_conns) out.push_back(c.bytes);
        return out;
    }
    std::vector<std::string> StartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& b : Received()) {
            if (b.rfind(prefix, 0) == 0) out.push_back(b);
        }
        return out;
    }
    // Closes the connections whose bytes start with `prefix`.
    void CloseThose(const std::string& prefix) {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& c : m_conns) {
            if (c.fd >= 0 && c.bytes.rfind(prefix, 0) == 0) {
                ShutdownSocket(c.fd);
                CloseSocket(c.fd);
                c.fd = -1;
            }
        }
    }

private:
    struct Conn {
        int fd;
        std::string bytes;
        bool answered = false;
    };
    void Run() {
        while (!m_stop.load()) {
            std::vector<pollfd> fds{{m_listen.fd(), POLLIN, 0}};
            {
                std::lock_guard<std::mutex> g(m_lock);
                for (auto& c : m_conns) fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            std::lock_guard<std::mutex> g(m_lock);
            if (fds[0].revents & POLLIN) {
                int fd = AcceptTcp(m_listen.fd());
                if (fd >= 0) m_conns.push_back({fd, {}});
            }
            for (size_t k = 1; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                for (auto& c : m_conns) {
                    if (c.fd != fds[k].fd) continue;
                    char buf[8192];
                    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0) {
                        c.bytes.append(buf, static_cast<size_t>(n));
                        Reply(c);
                    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                        CloseSocket(c.fd);
                        c.fd = -1;
                    }
                }
            }
        }
    }

    void Reply(Conn& c) {
        if (c.answered || !m_rule) return;
        std::optional<Answer> a = m_rule(c.bytes);
        if (!a) return;
        c.answered = true;
        SendAll(c.fd, a->text, 1000);
        if (a->close) {
            ShutdownSocket(c.fd);
            CloseSocket(c.fd);
            c.fd = -1;
        }
    }

    AnswerRule m_rule;
    Socket m_listen;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Conn> m_conns;
    std::thread m_thread;
};

std::vector<int16_t> Tone(int frames, int64_t from) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (from + i) / 44100));
        v[static_cast<size_t>(i) * 2] = s;
        v[static_cast<size_t>(i) * 2 + 1] = s;
    }
    return v;
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

TEST(RelayRequests, BytesAndUrls) {
    RelayLoginData r{"10.0.0.9", "live", "p&ss word", 8000};
    EXPECT_EQ(RelaySourceLine(r), "SOURCE p&ss word /live\n\n");
    RelayStation st{128, "My\r\nStation", "rock", "http://s/", "about", true};
    EXPECT_EQ(RelayHeaderBlock(st, 1234),
              "x-audiocast-bitrate:128\nx-audiocast-name:My  Station\nx-audiocast-genre:rock\n"
              "x-audiocast-url:http://s/\nx-audiocast-public:1\nx-audiocast-description:about\n"
              "x-audiocast-contentid:1234My  Station\n\n");
    EXPECT_EQ(RelayUpdateUrl(r, "Rock & Roll 100%"),
              "http://10.0.0.9:8000/admin.cgi?mode=updinfo&pass=p%26ss%20word&mount=/live&song="
              "Rock%20%26%20Roll%20100%25");
    EXPECT_EQ(RelayShutdownUrl(r),
              "http://10.0.0.9:8000/admin.cgi?mode=shutdown&pass=p%26ss%20word&mount=/live");
    // The current form: one HTTP request, the password as Basic authorization.
    RelayLoginData c{"127.0.0.1", "radio/live", "hackme", 8000};
    EXPECT_EQ(Base64("source:hackme"), "c291cmNlOmhhY2ttZQ==");
    EXPECT_EQ(Base64("ab"), "YWI=");
    EXPECT_EQ(Base64("abc"), "YWJj");
    EXPECT_EQ(RelaySourceRequest(c, RelayStation{64, "N", "g", "u", "d", false}, 7),
              "SOURCE /radio/live HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
              "Content-Type: audio/mpeg\r\nice-bitrate:64\r\nice-name:N\r\nice-genre:g\r\n"
              "ice-url:u\r\nice-public:0\r\nice-description:d\r\n"
              "x-audiocast-bitrate:64\r\nx-audiocast-name:N\r\n"
              "x-audiocast-genre:g\r\nx-audiocast-url:u\r\nx-audiocast-public:0\r\n"
              "x-audiocast-description:d\r\nx-audiocast-contentid:7N\r\n\r\n");
    EXPECT_EQ(
        RelayMetadataUrl(c, "A & B"),
        "http://127.0.0.1:8000/admin/metadata?mount=/radio%2flive&mode=updinfo&song=A%20%26%20B");
    DirectoryServer d{"dir.invalid", 8080};
    DirectoryStation s{"", 8888, "My Radio", "j-pop", "vorn", "http://x/?a=b", 6};
    EXPECT_EQ(DirectoryNewUrl(d, s),
              "http://dir.invalid:8080/qel/vorn/radio2.cgi?mode=new&port=8888&name=My%20Radio&"
              "genre=j-pop&id=vorn&cntmax=6&url=http%3a%2f%2fx%2f%3fa%3db");
    s.ownHost = "1.2.3.4";
    EXPECT_EQ(DirectoryNewUrl(d, s).find("?mode=new&host=1.2.3.4&port=8888&"), 43u);
    EXPECT_EQ(DirectoryUpdateUrl(d, 8888, "A&B", 3),
              "http://dir.invalid:8080/qel/vorn/radio2.cgi?mode=updinfo&port=8888&ttl=A%26B&cnt=3");
}

TEST(RelayRequests, WhatTheServerMadeOfTheLogin) {
    struct Case {
        std::string bytes;
        bool closed;
        RelayAnswer answer;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", false, RelayAnswer::Accepted},
        {"HTTP/1.1 200\r\n", false, RelayAnswer::Accepted},
        {"HTTP/1.0 401 Authentication Required\r\n\r\n", true, RelayAnswer::Refused},
        {"HTTP/1.0 2000 OK\r\n", false, RelayAnswer::Refused},
        {"HTTP/1.0 403 Forbidden\r\n", false, RelayAnswer::Refused},
        {"HTTP/1.0 20", false, RelayAnswer::Silent},  // the status line is not whole yet
        {"HTTP/1.0 20", true, RelayAnswer::Refused},
        {"HTT", false, RelayAnswer::Silent},
        {"", false, RelayAnswer::Silent},
        {"", true, RelayAnswer::NotUnderstood},          // closed without a word
        {"OK2\r\n", false, RelayAnswer::NotUnderstood},  // not HTTP
        {"ERROR - Bad Password\n", true, RelayAnswer::NotUnderstood},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyRelayAnswer(c.bytes, c.closed), c.answer) << c.bytes << c.closed;
}

TEST(RelayBackoffTest, DoublesFromOneSecondToAMinute) {
    RelayBackoff b;
    std::vector<int> waits;
    for (int i = 0; i < 9; ++i) waits.push_back(b.Next());
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    b.Reset();
    EXPECT_EQ(b.Next(), 1000);
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(caster.SetupEncoder(0, 44100, 16, 2, 44100, 16, 2, 128, 2), 1152);
        caster.SetStationInfo(false, "Station", "http://s.invalid/", "rock");
        caster.SetNotices("About us", "n2");
        caster.SetCastId("vorn", true, "127.0.0.1");
        caster.SetBindAddress("127.0.0.1");
        caster.SetRelayBackoff(RelayBackoff(20, 80));
        ASSERT_TRUE(caster.Start(0, 2));
        // An old server: it does not understand the current form and hangs up.
        peer.SetAnswer([](const std::string& got) -> std::optional<RecordingPeer::Answer> {
            if (got.rfind("SOURCE /", 0) != 0 || got.find("\r\n\r\n") == std::string::npos)
                return std::nullopt;
            return RecordingPeer::Answer{"", true};
        });
    }
    void Feed(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            auto pcm = Tone(2205, m_frame);
            m_frame += 2205;
            caster.FeedPcm(pcm.data(), static_cast<int>(pcm.size() * 2), 44100);
        }
    }
    std::vector<std::string> Admin() {
        std::vector<std::string> lines;
        for (auto& r : peer.StartingWith("GET /admin.cgi")) lines.push_back(RequestLine(r));
        return lines;
    }

    RecordingPeer peer;
    StreamCaster caster;
    int64_t m_frame = 0;
};

TEST_F(Relay, LoginBytesThenExactlyTheListenersBytes) {
    Feed(2);  // nobody listens yet, but the first frame header is kept
    const std::vector<uint8_t> header = caster.KeptHeader();
    ASSERT_EQ(header.size(), 4u);
    ASSERT_TRUE(caster.RelayLogin("127.0.0.1", peer.port(), "live", "hackme"));
    kit::TcpClient listener;
    ASSERT_TRUE(listener.Connect(caster.Port()));
    ASSERT_TRUE(listener.SendText("GET /vorn.mp3 HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return caster.CountListeners() == 2; }));
    Feed(40);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Transfer-Encoding: "
        "binary\r\nContent-Disposition: filename=vorn.mp3\r\n\r\n";
    std::string heard = listener.Read(answer.size() + 20000, 5000);
    ASSERT_GT(heard.size(), answer.size() + 20000 - 1);
    ASSERT_EQ(heard.substr(0, answer.size()), answer);
    heard.erase(0, answer.size());

    const std::string login =
        "SOURCE hackme /live\n\nx-audiocast-bitrate:128\nx-audiocast-name:Station\n"
        "x-audiocast-genre:rock\nx-audiocast-url:http://s.invalid/\nx-audiocast-public:0\n"
        "x-audiocast-description:About us\nx-audiocast-contentid:";
    std::string source;
    ASSERT_TRUE(kit::WaitUntil([&] {
        auto s = peer.StartingWith("SOURCE hackme");
        if (s.size() != 1) return false;
        source = s[0];
        return source.size() >= login.size() + 40 + heard.size();
    }));
    ASSERT_EQ(source.substr(0, login.size()), login);
    // Digits, then "Station" and an empty line.
    const std::string rest = source.substr(login.size());
    const size_t digits = rest.find_first_not_of("0123456789");
    ASSERT_TRUE(digits > 0 && digits != std::string::npos) << rest.substr(0, 40);
    ASSERT_EQ(rest.compare(digits, 9, "Station\n\n"), 0) << rest.substr(0, 40);
    std::string stream = rest.substr(digits + 9);
    EXPECT_EQ(stream.substr(0, 4), std::string(header.begin(), header.end()));
    // The same bytes as the listener, without metadata, from the kept header on.
    EXPECT_TRUE(stream.substr(0, heard.size()) == heard);
    ASSERT_TRUE(kit::WaitUntil([&] { return !Admin().empty(); }));
    EXPECT_EQ(Admin()[0],
              "GET /admin.cgi?mode=updinfo&pass=hackme&mount=/live&song=vorn20040828 HTTP/1.0");
}

TEST_F(Relay, TitlesAndShutdownGoToTheAdminScript) {
    ASSERT_TRUE(caster.RelayLogin("127.0.0.1", peer.port(), "live", "hackme"));
    caster.SetTitle("Rock & Roll 100%", false);
    caster.SetTitle("Rock & Roll 100%", false);  // unchanged: nothing new
    caster.Shutdown();
    ASSERT_TRUE(kit::WaitUntil([&] { return Admin().size() == 3; }));
    auto admin = Admin();
    EXPECT_EQ(admin[1],
              "GET /admin.cgi?mode=updinfo&pass=hackme&mount=/live&song=Rock%20%26%20Roll%20100%25 "
              "HTTP/1.0");
    EXPECT_EQ(admin[2], "GET /admin.cgi?mode=shutdown&pass=hackme&mount=/live HTTP/1.0");
}

TEST_F(Relay, LogsInAgainAfterTheServerClosesTheSource) {
    ASSERT_TRUE(caster.RelayLogin("127.0.0.1", peer.port(), "live", "hackme"));
    const std::string old = "SOURCE hackme /live\n\n";
    ASSERT_TRUE(kit::WaitUntil([&] { return peer.StartingWith(old).size() == 1; }));
    for (size_t n = 2; n <= 3; ++n) {
        peer.CloseThose(old);
        ASSERT_TRUE(kit::WaitUntil([&] { return peer.StartingWith(old).size() == n; })) << n;
    }
    // The server's form was tried once, then remembered.
    EXPECT_EQ(peer.StartingWith("SOURCE /live HTTP/1.0\r\n").size(), 1u);
    // The new source connection is fed like a listener: what is fed once it
    // is up reaches it (fed on, since the login seen by the peer may come
    // before the caster has taken the connection in).
    int polls = 0;
    ASSERT_TRUE(kit::WaitUntil([&] {
        if (polls++ % 20 == 0) Feed(1);
        auto s = peer.StartingWith(old);
        return s.back().find("contentid") != std::string::npos && s.back().size() > 1000;
    }));
}

// A current server answers the login; titles go to its metadata page with
// the same authorization, and nothing old-form is sent.
TEST_F(Relay, ACurrentServerGetsTheCurrentForm) {
    peer.SetAnswer([](const std::string& got) -> std::optional<RecordingPeer::Answer> {
        if (got.rfind("SOURCE /", 0) == 0 && got.find("\r\n\r\n") != std::string::npos)
            return RecordingPeer::Answer{"HTTP/1.0 200 OK\r\n\r\n", false};
        return std::nullopt;
    });
    Feed(2);
    const std::vector<uint8_t> header = caster.KeptHeader();
    ASSERT_EQ(header.size(), 4u);
    ASSERT_TRUE(caster.RelayLogin("127.0.0.1", peer.port(), "live", "hack me"));
    Feed(10);
    const std::string request =
        "SOURCE /live HTTP/1.0\r\nAuthorization: Basic " + Base64("source:hack me") +
        "\r\nContent-Type: audio/mpeg\r\nice-bitrate:128\r\nice-name:Station\r\nice-genre:rock\r\n"
        "ice-url:http://s.invalid/\r\nice-public:0\r\nice-description:About us\r\n"
        "x-audiocast-bitrate:128\r\nx-audiocast-name:Station\r\n"
        "x-audiocast-genre:rock\r\nx-audiocast-url:http://s.invalid/\r\nx-audiocast-public:0\r\n"
        "x-audiocast-description:About us\r\nx-audiocast-contentid:";
    std::string source;
    ASSERT_TRUE(kit::WaitUntil([&] {
        auto s = peer.StartingWith("SOURCE");
        if (s.size() != 1) return false;
        source = s[0];
        return source.size() > request.size() + 4000;
    }));
    ASSERT_EQ(source.substr(0, request.size()), request);
    const size_t end = source.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string id = source.substr(request.size(), end - request.size());
    EXPECT_EQ(id.find_first_not_of("0123456789"), id.size() - 7) << id;  // a number, then the name
    EXPECT_EQ(id.substr(id.size() - 7), "Station");
    EXPECT_EQ(source.substr(end + 4, 4), std::string(header.begin(), header.end()));
    caster.SetTitle("Rock & Roll", false);
    auto metadata = [&] { return peer.StartingWith("GET /admin/metadata"); };
    ASSERT_TRUE(kit::WaitUntil([&] { return metadata().size() == 2; }));
    EXPECT_EQ(RequestLine(metadata()[0]),
              "GET /admin/metadata?mount=/live&mode=updinfo&song=vorn20040828 HTTP/1.0");
    EXPECT_EQ(RequestLine(metadata()[1]),
              "GET /admin/metadata?mount=/live&mode=updinfo&song=Rock%20%26%20Roll HTTP/1.0");
    EXPECT_NE(metadata()[1].find("\r\nAuthorization: Basic " + Base64("source:hack me") + "\r\n"),
              std::string::npos);
    // A new login after the server closed the source speaks the same form.
    peer.CloseThose("SOURCE");
    ASSERT_TRUE(kit::WaitUntil([&] { return peer.StartingWith("SOURCE").size() == 2; }));
    EXPECT_EQ(peer.StartingWith("SOURCE")[1].rfind("SOURCE /live HTTP/1.0\r\n", 0), 0u);
    caster.Shutdown();
    EXPECT_TRUE(Admin().empty()) << "nothing goes to the old admin script";
}

// A server that speaks the current form and refuses the password gets no
// old-form login, and the password is not written to the log.
TEST_F(Relay, ARefusedLoginFailsAndTheLogKeepsNoPassword) {
    kit::TempHome home;
    caster.OpenLog(home.file("mp3cast.log"));
    peer.SetAnswer([](const std::string& got) -> std::optional<RecordingPeer::Answer> {
        if (got.find("\r\n\r\n") == std::string::npos) return std::nullopt;
        return RecordingPeer::Answer{"HTTP/1.0 401 Authentication Required\r\n\r\nno\r\n", true};
    });
    EXPECT_FALSE(caster.RelayLogin("127.0.0.1", peer.port(), "live", "Sesame-42"));
    EXPECT_EQ(peer.Received().size(), 1u);
    caster.Shutdown();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("Icecast refused the source: HTTP/1.0 401 Authentication Required\n"),
              std::string::npos)
        << *log;
    EXPECT_EQ(log->find("Sesame"), std::string::npos);
    EXPECT_EQ(log->find(Base64("source:Sesame-42")), std::string::npos);
}

TEST_F(Relay, AnUnreachableServerOnlyLosesTheRelay) {
    const int closed = kit::FreeLoopbackPort();
    EXPECT_FALSE(caster.RelayLogin("127.0.0.1", closed, "live", "pw"));
    kit::TcpClient c;
    ASSERT_TRUE(c.Connect(caster.Port()));
    ASSERT_TRUE(c.SendText("GET /vorn.pls HTTP/1.0\r\n\r\n"));
    EXPECT_NE(c.ReadAll(3000).find("[playlist]"), std::string::npos);
}

void CopyField(char* dst, size_t n, const char* src) {
    memset(dst, 0, n);
    strncpy(dst, src, n - 1);
}

class Directory : public ::testing::Test {
protected:
    void SetUp() override {
        SetCastBindAddress("127.0.0.1");
        SetGogoLibraryName("libvorn-no-such-encoder.so");
        SettingsRecord& s = Settings();
        s.SetDefaults();
        s.serverPort = 0;
        s.maxListeners = 4;
        s.castEncoder = 0;
        s.castFlags = kCastEnable | kCastWebSupport;
        s.publicFlags = 1;
        CopyField(s.stationName, sizeof s.stationName, "My Radio");
        CopyField(s.genre, sizeof s.genre, "pop & more");
        CopyField(s.stationUrl, sizeof s.stationUrl, "http://r.invalid/");
        CopyField(s.ownAddress, sizeof s.ownAddress, "");
        directory.Serve("*", kit::HttpScript::Ok(""));
    }
    void TearDown() override {
        StopCasting();
        SetGogoLibraryName("libgogo.so");
        Settings().SetDefaults();
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (auto& r : directory.Requests()) out.push_back(RequestLine(r));
        return out;
    }

    kit::TempHome home;
    kit::HttpTestServer directory;
};

TEST_F(Directory, APublicStationRegistersAndKeepsTheDirectoryUpToDate) {
    ASSERT_TRUE(kit::WriteBytes(home.file("directory.txt"),
                                "server=127.0.0.1:" + std::to_string(directory.port()) + "\n"));
    SetCastTitle("First");
    ASSERT_TRUE(StartCasting());
    const std::string port = std::to_string(CurrentCaster()->Port());
    const std::string script = "GET /qel/vorn/radio2.cgi?mode=";
    auto seen = [&](const std::string& line) {
        return kit::WaitUntil([&] {
            auto l = Lines();
            return std::find(l.begin(), l.end(), line) != l.end();
        });
    };
    // The peer records each request on a thread of its own, so only what
    // arrives is checked, not in which order it is recorded.
    EXPECT_TRUE(seen(script + "new&port=" + port +
                     "&name=My%20Radio&genre=pop%20%26%20more&id=vorn&cntmax=6&url=http%3a%2f%2fr."
                     "invalid%2f HTTP/1.0"));
    // From now on the station says it is public.
    kit::TcpClient listener;
    ASSERT_TRUE(listener.Connect(CurrentCaster()->Port()));
    ASSERT_TRUE(listener.SendText("GET /vorn HTTP/1.0\r\n\r\n"));
    EXPECT_NE(listener.Read(200, 3000).find("icy-pub:1\r\n"), std::string::npos);
    EXPECT_TRUE(seen(script + "updinfo&port=" + port + "&ttl=First&cnt=1 HTTP/1.0"));
    SetCastTitle("Second & last");
    EXPECT_TRUE(seen(script + "updinfo&port=" + port + "&ttl=Second%20%26%20last&cnt=1 HTTP/1.0"));
}

// The public tick alone makes the station public, to its listeners and to
// the Icecast server it relays to; a directory is a further, separate step.
TEST_F(Directory, ThePublicTickSetsThePublicFlagWithoutADirectory) {
    for (const int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        RecordingPeer icecast;
        icecast.SetAnswer([](const std::string& got) -> std::optional<RecordingPeer::Answer> {
            if (got.find("\r\n\r\n") == std::string::npos) return std::nullopt;
            return RecordingPeer::Answer{"HTTP/1.0 200 OK\r\n\r\n", false};
        });
        SettingsRecord& s = Settings();
        s.publicFlags = flag;
        s.castFlags = kCastEnable | kCastToIcecast;
        CopyField(s.icecastHost, sizeof s.icecastHost, "127.0.0.1");
        CopyField(s.icecastMount, sizeof s.icecastMount, "live");
        CopyField(s.icecastPassword, sizeof s.icecastPassword, "pw");
        s.icecastPort = icecast.port();
        ASSERT_TRUE(StartCasting());  // no "directory.txt"
        const std::string pub = std::to_string(flag);
        kit::TcpClient listener;
        ASSERT_TRUE(listener.Connect(CurrentCaster()->Port()));
        ASSERT_TRUE(listener.SendText("GET /vorn HTTP/1.0\r\n\r\n"));
        EXPECT_NE(listener.Read(200, 3000).find("\r\nicy-pub:" + pub + "\r\n"), std::string::npos);
        std::string login;
        ASSERT_TRUE(kit::WaitUntil([&] {
            auto l = icecast.StartingWith("SOURCE /live");
            if (l.empty() || l[0].find("\r\n\r\n") == std::string::npos) return false;
            login = l[0];
            return true;
        }));
        EXPECT_NE(login.find("\r\nice-public:" + pub + "\r\n"), std::string::npos) << login;
        EXPECT_NE(login.find("\r\nx-audiocast-public:" + pub + "\r\n"), std::string::npos);
        StopCasting();
    }
    EXPECT_EQ(directory.RequestCount(), 0u);
}

TEST_F(Directory, NothingIsSentWithoutAServerOrForAPrivateStation) {
    ASSERT_TRUE(StartCasting());  // public, but no "directory.txt"
    SetCastTitle("A title");
    StopCasting();
    ASSERT_TRUE(kit::WriteBytes(home.file("directory.txt"),
                                "server=127.0.0.1:" + std::to_string(directory.port()) + "\n"));
    Settings().publicFlags = 0;
    ASSERT_TRUE(StartCasting());
    SetCastTitle("Another title");
    // The web pages' default site came with the start.
    EXPECT_TRUE(ReadWholeFile(home.file("www/index.html")));
    StopCasting();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(directory.RequestCount(), 0u);
}

}  // namespace
}  // namespace vorn
