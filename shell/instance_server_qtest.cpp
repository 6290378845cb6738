// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "shell/instance_server.h"
#include "shell/qtest_application.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// Runs the event loop until `done` or 5 s.
void RunUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Leaves a socket file nobody listens on, as a crashed instance does.
void MakeStaleSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

TEST(InstanceServer, HandsOverFilesCommandsAndClose) {
    TestApplication();
    kit::TempHome home;
    std::string path = home.file("qel_vorn");
    MakeStaleSocket(path);
    std::vector<InstanceRequest> got;
    InstanceServer server([&](const InstanceRequest& r) { got.push_back(r); });
    ASSERT_TRUE(server.Listen(path));  // the stale file is replaced

    InstanceServer second([](const InstanceRequest&) {});
    EXPECT_FALSE(second.Listen(path));  // a live instance is never taken over

    std::atomic<bool> done{false};
    std::vector<std::string> answers;
    std::thread client([&] {
        SocketInstanceLink link;
        if (link.Connect(path)) {
            link.SendPath(40003, "/m/a.mp3");
            answers.push_back(link.LastAnswer());
            link.SendPath(40002, "/m/b.mp3");
            answers.push_back(link.LastAnswer());
            link.SendCommand(111);
            answers.push_back(link.LastAnswer());
            link.SendShow();
            answers.push_back(link.LastAnswer());
            link.SendClose();
            answers.push_back(link.LastAnswer());
        }
        done = true;
    });
    RunUntil([&] { return done.load(); });
    client.join();
    EXPECT_EQ(answers, (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok"}));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].code, 40003);
    EXPECT_EQ(got[0].path, "/m/a.mp3");
    EXPECT_EQ(got[1].code, 40002);
    EXPECT_EQ(got[2].kind, InstanceRequest::Kind::Command);
    EXPECT_EQ(got[2].code, 111);
    EXPECT_EQ(got[3].kind, InstanceRequest::Kind::Show);
    EXPECT_EQ(got[4].kind, InstanceRequest::Kind::Close);
}

TEST(InstanceServer, GarbageIsAnsweredAndDropped) {
    TestApplication();
    kit::TempHome home;
    std::string path = home.file("qel_vorn");
    int handled = 0;
    InstanceServer server([&](const InstanceRequest&) { ++handled; });
    ASSERT_TRUE(server.Listen(path));

    std::atomic<bool> done{false};
    std::string reply;
    std::thread client([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            std::string junk = "GET / HTTP/1.0\r\n\r\n" + std::string(5000, '\x01');
            (void)!write(fd, junk.data(), junk.size());
            char buf[64];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        done = true;
    });
    RunUntil([&] { return done.load(); });
    client.join();
    EXPECT_EQ(reply, "error\n");  // answered, then the connection was closed
    EXPECT_EQ(handled, 0);

    // The server still serves well-behaved clients afterwards.
    done = false;
    std::string answer;
    std::thread again([&] {
        SocketInstanceLink link;
        if (link.Connect(path)) link.SendCommand(108);
        answer = link.LastAnswer();
        done = true;
    });
    RunUntil([&] { return done.load(); });
    again.join();
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(handled, 1);
}

// Runs the event loop for `ms`, calling `each` after every pass.
void RunFor(int ms, const std::function<void()>& each) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        each();
    }
}

// Client ends the server has closed (end of file without waiting).
int ClosedByServer(const std::vector<int>& fds) {
    int closed = 0;
    for (int fd : fds) {
        char b;
        if (recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0) ++closed;
    }
    return closed;
}

TEST(InstanceServer, AFloodOfIdleConnectionsIsBoundedAndDropped) {
    TestApplication();
    kit::TempHome home;
    std::string path = home.file("qel_vorn");
    int handled = 0;
    InstanceServer server([&](const InstanceRequest&) { ++handled; });
    server.SetIdleTimeout(1000);
    ASSERT_TRUE(server.Listen(path));

    // 1000 connections that never say anything, as fast as they go.
    std::vector<int> fds;
    std::atomic<bool> done{false};
    std::thread flood([&] {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        for (int i = 0; i < 1000; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                fds.push_back(fd);
            else
                close(fd);
        }
        done = true;
    });
    int most = 0;
    RunUntil([&] {
        most = std::max(most, server.ConnectionCount());
        return done.load();
    });
    flood.join();
    RunFor(300, [&] { most = std::max(most, server.ConnectionCount()); });
    EXPECT_LE(most, InstanceServer::kMaxConnections);
    EXPECT_GT(most, 0);
    // Only the connections being served are still open.
    EXPECT_GE(ClosedByServer(fds), static_cast<int>(fds.size()) - InstanceServer::kMaxConnections);

    // The idle ones go after their idle time, and a real client is served.
    RunUntil([&] { return server.ConnectionCount() == 0; });
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_EQ(ClosedByServer(fds), static_cast<int>(fds.size()));
    for (int fd : fds) close(fd);
    done = false;
    std::string answer;
    std::thread client([&] {
        SocketInstanceLink link;
        if (link.Connect(path)) link.SendCommand(108);
        answer = link.LastAnswer();
        done = true;
    });
    RunUntil([&] { return done.load(); });
    client.join();
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(handled, 1);
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWithItsHolder) {
    kit::TempHome home;
    std::string path = home.file("qel_vorn");
    InstanceLock first, second;
    EXPECT_TRUE(first.TryTake(path));
    EXPECT_FALSE(second.TryTake(path));
    EXPECT_FALSE(second.Unavailable());
    // Nobody listens yet: the loser waits, then runs without the lock.
    SocketInstanceLink link;
    EXPECT_FALSE(ConnectOrClaimInstance(path, second, link, 100));
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_FALSE(ConnectOrClaimInstance(path, second, link, 100));
    EXPECT_TRUE(second.Held());
    EXPECT_FALSE(first.TryTake(path));
    // A folder that cannot hold the lock file does not stall the start.
    InstanceLock none;
    EXPECT_FALSE(ConnectOrClaimInstance(home.file("missing/qel_vorn"), none, link, 60000));
    EXPECT_TRUE(none.Unavailable());
}

}  // namespace
}  // namespace vorn
