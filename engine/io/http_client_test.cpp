// SPDX-License-Identifier: MIT
// The HTTP client and HTTP streams against the loopback test server.
#include "engine/io/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/key_value_file.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "platform/files.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/vfile_bytes.h"

namespace vorn {
namespace {

using kit::HttpScript;
using kit::HttpTestServer;

using kit::Pattern;
using kit::ReadAll;

std::string ExpectedRequest(const std::string& target, const std::string& host,
                            const std::string& extra = "") {
    return "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: vorn/20040828\r\n" +
           extra + "Connection: close\r\n\r\n";
}

int OpenSockets() {
    int open = 0, received = 0, zero = 0;
    TakeNetworkCounters(&open, &received, &zero);
    return open;
}

// Short time limits so that stalls end quickly; a private $TMPDIR and program
// folder for the temporary and cache files.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        m_saved = GetHttpTimeouts();
        HttpTimeouts t;
        t.connectMs = 2000;
        t.headerMs = 800;
        t.readMs = 300;
        t.waitBufferedMs = 300;
        SetHttpTimeouts(t);
        SetHttpProxy("");
        SetHttpUserAgent(kDefaultHttpUserAgent);
        const char* old = getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        m_tmp = home.file("tmp");
        ASSERT_TRUE(MakeFolders(m_tmp));
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        SetHttpTimeouts(m_saved);
        SetHttpProxy("");
        if (m_oldTmp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        }
    }
    size_t TempFiles() const {
        auto list = ListDirectory(m_tmp);
        return list ? list->size() : 0;
    }
    std::string HostHeader() const { return "127.0.0.1:" + std::to_string(server.port()); }

    kit::TempHome home;
    HttpTestServer server;
    std::string m_tmp;

private:
    HttpTimeouts m_saved;
    std::string m_oldTmp;
};

TEST_F(HttpTest, RequestBytesAndBody) {
    const std::string body = Pattern(3000, 1);
    server.Serve("/dir/a+b%e9.mp3?x=1&y=%41", HttpScript::Ok(body));
    VFilePtr f(VFile::OpenUrl(server.Url("/dir\\a b\xe9.mp3?x=1&y=%41")));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind(), VFileKind::HttpStream);
    EXPECT_EQ(VFile::Size(f.get()), 3000);
    EXPECT_EQ(VFile::Tell(f.get()), 0);
    EXPECT_EQ(VFile::Seek(f.get(), 10, 0), -1);  // streams do not seek
    EXPECT_EQ(ReadAll(f.get()), body);
    EXPECT_EQ(VFile::Read(f.get(), nullptr, 1), -1);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0], ExpectedRequest("/dir/a+b%e9.mp3?x=1&y=%41", HostHeader()));
}

TEST_F(HttpTest, BareHostOnPortGetsRootAndHostWithPort) {
    server.Serve("/", HttpScript::Ok("root"));
    SetHttpUserAgent("agent/1");
    VFilePtr f(VFile::OpenUrl("http://127.0.0.1:" + std::to_string(server.port())));
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(f.get()), "root");
    EXPECT_EQ(server.Requests().at(0), "GET / HTTP/1.0\r\nHost: " + HostHeader() +
                                           "\r\nUser-Agent: agent/1\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpTest, WithoutWaitTheRawResponseComesWithExtraHeaderLines) {
    const std::string raw = "ICY 200 OK\r\nicy-metaint:8192\r\n\r\nDATA";
    server.Serve("/radio", HttpScript().Send(raw));
    VFilePtr f(VFile::OpenHttp(server.Url("/radio"), false, "Accept: */*\r\nIcy-MetaData:1\r\n"));
    ASSERT_TRUE(f);
    EXPECT_EQ(VFile::Size(f.get()), -1);
    EXPECT_EQ(ReadAll(f.get()), raw);
    EXPECT_EQ(server.Requests().at(0),
              ExpectedRequest("/radio", HostHeader(), "Accept: */*\r\nIcy-MetaData:1\r\n"));
}

TEST_F(HttpTest, ProxyGetsTheWholeUrlAndSeekAbsoluteAsksAgain) {
    const std::string url = "http://radio.example:8000/a b.mp3";
    server.Serve("http://radio.example:8000/a+b.mp3", HttpScript::Ok("0123456789"));
    SetHttpProxy("127.0.0.1:" + std::to_string(server.port()));
    VFile* f = VFile::OpenUrl(url);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), url);
    char buf[4];
    ASSERT_EQ(VFile::Read(f, buf, 4), 4);
    ASSERT_EQ(VFile::SeekAbsolute(&f, 6), 1);
    ASSERT_EQ(VFile::Read(f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    VFile::Close(f);
    const std::string expected =
        ExpectedRequest("http://radio.example:8000/a+b.mp3", "radio.example:8000");
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{expected, expected}));
}

TEST_F(HttpTest, StatusLinesAndHeaders) {
    struct Case {
        const char* status;
        bool accepted;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", true},     {"HTTP/1.1 302 Found", true},
        {"HTTP/2.0 200 OK", false},    {"HTTP/1.1 404 Not Found", false},
        {"HTTP/1.1 301 Moved", false}, {"ICY 200 OK", false},
        {"garbage \x01\xff", false},   {"HTTP/1.1 2000 OK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.Serve("/s",
                     HttpScript().Send(std::string(c.status) + "\r\nContent-Length: 2\r\n\r\nok"));
        VFilePtr f(VFile::OpenUrl(server.Url("/s")));
        EXPECT_EQ(f != nullptr, c.accepted);
        if (f) {
            EXPECT_EQ(ReadAll(f.get()), "ok");
        }
    }

    // Sizes: announced, announced as 0, not announced.
    server.Serve("/zero", HttpScript::Response("200", "content-length: 0\r\n", ""));
    server.Serve("/none", HttpScript::Response("200", "", "abc"));
    VFilePtr zero(VFile::OpenUrl(server.Url("/zero")));
    ASSERT_TRUE(zero);
    EXPECT_EQ(VFile::Size(zero.get()), 0x100000);
    VFilePtr none(VFile::OpenUrl(server.Url("/none")));
    ASSERT_TRUE(none);
    EXPECT_EQ(VFile::Size(none.get()), -1);
    EXPECT_EQ(ReadAll(none.get()), "abc");
}

TEST_F(HttpTest, RedirectsAreFollowedBoundedAndHttpOnly) {
    server.Serve("/a/start", HttpScript::Response("302", "Location: next?q=1\r\n", ""));
    server.Serve("/a/next?q=1", HttpScript::Response("200", "Location: /b/final\r\n", ""));
    server.Serve("/b/final", HttpScript::Ok("landed"));
    VFilePtr f(VFile::OpenUrl(server.Url("/a/start")));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), server.Url("/b/final"));
    EXPECT_EQ(ReadAll(f.get()), "landed");
    EXPECT_EQ(server.RequestCount(), 3u);

    // A loop ends after the first request and five redirects.
    server.Serve("/loop",
                 HttpScript::Response("302", "Location: " + server.Url("/loop") + "\r\n", ""));
    size_t before = server.RequestCount();
    EXPECT_EQ(VFile::OpenUrl(server.Url("/loop")), nullptr);
    EXPECT_EQ(server.RequestCount() - before, 1u + kMaxRedirects);

    for (std::string location :
         {"https://127.0.0.1/x", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
        SCOPED_TRACE(location);
        server.Serve("/away", HttpScript::Response("302", "Location: " + location + "\r\n", ""));
        before = server.RequestCount();
        EXPECT_EQ(VFile::OpenUrl(server.Url("/away")), nullptr);
        EXPECT_EQ(server.RequestCount() - before, 1u);
    }
}

// A plain path given for a URL opens as a file; another scheme fails without
// a request.
TEST_F(HttpTest, PathsOpenAsFilesAndOtherSchemesFail) {
    const std::string path = home.write("plain.txt", "local bytes");
    ASSERT_FALSE(path.empty());
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        VFilePtr f(VFile::OpenHttp(path, wait));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind(), VFileKind::LocalFile);
        EXPECT_EQ(ReadAll(f.get()), "local bytes");
    }
    EXPECT_EQ(VFile::OpenUrl(home.file("missing.txt")), nullptr);
    const size_t before = server.RequestCount();
    for (const std::string& url :
         std::vector<std::string>{"ftp://127.0.0.1/x", "https://127.0.0.1/x", "file:" + path}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(VFile::OpenUrl(url), nullptr);
    }
    EXPECT_EQ(server.RequestCount(), before);
}

TEST_F(HttpTest, StallsEarlyClosesAndGarbageEndInBoundedFailures) {
    // Status line, then nothing: the header phase gives up.
    server.Serve("/stall", HttpScript().Send("HTTP/1.1 200 OK\r\n").Stall(5000));
    EXPECT_EQ(VFile::OpenUrl(server.Url("/stall")), nullptr);
    // Closed in the middle of the headers, or before anything was sent.
    server.Serve("/cut", HttpScript().Send("HTTP/1.1 200 OK\r\nContent-Len"));
    EXPECT_EQ(VFile::OpenUrl(server.Url("/cut")), nullptr);
    server.Serve("/silent", HttpScript());
    EXPECT_EQ(VFile::OpenUrl(server.Url("/silent")), nullptr);
    // Binary noise without a line end.
    server.Serve("/noise", HttpScript().Send(std::string(20000, '\x07')));
    EXPECT_EQ(VFile::OpenUrl(server.Url("/noise")), nullptr);

    // The body stops short: the bytes that came, then the end.
    server.Serve("/short", HttpScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" +
                                             std::string(60, 'x')));
    VFilePtr f(VFile::OpenUrl(server.Url("/short")));
    ASSERT_TRUE(f);
    char buf[100];
    EXPECT_EQ(VFile::Read(f.get(), buf, 100), 60);
    EXPECT_EQ(VFile::Read(f.get(), buf, 100), -1);
    EXPECT_EQ(VFile::ReadAvailable(f.get(), buf, 100), -1);

    // The body stalls: the read gives up with what it delivered.
    server.Serve("/slow",
                 HttpScript().Send("HTTP/1.1 200 OK\r\n\r\n" + std::string(40, 'y')).Stall(5000));
    VFilePtr g(VFile::OpenUrl(server.Url("/slow")));
    ASSERT_TRUE(g);
    EXPECT_EQ(VFile::Read(g.get(), buf, 100), 40);
    EXPECT_EQ(VFile::Read(g.get(), buf, 100), 0);
    EXPECT_EQ(VFile::ReadAvailable(g.get(), buf, 100), 0);
    VFile::WaitBuffered(g.get(), 100);  // returns on its time limit
    EXPECT_TRUE(VFile::IsOpen(g.get()));

    // Nothing listens: the connect fails.
    uint16_t deadPort;
    {
        HttpTestServer other;
        deadPort = other.port();
    }
    EXPECT_EQ(VFile::OpenUrl("http://127.0.0.1:" + std::to_string(deadPort) + "/"), nullptr);
    EXPECT_EQ(VFile::OpenUrl("ftp://127.0.0.1/x"), nullptr);
    EXPECT_EQ(VFile::OpenUrl("http://:80/x"), nullptr);
    EXPECT_EQ(VFile::OpenUrl("http://127.0.0.1:99999/x"), nullptr);
}

// Every request reaches the first byte of its body within the whole bound
// (connect, request, head and redirects together) or fails, and a status or
// header line longer than a web server sends fails at once. Each case has its
// own server, so a request that does not end is ended by stopping it.
TEST_F(HttpTest, RequestsEndWithinTheWholeBoundAndLongLinesFailAtOnce) {
    const std::string huge(1 << 20, 'x');
    struct Case {
        const char* name;
        int firstByteMs;  // the whole bound; the header phase alone has 60 s
        bool redirects;   // the script answers with a chain of slow redirects
        HttpScript script;
    };
    const Case cases[] = {
        {"accepts and never answers", 1000, false, HttpScript().HoldOpen()},
        {"slow redirects", 1000, true, HttpScript()},
        {"a 1 MB status line", 60000, false, HttpScript().Send("HTTP/1.1 200 " + huge).HoldOpen()},
        {"a 1 MB header line", 60000, false,
         HttpScript().Send("HTTP/1.1 200 OK\r\nX-Pad: " + huge + "\r\n\r\nbody")},
        {"headers without end", 60000, false,
         HttpScript().Send("HTTP/1.1 200 OK\r\n").Repeat("X-Pad: 1\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTimeouts t = GetHttpTimeouts();
        t.headerMs = 60000;
        t.firstByteMs = c.firstByteMs;
        SetHttpTimeouts(t);
        auto peer = std::make_unique<HttpTestServer>();
        ASSERT_TRUE(peer->ok());
        if (c.redirects) {
            // Five hops of 400 ms each, then the body.
            for (int i = 0; i < 5; ++i)
                peer->Serve("/hop" + std::to_string(i),
                            HttpScript().Stall(400).Send("HTTP/1.1 302 Found\r\nLocation: /hop" +
                                                         std::to_string(i + 1) + "\r\n\r\n"));
            peer->Serve("/hop5", HttpScript::Ok("landed"));
        } else {
            peer->Serve("/hop0", c.script);
        }
        const std::string url = peer->Url("/hop0");
        auto open = std::async(std::launch::async, [url] { return VFile::OpenUrl(url); });
        const bool ended = open.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended) peer.reset();  // the request ends with its server
        EXPECT_TRUE(ended);
        VFilePtr f(open.get());
        EXPECT_FALSE(f);
    }
}

TEST_F(HttpTest, CloseReleasesTheReceiveThreadAndTheSocket) {
    const int before = OpenSockets();
    server.Serve("/hold", HttpScript().Send("HTTP/1.1 200 OK\r\n\r\nabc").HoldOpen());
    VFile* f = VFile::OpenUrl(server.Url("/hold"));
    ASSERT_NE(f, nullptr);
    VFile::WaitBuffered(f, 3);
    EXPECT_EQ(VFile::Buffered(f), 3);
    EXPECT_EQ(OpenSockets(), before + 1);
    VFile::Close(f);  // the receive thread sits in recv here
    EXPECT_TRUE(server.WaitForClientCloses(1, 5000));
    EXPECT_EQ(OpenSockets(), before);

    // A fire-and-forget request closed at once still reaches the server.
    server.Serve("/ping?x=1", HttpScript().HoldOpen());
    VFile::Close(VFile::OpenHttp(server.Url("/ping?x=1"), false));
    EXPECT_TRUE(server.WaitForClientCloses(2, 5000));
    EXPECT_EQ(server.Requests().back(), ExpectedRequest("/ping?x=1", HostHeader()));
}

TEST_F(HttpTest, StreamLinesAndLargeBodiesThroughTheRing) {
    server.Serve("/lines", HttpScript().Send("HTTP/1.1 200 OK\r\n\r\na\r\nb\n\nlast"));
    VFilePtr f(VFile::OpenUrl(server.Url("/lines")));
    ASSERT_TRUE(f);
    VFile::WaitBuffered(f.get(), 1 << 20);  // returns once the stream ended
    char line[16];
    std::vector<std::string> lines;
    while (VFile::ReadLine(f.get(), line, sizeof line)) lines.push_back(line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"a", "b", ""}));  // a last line without LF never comes
    EXPECT_EQ(VFile::Buffered(f.get()), 4);

    // More than the ring holds: the receive thread waits for room.
    const std::string big = Pattern(700 * 1024, 2);
    server.Serve("/big", HttpScript::Ok(big));
    VFilePtr g(VFile::OpenUrl(server.Url("/big")));
    ASSERT_TRUE(g);
    EXPECT_EQ(ReadAll(g.get()), big);
}

// A key=value file read over HTTP holds every line of the body, however the
// server splits its writes, the last line with or without its line end.
TEST_F(HttpTest, KeyValueFilesReadTheWholeBody) {
    HttpTimeouts t = GetHttpTimeouts();
    t.readMs = 10000;  // generous: each read ends as soon as the bytes or the end arrive
    SetHttpTimeouts(t);
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const struct {
        const char* name;
        HttpScript script;
    } cases[] = {
        {"one write, no last line end", HttpScript().Send(head + "TYPE=cfg\nCatalogDataSize=1234")},
        {"between lines",
         HttpScript().Send(head + "TYPE=cfg\n").Stall(50).Send("CatalogDataSize=1234\n")},
        {"inside a line",
         HttpScript().Send(head + "TYPE=cfg\r\nCatalog").Stall(50).Send("DataSize=1234\r\n")},
        {"body after the head", HttpScript()
                                    .Send(head)
                                    .Stall(50)
                                    .Send("TYPE=cfg\r\n")
                                    .Stall(50)
                                    .Send("CatalogDataSize=1234")},
        {"overlong line first", HttpScript()
                                    .Send(head + "LONG=" + std::string(600, 'x'))
                                    .Stall(50)
                                    .Send("\nTYPE=cfg\nCatalogDataSize=1234")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Serve("/cfg.txt", c.script);
        KeyValueFile kv;
        ASSERT_TRUE(kv.Load(server.Url("/cfg.txt")));
        std::string type;
        int size = -1;
        EXPECT_TRUE(kv.GetString("TYPE", &type));
        EXPECT_EQ(type, "cfg");
        EXPECT_TRUE(kv.GetInt("CatalogDataSize", &size));
        EXPECT_EQ(size, 1234);
    }
}

// A key=value answer is read whole or not at all, in bounded time and
// memory: a body that never ends, one that trickles in past the whole-body
// time-out, one larger than the bound and one cut short of its
// Content-Length (a cut "CatalogDataSize" would pass for a smaller catalog)
// all fail and leave nothing read. Each case has its own server, so a load
// that does not end is ended by stopping that server.
TEST_F(HttpTest, KeyValueAnswersThatNeverEndOrComeShortFail) {
    HttpTimeouts t = GetHttpTimeouts();
    t.readMs = 3000;  // above every pause of the trickle: only the whole-body limit ends it
    t.wholeBodyMs = 1500;
    SetHttpTimeouts(t);
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    HttpScript trickle = HttpScript().Send(head + "TYPE=cfg\n");
    for (int i = 0; i < 40; ++i) trickle.Stall(250).Send("x");
    std::string big;
    for (int i = 0; big.size() <= 300 * 1024; ++i) big += "key" + std::to_string(i) + "=value\n";
    const struct {
        const char* name;
        HttpScript script;
    } cases[] = {
        {"endless", HttpScript().Send(head).Repeat("TYPE=cfg\nCatalogDataSize=1234\n")},
        {"one byte at a time", trickle},
        {"larger than the bound", HttpScript().Send(head + big)},
        {"short of its Content-Length",
         HttpScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
                           "TYPE=cfg\nCatalogDataSize=12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = std::make_unique<HttpTestServer>();
        ASSERT_TRUE(peer->ok());
        peer->Serve("/cfg.txt", c.script);
        const std::string url = peer->Url("/cfg.txt");
        KeyValueFile kv;
        auto load = std::async(std::launch::async, [&kv, url] { return kv.Load(url); });
        const bool ended = load.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended) peer.reset();  // the answer ends with its server
        EXPECT_TRUE(ended);
        EXPECT_FALSE(load.get());
        EXPECT_TRUE(kv.Entries().empty());
    }
}

class HttpMetTest : public HttpTest {
protected:
    std::string WriteMet(const std::string& name, const std::string& extra) {
        std::string path = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(
            path, "TYPE=ONLINE\r\nHOST=" + HostHeader() + "\r\nBasePath=/base/\r\n" + extra));
        return path;
    }
};

TEST_F(HttpMetTest, MembersAreDownloadedExtractedAndCached) {
    const std::string song = Pattern(5000, 3);
    server.Serve("/base/dir/song.mdx", HttpScript::Ok(song));
    const std::string met = WriteMet("x.met", "");
    VFile* f = VFile::Open(met + ">dir/song.mdx");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind(), VFileKind::ExtractedMember);
    EXPECT_EQ(TempFiles(), 0u);  // its temporary file has no name
    EXPECT_EQ(ReadAll(f), song);
    VFile::Close(f);
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0], ExpectedRequest("/base/dir/song.mdx", HostHeader()));

    // The second open is served from the cache under the program folder.
    VFilePtr again(VFile::Open(met + ">dir/song.mdx"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), VFileKind::LocalFile);
    EXPECT_EQ(ReadAll(again.get()), song);
    EXPECT_EQ(server.RequestCount(), 1u);
    const std::string cached = CachedMemberPath(HostHeader() + "/base/dir/song.mdx");
    EXPECT_EQ(cached.rfind(home.path() + "dat/cache/", 0), 0u);
    EXPECT_TRUE(FileExists(cached));

    // Another container with a member of the same file name gets its own copy.
    server.Serve("/other/dir/song.mdx", HttpScript::Ok("other"));
    ASSERT_TRUE(
        kit::WriteBytes(home.file("y.met"), "HOST=" + HostHeader() + "\nBasePath=/other/\n"));
    VFilePtr other(VFile::Open(home.file("y.met>dir/song.mdx")));
    ASSERT_TRUE(other);
    EXPECT_EQ(ReadAll(other.get()), "other");
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(HttpMetTest, SzipAndPdxMembers) {
    const std::string song = std::string(3000, 'm') + Pattern(1000, 4);
    std::string packed(compressBound(song.size()), '\0');
    uLongf packedLength = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedLength,
                       reinterpret_cast<const Bytef*>(song.data()), song.size()),
              Z_OK);
    packed.resize(packedLength);
    server.Serve("/base/a.mdx.szip", HttpScript::Ok("SZIPHEAD" + packed));
    server.Serve("/base/pdx/Drums.PDX.szip", HttpScript::Ok("SZIPHEAD" + packed));
    server.Serve("/base/bad.mdx.szip",
                 HttpScript::Ok("SZIPHEAD" + packed.substr(0, packed.size() / 2)));
    const std::string met = WriteMet("s.met", "ARC=SZIP\r\nMXDRV_PDXURL=pdx/\r\n");
    std::string out;
    ASSERT_TRUE(FetchMetMember(met, "a.mdx", &out));
    EXPECT_EQ(out, song);
    EXPECT_FALSE(FetchMetMember(met, "bad.mdx", &out));

    // An MDX catalog takes PDX files from its PDX folder, by file name.
    ASSERT_TRUE(kit::WriteBytes(home.file("m.met"),
                                "TYPE=MDXONLINE\nHOST=" + HostHeader() +
                                    "\nBasePath=/base/\nARC=SZIP\nMXDRV_PDXURL=pdx/\n"));
    MetMemberRequest req;
    ASSERT_TRUE(ResolveMetMember(home.file("m.met"), "sub/Drums.PDX", &req));
    EXPECT_EQ(req.url, "http://" + HostHeader() + "/base/pdx/Drums.PDX.szip");
    EXPECT_TRUE(req.szip);
    ASSERT_TRUE(FetchMetMember(home.file("m.met"), "sub/Drums.PDX", &out));
    EXPECT_EQ(out, song);
}

TEST_F(HttpMetTest, IncompleteDownloadsFailAndAreNotCached) {
    server.Serve(
        "/base/short.mdx",
        HttpScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 's')));
    server.Serve("/base/nolength.mdx", HttpScript::Response("200", "", "abc"));
    server.Serve("/base/missing.mdx", HttpScript::Response("404", "", ""));
    const std::string met = WriteMet("x.met", "");
    for (const char* member : {"short.mdx", "nolength.mdx", "missing.mdx"}) {
        SCOPED_TRACE(member);
        EXPECT_EQ(VFile::Open(met + ">" + member), nullptr);
        EXPECT_FALSE(FileExists(CachedMemberPath(HostHeader() + "/base/" + member)));
        EXPECT_EQ(TempFiles(), 0u);
    }
    EXPECT_EQ(VFile::Open(home.file("absent.met>a.mdx")), nullptr);
    ASSERT_TRUE(kit::WriteBytes(home.file("nohost.met"), "TYPE=ONLINE\n"));
    EXPECT_EQ(VFile::Open(home.file("nohost.met>a.mdx")), nullptr);
}

// A member whose server trickles is fetched once per open, not once per
// format that tries it: its failure is remembered.
TEST_F(HttpMetTest, AFailedFetchIsRememberedNotRepeated) {
    HttpTimeouts t = GetHttpTimeouts();
    t.readMs = 3000;
    t.wholeBodyMs = 1000;
    SetHttpTimeouts(t);
    HttpScript trickle = HttpScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nx");
    for (int i = 0; i < 10; ++i) trickle.Stall(500).Send("x");
    server.Serve("/base/slow.mdx", trickle);
    server.Serve("/base/gone.mdx", HttpScript::Response("404", "", ""));
    const std::string met = WriteMet("x.met", "");
    for (const char* member : {"slow.mdx", "gone.mdx"}) {
        SCOPED_TRACE(member);
        const size_t before = server.RequestCount();
        for (int format = 0; format < 3; ++format) {
            EXPECT_EQ(VFile::Open(met + ">" + member), nullptr);
            std::string out;
            EXPECT_FALSE(FetchMetMember(met, member, &out));
        }
        EXPECT_EQ(server.RequestCount(), before + 1);
    }
}

// The peak of this process's resident memory since the last ResetPeakMemory,
// in KB (0 when the system does not tell).
int64_t PeakMemoryKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}
bool ResetPeakMemory() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

// A member's download takes memory as its bytes arrive, not as the server
// announces them, and ends within the whole-body time-out however the server
// paces it: 200 MB announced, one byte a second.
TEST_F(HttpMetTest, ADownloadGrowsWithWhatArrivesAndEndsInTime) {
    HttpTimeouts t = GetHttpTimeouts();
    t.readMs = 3000;  // above every pause of the trickle: only the whole-body limit ends it
    t.wholeBodyMs = 2000;
    SetHttpTimeouts(t);
    auto peer = std::make_unique<HttpTestServer>();
    ASSERT_TRUE(peer->ok());
    HttpScript trickle = HttpScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\nx");
    for (int i = 0; i < 120; ++i) trickle.Stall(1000).Send("x");
    peer->Serve("/base/slow.mdx", trickle);
    const std::string host = "127.0.0.1:" + std::to_string(peer->port());
    const std::string path = home.file("slow.met");
    ASSERT_TRUE(kit::WriteBytes(path, "TYPE=ONLINE\r\nHOST=" + host + "\r\nBasePath=/base/\r\n"));
    const bool measured = ResetPeakMemory();
    const int64_t before = PeakMemoryKb();
    std::string out;
    auto fetch =
        std::async(std::launch::async, [&] { return FetchMetMember(path, "slow.mdx", &out); });
    const bool ended = fetch.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) peer.reset();  // the download ends with its server
    EXPECT_TRUE(ended);
    EXPECT_FALSE(fetch.get());
    EXPECT_TRUE(out.empty());
    if (measured) {
        EXPECT_LT(PeakMemoryKb() - before, 64 << 10) << "KB more at the peak";
    }
    EXPECT_FALSE(FileExists(CachedMemberPath(host + "/base/slow.mdx")));
}

TEST(HttpParts, ParseHostPortAndEscape) {
    std::string host;
    int port = 80;
    EXPECT_EQ(ParseHostPort("http://host:8000", &host, &port), 16);
    EXPECT_EQ(host, "host");
    EXPECT_EQ(port, 8000);
    port = 80;
    EXPECT_EQ(ParseHostPort("http://h.example/x:1", &host, &port), 16);
    EXPECT_EQ(host, "h.example");
    EXPECT_EQ(port, 80);
    for (const char* bad :
         {"http://", "http://:81/", "http://h:0/", "http://h:65536/", "http://h:8x/"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseHostPort(bad, &host, &port), -1);
    }
    EXPECT_EQ(ParseHostPort("http://" + std::string(256, 'h') + "/", &host, &port), -1);
    EXPECT_EQ(EscapeRequestTarget("/a b#c\xe9%?&=\r\n"), "/a+b%23c%e9%?&=%0d%0a");
}

TEST(HttpParts, ResolveRedirect) {
    const std::string base = "http://h:81/a/b/c.mp3?q=1";
    struct Case {
        const char* location;
        const char* expected;
    };
    const Case cases[] = {
        {"http://other/x", "http://other/x"},
        {"HTTP://other/x", "HTTP://other/x"},
        {"//other/y", "http://other/y"},
        {"/root.mp3", "http://h:81/root.mp3"},
        {"d.mp3", "http://h:81/a/b/d.mp3"},
        {"?r=2", "http://h:81/a/b/c.mp3?r=2"},
        {"https://h/x", ""},
        {"mailto:x@y", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(ResolveRedirect(base, c.location), c.expected);
    }
    EXPECT_EQ(ResolveRedirect("http://h", "x"), "http://h/x");
}

}  // namespace
}  // namespace vorn
