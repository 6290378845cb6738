// SPDX-License-Identifier: MIT
#include "broadcast/testing/slow_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::castkit {

namespace {

const std::string kHeader = "GET / HTTP/1.0\r\nX-Slow: ";

// True when the server has closed (or reset) the connection.
bool ServerClosed(int fd) {
    char buf[256];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

}  // namespace

int ConnectFrom(const std::string& source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string AskFrom(const std::string& source, int port, const std::string& request, int ms) {
    int fd = ConnectFrom(source, port);
    if (fd < 0) return {};
    std::string out;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return out;
}

SlowClients::SlowClients(int port, const std::vector<std::string>& sources, int perSource,
                         bool reconnect, std::chrono::milliseconds pace)
    : m_port(port), m_reconnect(reconnect), m_pace(pace) {
    // Round the sources, so each of them soon holds its share.
    for (int k = 0; k < perSource; ++k)
        for (const std::string& source : sources) m_clients.push_back({source, -1, false});
    for (Client& c : m_clients) c.fd = ConnectFrom(c.source, m_port);
    m_thread = std::thread([this] { Run(); });
}

SlowClients::~SlowClients() {
    m_stop.store(true);
    m_thread.join();
    for (Client& c : m_clients)
        if (c.fd >= 0) close(c.fd);
}

bool SlowClients::WaitAllClosed(int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            bool all = true;
            for (const Client& c : m_clients) all = all && c.everClosed;
            if (all) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SlowClients::Run() {
    for (size_t step = 0; !m_stop.load(); ++step) {
        const char byte = step < kHeader.size() ? kHeader[step] : 'a';
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (Client& c : m_clients) {
                if (c.fd >= 0 && ServerClosed(c.fd)) {
                    close(c.fd);
                    c.fd = -1;
                    c.everClosed = true;
                    m_closed.fetch_add(1);
                }
                if (c.fd < 0 && m_reconnect) {
                    // A new connection starts its header over.
                    c.fd = ConnectFrom(c.source, m_port);
                    if (c.fd >= 0) send(c.fd, kHeader.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    continue;
                }
                if (c.fd >= 0) send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        std::this_thread::sleep_for(m_pace);
    }
}

}  // namespace vorn::castkit
