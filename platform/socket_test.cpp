// SPDX-License-Identifier: MIT
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/kit/stuck_peers.h"

namespace vorn {
namespace {

TEST(Socket, ConnectSendAcceptAndShutdownWakesBlockedRecv) {
    uint16_t port = 0;
    Socket listener(ListenTcp("127.0.0.1", 0, 4, &port));
    ASSERT_TRUE(listener.valid());
    ASSERT_NE(port, 0);

    auto addr = ResolveIpv4("127.0.0.1", port);
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(addr->sin_port), port);

    Socket client(ConnectTcp(*addr, 2000));
    ASSERT_TRUE(client.valid());
    ASSERT_EQ(WaitReadable(listener.fd(), 2000), 1);
    sockaddr_in peer{};
    Socket server(AcceptTcp(listener.fd(), &peer));
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    ASSERT_TRUE(SendAll(client.fd(), std::string("hello"), 1000));
    ASSERT_EQ(WaitReadable(server.fd(), 2000), 1);
    char buf[16] = {};
    EXPECT_EQ(recv(server.fd(), buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");

    // A thread blocked in recv on the client comes back once the socket is shut down.
    std::atomic<ssize_t> got{-2};
    std::thread reader([&] {
        char b[4];
        got = recv(client.fd(), b, sizeof b, 0);
    });
    ShutdownSocket(client.fd());
    reader.join();
    EXPECT_EQ(got.load(), 0);
}

TEST(Socket, RefusedConnectAndBadNamesFail) {
    uint16_t port = 0;
    int fd = ListenTcp("127.0.0.1", 0, 1, &port);
    ASSERT_GE(fd, 0);
    close(fd);  // nothing listens there any more
    auto addr = ResolveIpv4("127.0.0.1", port);
    ASSERT_TRUE(addr);
    EXPECT_EQ(ConnectTcp(*addr, 1000), -1);
    EXPECT_FALSE(ResolveIpv4("", 80));
    EXPECT_EQ(ListenTcp("not an address", 0, 1), -1);
}

TEST(Socket, WakeEventSignalsUntilDrained) {
    WakeEvent ev;
    ASSERT_TRUE(ev.valid());
    EXPECT_EQ(WaitReadable(ev.fd(), 0), 0);
    ev.Signal();
    ev.Signal();
    EXPECT_EQ(WaitReadable(ev.fd(), 0), 1);
    ev.Drain();
    EXPECT_EQ(WaitReadable(ev.fd(), 0), 0);
}

// A connect stuck on a port that never answers ends as soon as another
// thread cancels it, and the canceller stays in force for later connects
// and look-ups on any thread until rearmed.
TEST(Socket, ACancelEndsAConnectInProgressAndLaterOnes) {
    kit::HangingPort hanging;
    if (hanging.port() == 0) GTEST_SKIP() << "the accept queue could not be filled";
    const auto addr = ResolveIpv4("127.0.0.1", static_cast<uint16_t>(hanging.port()));
    ASSERT_TRUE(addr);
    ConnectCanceller canceller;
    std::atomic<int> result{-2}, error{0};
    std::atomic<bool> done{false};
    std::thread connecting([&] {
        ConnectCancelScope scope(canceller);
        result = ConnectTcp(*addr, 60000);
        error = errno;
        done = true;
    });
    // The connect is under way (or about to be): a cancel must end it either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    canceller.Cancel();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done.load()) << "the connect waited on after the cancel";
    connecting.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(error.load(), ECANCELED);

    uint16_t port = 0;
    Socket listener(ListenTcp("127.0.0.1", 0, 4, &port));
    ASSERT_TRUE(listener.valid());
    const auto open = ResolveIpv4("127.0.0.1", port);
    ASSERT_TRUE(open);
    {
        ConnectCancelScope scope(canceller);
        for (const char* host : {"localhost", "127.0.0.1"}) {
            errno = 0;
            EXPECT_FALSE(ResolveIpv4(host, port)) << host;
            EXPECT_EQ(errno, ECANCELED) << host;
        }
        EXPECT_EQ(ConnectTcp(*open, 1000), -1);
        EXPECT_EQ(errno, ECANCELED);
        canceller.Rearm();
        Socket ok(ConnectTcp(*open, 1000));
        EXPECT_TRUE(ok.valid());
        EXPECT_TRUE(ResolveIpv4("localhost", port));
    }
    // Outside the scope the canceller has no say.
    canceller.Cancel();
    Socket plain(ConnectTcp(*open, 1000));
    EXPECT_TRUE(plain.valid());
}

}  // namespace
}  // namespace vorn
