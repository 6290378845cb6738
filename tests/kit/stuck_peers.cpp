// SPDX-License-Identifier: MIT
#include "tests/kit/stuck_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace vorn::kit {

SilentServer::SilentServer() {
    uint16_t port = 0;
    m_listen = ListenTcp("127.0.0.1", 0, 16, &port);
    m_port = port;
    if (m_listen < 0) return;  // port 0: the test sees nothing listens
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            if (WaitReadable(m_listen, 20) <= 0) continue;
            const int fd = AcceptTcp(m_listen);
            if (fd < 0) continue;
            m_conns.push_back(fd);
            m_accepted.fetch_add(1);
        }
    });
}

SilentServer::~SilentServer() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_conns) CloseSocket(fd);
    if (m_listen >= 0) CloseSocket(m_listen);
}

HangingPort::HangingPort(int wanted) {
    uint16_t port = 0;
    m_listen = ListenTcp("127.0.0.1", static_cast<uint16_t>(wanted), 0, &port);
    if (m_listen < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects complete until the accept queue is full; the first that does
    // not complete within a moment shows the port hangs.
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        m_fillers.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
        if (errno != EINPROGRESS) return;
        if (WaitWritable(fd, 200) == 0) {
            m_port = port;
            return;
        }
    }
}

HangingPort::~HangingPort() {
    for (int fd : m_fillers) CloseSocket(fd);
    CloseSocket(m_listen);
}

}  // namespace vorn::kit
