// SPDX-License-Identifier: MIT
// Listener load for bench/cast_vs_icecast.sh: opens COUNT connections to
// 127.0.0.1:PORT (each from its own loopback source address, 127.0.1.1
// onwards, connecting at a steady pace), asks each for PATH with ICY metadata, reads and discards
// until SECONDS after it began connecting, then reports the rate every
// listener received over its own connected time (ICY headers and metadata
// included).
//
//   cast_bench_listeners PORT PATH COUNT SECONDS [UNANSWERED]
//
// UNANSWERED (0: no bound): at most this many newcomers wait for their
// answer at once; more arrive only as earlier ones are answered.
//
// The last line, "held N", counts the listeners that stayed connected and
// received at least 90% of the 128 kbit/s they should have had. Exit status
// 0 when that is every listener; 1 otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Listener {
    int fd = -1;
    uint64_t bytes = 0;
    bool closedEarly = false;
    bool connecting = true;
    std::chrono::steady_clock::time_point since{};  // the request went out
};

// The source address of listener `i`: 127.0.1.1 onwards, 250 to a /24,
// so a crowd looks like many hosts and not one host opening thousands of
// connections (servers bound what one address may have pending).
in_addr_t SourceAddress(int i) {
    const auto net = static_cast<uint32_t>(1 + i / 250);
    const auto host = static_cast<uint32_t>(1 + i % 250);
    return htonl((127u << 24) | ((net >> 8) << 16) | ((net & 0xFF) << 8) | host);
}

// A non-blocking connect under way (or done) from listener `i`'s source
// address; -1 on failure.
int StartConnect(int port, int i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = SourceAddress(i);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: cast_bench_listeners PORT PATH COUNT SECONDS [UNANSWERED]\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const std::string path = argv[2];
    const int count = std::clamp(atoi(argv[3]), 1, 20000);
    const int seconds = std::clamp(atoi(argv[4]), 1, 3600);
    const int unansweredMax = argc == 6 && atoi(argv[5]) > 0 ? atoi(argv[5]) : count + 1;
    if (port <= 0 || port > 65535 || path.empty() || path[0] != '/') {
        fprintf(stderr, "cast_bench_listeners: bad port or path\n");
        return 2;
    }
    const std::string request =
        "GET " + path +
        " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: vorn-bench-listener\r\n"
        "Icy-MetaData: 1\r\n\r\n";

    // The listening period includes the connecting: a server that accepts
    // slowly leaves its late listeners less time, not more.
    // One descriptor per listener.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return 2;
    std::vector<Listener> listeners(static_cast<size_t>(count));
    // Listeners arrive one every 10 ms (200 in 2 s), as a crowd does, rather
    // than as a flood that only measures the accept queue's length; a big
    // crowd arrives faster, all within the first quarter of the period.
    const auto kArrival = std::min<std::chrono::microseconds>(
        std::chrono::milliseconds(10), std::chrono::microseconds(seconds * 1000000LL / 4 / count));
    // Newcomers not yet answered can be kept below what a server holds
    // pending (connects and requests under way), so that a busy machine
    // delaying the server's answers slows the arrivals instead of turning
    // them away.
    int connected = 0, failed = 0, launched = 0, unanswered = 0;
    auto launch = [&](int i) {
        int fd = StartConnect(port, i);
        if (fd < 0) {
            ++failed;
            return;
        }
        ++unanswered;
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        listeners[static_cast<size_t>(i)].fd = fd;
    };
    auto drop = [&](Listener& l, bool early) {
        if (l.bytes == 0) --unanswered;
        l.closedEarly = early;
        epoll_ctl(ep, EPOLL_CTL_DEL, l.fd, nullptr);
        close(l.fd);
        l.fd = -1;
    };

    std::vector<char> sink(1 << 16);
    std::vector<epoll_event> events(256);
    for (;;) {
        auto now = Clock::now();
        if (now >= end) break;
        while (launched < count && unanswered < unansweredMax && now >= start + launched * kArrival)
            launch(launched++);
        auto until = launched < count ? std::min(end, start + launched * kArrival) : end;
        int wait = static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) +
                   1;
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), wait);
        if (n < 0 && errno != EINTR) break;
        for (int k = 0; k < n; ++k) {
            Listener& l = listeners[events[static_cast<size_t>(k)].data.u32];
            if (l.fd < 0) continue;
            if (l.connecting) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0 || send(l.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                                    static_cast<ssize_t>(request.size())) {
                    ++failed;
                    drop(l, false);
                    continue;
                }
                l.connecting = false;
                l.since = Clock::now();
                ++connected;
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u32 = events[static_cast<size_t>(k)].data.u32;
                epoll_ctl(ep, EPOLL_CTL_MOD, l.fd, &ev);
                continue;
            }
            for (;;) {
                ssize_t got = recv(l.fd, sink.data(), sink.size(), 0);
                if (got > 0) {
                    if (l.bytes == 0) --unanswered;
                    l.bytes += static_cast<uint64_t>(got);
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                drop(l, true);
                break;
            }
        }
    }
    const auto stop = Clock::now();
    const double elapsed = std::chrono::duration<double>(stop - start).count();

    failed += count - launched;  // the period ended before their turn
    // Rates per listener over its own connected time, in kbit/s.
    uint64_t total = 0;
    double sum = 0, least = 1e30;
    int alive = 0, closedEarly = 0, held = 0;
    for (const Listener& l : listeners) {
        if (l.fd >= 0 && !l.connecting) ++alive;
        if (l.fd >= 0) close(l.fd);
        if (l.closedEarly) ++closedEarly;
        total += l.bytes;
        double span = (l.fd >= 0 && !l.connecting) || l.closedEarly
                          ? std::chrono::duration<double>(stop - l.since).count()
                          : 0.0;
        double rate = span > 0.5 ? static_cast<double>(l.bytes) * 8 / 1000 / span : 0.0;
        sum += rate;
        least = std::min(least, rate);
        if (l.fd >= 0 && !l.connecting && rate >= 0.9 * 128) ++held;
    }
    close(ep);
    printf("listeners %d connected %d failed %d alive %d closed-early %d over %.1f s\n", count,
           connected, failed, alive, closedEarly, elapsed);
    printf("received: total %.1f MB, per listener avg %.1f kbit/s, least %.1f kbit/s\n",
           static_cast<double>(total) / 1e6, sum / count, least);
    printf("held %d\n", held);
    return held == count ? 0 : 1;
}
