// SPDX-License-Identifier: MIT
#include "broadcast/tcp_cast_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "broadcast/testing/slow_clients.h"
#include "platform/files.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Listeners ask with "meta" in their request to get metadata points; a
// request with "ONESHOT" gets a short answer and is closed; "GET /FILE?PATH "
// gets "file\n" and the file at PATH, then is closed.
class TestServer : public TcpCastServer {
public:
    ~TestServer() override { TcpCastServer::Shutdown(); }
    bool HandleRequest(int index, const char* request, int length) override {
        std::string req(request, static_cast<size_t>(length));
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_requests.push_back(req);
        }
        if (req.find("ONESHOT") != std::string::npos) {
            Send(index, "bye", 3);
            return false;
        }
        if (req.rfind("GET /FILE?", 0) == 0) {
            std::string path = req.substr(10, req.find(' ', 10) - 10);
            Send(index, "file\n", 5);
            SendFile(index, open(path.c_str(), O_RDONLY | O_CLOEXEC));
            return false;
        }
        if (req.find("meta") != std::string::npos) {
            ResetMetaCounter(index);
            EnableMetadata(index);
        }
        return true;
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

bool StartLocal(TcpCastServer& s, int listeners) {
    s.SetBindAddress("127.0.0.1");
    return s.Start(0, listeners);
}

std::string Pattern(size_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) % 251);
    return s;
}

// Splits a listener's bytes into audio and metadata points.
struct Woven {
    std::string audio;
    std::vector<std::string> points;  // the bytes after each length byte ("" for a zero byte)
    bool ok = true;
};

Woven Unweave(const std::string& in, size_t interval) {
    Woven w;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t piece = std::min(interval, in.size() - pos);
        w.audio += in.substr(pos, piece);
        pos += piece;
        if (piece < interval || pos >= in.size()) break;
        size_t len = static_cast<uint8_t>(in[pos]) * 16u;
        if (pos + 1 + len > in.size()) {
            w.ok = false;
            break;
        }
        w.points.push_back(in.substr(pos + 1, len));
        pos += 1 + len;
    }
    return w;
}

TEST(TcpCastServer, BytesSentStartsAtZero) {
    TcpCastServer s;
    EXPECT_EQ(s.TakeBytesSent(), 0);
    EXPECT_EQ(s.CountListeners(), 0);
}

TEST(TcpCastServer, MetadataFallsEveryIntervalWhateverTheBlockSize) {
    const size_t interval = 1000;
    const std::string meta = std::string(1, '\x01') + std::string(16, 'M');  // one 16-byte block
    for (int size : {1, 7, 999, 1000, 1001, 2500, 4096}) {
        TestServer s;
        s.SetMetadataInterval(static_cast<int>(interval));
        s.SetMetadata(reinterpret_cast<const uint8_t*>(meta.data()), static_cast<int>(meta.size()));
        ASSERT_TRUE(StartLocal(s, 2));
        kit::TcpClient c;
        ASSERT_TRUE(c.Connect(s.Port()));
        ASSERT_TRUE(c.SendText("GET /meta HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == 1; }));
        const size_t total = 5200;
        for (size_t sent = 0; sent < total; sent += static_cast<size_t>(size)) {
            size_t n = std::min(static_cast<size_t>(size), total - sent);
            std::string p = Pattern(sent, n);
            s.Broadcast(p.data(), static_cast<int>(n));
        }
        // Five points, the first carrying the block and the others a zero byte.
        std::string got = c.Read(total + 5 + 16, 5000);
        Woven w = Unweave(got, interval);
        ASSERT_TRUE(w.ok) << size;
        EXPECT_EQ(w.audio, Pattern(0, total)) << "block size " << size;
        ASSERT_EQ(w.points.size(), 5u) << size;
        EXPECT_EQ(w.points[0], meta.substr(1));
        for (size_t k = 1; k < w.points.size(); ++k) EXPECT_EQ(w.points[k], "") << size;
        EXPECT_EQ(s.TakeBytesSent(), static_cast<int>(total));
    }
}

TEST(TcpCastServer, NewMetadataReachesTheNextPointOnce) {
    TestServer s;
    s.SetMetadataInterval(100);
    std::string m1 = std::string(1, '\x01') + std::string(16, 'A');
    std::string m2 = std::string(1, '\x01') + std::string(16, 'B');
    s.SetMetadata(reinterpret_cast<const uint8_t*>(m1.data()), 17);
    ASSERT_TRUE(StartLocal(s, 2));
    kit::TcpClient meta, plain;
    ASSERT_TRUE(meta.Connect(s.Port()));
    ASSERT_TRUE(meta.SendText("GET /meta HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(plain.Connect(s.Port()));
    ASSERT_TRUE(plain.SendText("GET /plain HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == 2; }));
    std::string a = Pattern(0, 250);
    s.Broadcast(a.data(), 250);
    s.SetMetadata(reinterpret_cast<const uint8_t*>(m2.data()), 17);
    std::string b = Pattern(250, 250);
    s.Broadcast(b.data(), 250);
    Woven w = Unweave(meta.Read(500 + 5 + 32, 5000), 100);
    EXPECT_EQ(w.audio, Pattern(0, 500));
    ASSERT_EQ(w.points.size(), 5u);
    EXPECT_EQ(w.points[0], m1.substr(1));
    EXPECT_EQ(w.points[1], "");
    EXPECT_EQ(w.points[2], m2.substr(1));
    EXPECT_EQ(w.points[3], "");
    // A listener that did not ask gets the audio alone.
    EXPECT_EQ(plain.Read(500, 5000), Pattern(0, 500));
}

TEST(TcpCastServer, RequestsAreHandledOnceWhenComplete) {
    TestServer s;
    ASSERT_TRUE(StartLocal(s, 4));
    kit::TcpClient pieces, post, longreq;
    ASSERT_TRUE(pieces.Connect(s.Port()));
    ASSERT_TRUE(pieces.SendText("GET /a HT"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(s.Requests().empty());
    ASSERT_TRUE(pieces.SendText("TP/1.0\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return s.Requests().size() == 1; }));
    EXPECT_EQ(s.Requests()[0], "GET /a HTTP/1.0\r\n\r\n");
    // More bytes on the same connection do not make a second request.
    ASSERT_TRUE(pieces.SendText("GET /b HTTP/1.0\r\n\r\n"));

    ASSERT_TRUE(post.Connect(s.Port()));
    ASSERT_TRUE(post.SendText("POST /p HTTP/1.0\r\nContent-Length: 7\r\n\r\nplay"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.Requests().size(), 1u);
    ASSERT_TRUE(post.SendText("=-1"));
    ASSERT_TRUE(kit::WaitUntil([&] { return s.Requests().size() == 2; }));
    EXPECT_EQ(s.Requests()[1], "POST /p HTTP/1.0\r\nContent-Length: 7\r\n\r\nplay=-1");

    // 1023 bytes without a blank line are handled as they stand.
    ASSERT_TRUE(longreq.Connect(s.Port()));
    ASSERT_TRUE(longreq.SendText(std::string(1500, 'x')));
    ASSERT_TRUE(kit::WaitUntil([&] { return s.Requests().size() == 3; }));
    EXPECT_EQ(s.Requests()[2], std::string(1023, 'x'));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.Requests().size(), 3u);
}

TEST(TcpCastServer, ListenerLimitAndOneShotAnswers) {
    kit::TempHome home;
    TestServer s;
    s.OpenLog(home.file("mp3cast.log"));
    ASSERT_TRUE(StartLocal(s, 2));
    kit::TcpClient l1, l2, l3, shot;
    for (auto* c : {&l1, &l2}) {
        ASSERT_TRUE(c->Connect(s.Port()));
        ASSERT_TRUE(c->SendText("GET / HTTP/1.0\r\n\r\n"));
    }
    ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == 2; }));
    ASSERT_TRUE(l3.Connect(s.Port()));
    ASSERT_TRUE(l3.SendText("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(l3.WaitClosed(5000));
    EXPECT_EQ(s.CountListeners(), 2);
    // A one-shot answer does not count against the limit.
    ASSERT_TRUE(shot.Connect(s.Port()));
    ASSERT_TRUE(shot.SendText("GET /ONESHOT HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(shot.ReadAll(5000), "bye");
    s.Shutdown();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("\n----------------------------------------------------\n"),
              std::string::npos);
    EXPECT_NE(log->find(" START port:"), std::string::npos);
    EXPECT_NE(log->find("LIMIT OVER 127.0.0.1"), std::string::npos);
    EXPECT_EQ(log->find("LIMIT OVER", log->find("LIMIT OVER") + 1), std::string::npos);
    EXPECT_NE(log->find(" SHUTDOWN\n"), std::string::npos);
}

TEST(TcpCastServer, IdleConnectionsTimeOutButListenersStay) {
    TestServer s;
    s.SetIdleTimeout(150ms);
    ASSERT_TRUE(StartLocal(s, 2));
    kit::TcpClient listener, idle, half;
    ASSERT_TRUE(listener.Connect(s.Port()));
    ASSERT_TRUE(listener.SendText("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(idle.Connect(s.Port()));
    ASSERT_TRUE(half.Connect(s.Port()));
    ASSERT_TRUE(half.SendText("GET /slow HTTP/1.0\r\n"));
    EXPECT_TRUE(idle.WaitClosed(5000));
    EXPECT_TRUE(half.WaitClosed(5000));
    EXPECT_EQ(s.CountListeners(), 1);
    s.Broadcast("abc", 3);
    EXPECT_EQ(listener.Read(3, 5000), "abc");
}

TEST(TcpCastServer, FloodsAndSlowReadersDoNotStopTheOthers) {
    kit::TempHome home;
    TestServer s;
    s.OpenLog(home.file("mp3cast.log"));
    s.SetIdleTimeout(300ms);
    ASSERT_TRUE(StartLocal(s, 2));
    // Many short connections, some with garbage, more than the table holds at once.
    for (int i = 0; i < 40; ++i) {
        kit::TcpClient c;
        ASSERT_TRUE(c.Connect(s.Port()));
        if (i % 3 == 0) c.SendText(std::string("\x00\xff\r\n\r\n", 6));
    }
    std::vector<std::unique_ptr<kit::TcpClient>> hogs;
    for (int i = 0; i < 6; ++i) {
        hogs.push_back(std::make_unique<kit::TcpClient>());
        hogs.back()->Connect(s.Port());
    }
    // The idle hogs leave (timed out, or refused while the table was full).
    for (auto& h : hogs) EXPECT_TRUE(h->WaitClosed(5000));
    // Once a one-shot request is answered, everything queued before it has been dealt with.
    ASSERT_TRUE(kit::WaitUntil([&] {
        kit::TcpClient probe;
        return probe.Connect(s.Port()) && probe.SendText("GET /ONESHOT HTTP/1.0\r\n\r\n") &&
               probe.ReadAll(1000) == "bye";
    }));
    kit::TcpClient slow, fast;
    ASSERT_TRUE(slow.Connect(s.Port(), 4096));
    ASSERT_TRUE(slow.SendText("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(fast.Connect(s.Port()));
    ASSERT_TRUE(fast.SendText("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == 2; }));
    const size_t total = 1 << 20, blockBytes = 16384;
    std::string got;
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        while (got.size() < total) {
            std::string piece = fast.Read(std::min(blockBytes, total - got.size()), 20000);
            if (piece.empty()) break;
            got += piece;
            received = got.size();
        }
    });
    // The sender keeps within what a reader that reads can hold queued, however
    // slowly this machine runs the reader: only the one that never reads falls
    // behind by more.
    for (size_t sent = 0; sent < total; sent += blockBytes) {
        kit::WaitUntil(
            [&] { return sent - received.load() <= TcpCastServer::kQueueLimitBytes / 2; }, 20000);
        std::string p = Pattern(sent, blockBytes);
        s.Broadcast(p.data(), static_cast<int>(blockBytes));
        std::this_thread::sleep_for(1ms);
    }
    reader.join();
    EXPECT_EQ(got.size(), total);
    EXPECT_TRUE(got == Pattern(0, total));
    // The one that never reads was dropped once its queue reached the limit,
    // and its place is free for a real listener.
    EXPECT_TRUE(slow.WaitClosed(5000));
    EXPECT_EQ(s.CountListeners(), 1);
    for (int i = 0; i < s.SlotCount(); ++i)
        EXPECT_LE(s.Connection(i).queuedBytes.load(), TcpCastServer::kQueueLimitBytes + blockBytes);
    s.Shutdown();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("CLOSE by Buf Overflow 127.0.0.1"), std::string::npos);
}

TEST(TcpCastServer, FilesReachSlowReadersWholeAndNonReadersTimeOut) {
    kit::TempHome home;
    const std::string file = home.file("big.bin");
    const std::string content = Pattern(7, 2 << 20);
    ASSERT_TRUE(kit::WriteBytes(file, content));
    TestServer s;
    s.SetIdleTimeout(1000ms);
    ASSERT_TRUE(StartLocal(s, 2));
    // Many times the queue limit, read a little at a time through a small
    // receive buffer: every byte arrives, in order.
    kit::TcpClient slow;
    ASSERT_TRUE(slow.Connect(s.Port(), 4096));
    ASSERT_TRUE(slow.SendText("GET /FILE?" + file + " HTTP/1.0\r\n\r\n"));
    const std::string got = slow.ReadSlowly(16384, 2, 5000);
    EXPECT_EQ(got.size(), content.size() + 5);
    EXPECT_TRUE(got == "file\n" + content);
    EXPECT_TRUE(slow.WaitClosed(1000));
    // One that stops reading is closed after the idle time, its file with it.
    kit::TcpClient stuck;
    ASSERT_TRUE(stuck.Connect(s.Port(), 4096));
    ASSERT_TRUE(stuck.SendText("GET /FILE?" + file + " HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(stuck.Read(5, 5000), "file\n");  // being served
    ASSERT_TRUE(kit::WaitUntil([&] {
        for (int i = 0; i < s.SlotCount(); ++i)
            if (s.Connection(i).socket.load() >= 0) return false;
        return true;
    }));
    EXPECT_LT(stuck.ReadAll(2000).size(), content.size());
}

TEST(TcpCastServer, OutOfDescriptorsANewcomerIsRefusedAtOnce) {
    TestServer s;
    ASSERT_TRUE(StartLocal(s, 2));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 2048);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but one, which the newcomer's socket takes.
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    if (!filler.empty()) {
        close(filler.back());
        filler.pop_back();
    }
    kit::TcpClient newcomer;
    const bool connected = newcomer.Connect(s.Port());
    const bool refused = connected && newcomer.WaitClosed(5000);
    newcomer.Close();
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(refused) << "left waiting while the server had no descriptor for it";
    // With descriptors back, newcomers are served again.
    EXPECT_EQ(kit::AskOnce(s.Port(), "GET /ONESHOT HTTP/1.0\r\n\r\n"), "bye");
}

TEST(TcpCastServer, ACrowdIsSeatedUpToTheLimitAndFreedPlacesAreRefilled) {
    TestServer s;
    constexpr int kPlaces = 40;
    ASSERT_TRUE(StartLocal(s, kPlaces));
    std::vector<std::unique_ptr<kit::TcpClient>> crowd;
    auto join = [&] {
        crowd.push_back(std::make_unique<kit::TcpClient>());
        return crowd.back()->Connect(s.Port()) && crowd.back()->SendText("GET / HTTP/1.0\r\n\r\n");
    };
    for (int i = 0; i < kPlaces; ++i) ASSERT_TRUE(join()) << i;
    ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == kPlaces; }));
    // Places freed in the middle and at the start of the table are taken again.
    for (int i : {0, 7, 8, 23}) crowd[static_cast<size_t>(i)]->Close();
    ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == kPlaces - 4; }));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(join()) << i;
    ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == kPlaces; }));
    // The table is full again: one more is refused and the count holds.
    ASSERT_TRUE(join());
    EXPECT_TRUE(crowd.back()->WaitClosed(5000));
    EXPECT_EQ(s.CountListeners(), kPlaces);
    for (size_t i = 0; i + 1 < crowd.size(); ++i) {
        if (crowd[i]->fd() < 0) continue;
        EXPECT_FALSE(crowd[i]->WaitClosed(50)) << i;
    }
}

TEST(TcpCastServer, SlowRequestsNeitherHoldListenerPlacesNorStayForever) {
    TestServer s;
    s.SetRequestDeadline(1500ms);
    ASSERT_TRUE(StartLocal(s, 4));  // the default table: 4 listeners + 2
    castkit::SlowClients slow(s.Port(), {"127.0.0.1"}, 6, false);
    // While six requests trickle in, real listeners still get every place.
    std::unique_ptr<kit::TcpClient> listeners[4];
    for (int i = 0; i < 4; ++i) {
        listeners[i] = std::make_unique<kit::TcpClient>();
        ASSERT_TRUE(listeners[i]->Connect(s.Port()));
        ASSERT_TRUE(listeners[i]->SendText("GET / HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == i + 1; })) << i;
    }
    // Each trickling request is cut off at its deadline although bytes keep coming.
    EXPECT_TRUE(slow.WaitAllClosed(10000));
    EXPECT_EQ(s.CountListeners(), 4);
    EXPECT_EQ(s.Requests().size(), 4u) << "only the listeners' requests were handled";
}

TEST(TcpCastServer, PendingRequestsAreBoundedPerAddressTheOldestMakingRoom) {
    TestServer s;
    ASSERT_TRUE(StartLocal(s, 2));
    std::vector<std::unique_ptr<kit::TcpClient>> idle;
    auto openSlots = [&] {
        int open = 0;
        for (int i = 0; i < s.SlotCount(); ++i) open += s.Connection(i).socket.load() >= 0;
        return open;
    };
    for (int i = 0; i < TcpCastServer::kMaxPendingPerAddress; ++i) {
        idle.push_back(std::make_unique<kit::TcpClient>());
        ASSERT_TRUE(idle.back()->Connect(s.Port()));
        // One at a time, so the server's order of acceptance is known.
        ASSERT_TRUE(kit::WaitUntil([&] { return openSlots() == i + 1; }));
    }
    // One more from the same address takes the place of the oldest.
    kit::TcpClient extra;
    ASSERT_TRUE(extra.Connect(s.Port()));
    EXPECT_TRUE(idle[0]->WaitClosed(5000));
    for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->WaitClosed(100)) << i;
    EXPECT_FALSE(extra.WaitClosed(100));
    EXPECT_EQ(openSlots(), TcpCastServer::kMaxPendingPerAddress);
    // A newcomer with its request is served at once, the next oldest making room.
    EXPECT_EQ(kit::AskOnce(s.Port(), "GET /ONESHOT HTTP/1.0\r\n\r\n"), "bye");
    EXPECT_TRUE(idle[1]->WaitClosed(5000));
    EXPECT_FALSE(idle[2]->WaitClosed(100));
}

// Slow clients spread over many addresses fill the whole table of pending
// requests, and keep coming back as they are dropped: newcomers from any
// address, theirs included, are still served long before any deadline.
TEST(TcpCastServer, SlowClientsFromManyAddressesDoNotLockOthersOut) {
    kit::TempHome home;
    TestServer s;
    s.OpenLog(home.file("mp3cast.log"));
    s.SetRequestDeadline(std::chrono::minutes(10));
    s.SetIdleTimeout(std::chrono::minutes(10));
    ASSERT_TRUE(StartLocal(s, 4));
    std::vector<std::string> sources;
    for (int host = 2; host <= 9; ++host) sources.push_back("127.0.0." + std::to_string(host));
    castkit::SlowClients slow(s.Port(), sources, 9, true);
    ASSERT_EQ(slow.Count(), 72);
    auto openSlots = [&] {
        int open = 0;
        for (int i = 0; i < s.SlotCount(); ++i) open += s.Connection(i).socket.load() >= 0;
        return open;
    };
    ASSERT_TRUE(kit::WaitUntil([&] {
        return openSlots() == TcpCastServer::kMaxPendingConnections && slow.Closed() >= 8;
    }));
    std::unique_ptr<kit::TcpClient> listeners[4];
    for (int i = 0; i < 4; ++i) {
        listeners[i] = std::make_unique<kit::TcpClient>();
        ASSERT_TRUE(listeners[i]->Connect(s.Port()));
        ASSERT_TRUE(listeners[i]->SendText("GET / HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(kit::WaitUntil([&] { return s.CountListeners() == i + 1; })) << i;
    }
    for (const char* from : {"127.0.0.1", "127.0.0.5", "127.0.0.9", "127.0.0.10"})
        EXPECT_EQ(castkit::AskFrom(from, s.Port(), "GET /ONESHOT HTTP/1.0\r\n\r\n", 5000), "bye")
            << from;
    for (auto& l : listeners) EXPECT_FALSE(l->WaitClosed(50));
    EXPECT_EQ(s.CountListeners(), 4);
    s.Shutdown();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("DROP unfinished request 127.0.0."), std::string::npos);
    EXPECT_EQ(log->find("too many requests"), std::string::npos);
}

}  // namespace
}  // namespace vorn
