// SPDX-License-Identifier: MIT
#include "tests/kit/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vorn::kit {

TcpClient::~TcpClient() { Close(); }

bool TcpClient::Connect(int port, int receiveBuffer) {
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    if (receiveBuffer > 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_closed = false;
    return connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool TcpClient::SendText(const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = send(m_fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string TcpClient::Read(size_t bytes, int ms) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (out.size() < bytes && !m_closed) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) break;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        size_t want = bytes - out.size() < sizeof buf ? bytes - out.size() : sizeof buf;
        ssize_t n = recv(m_fd, buf, want, 0);
        if (n <= 0) {
            m_closed = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string TcpClient::ReadAll(int ms) { return Read(~size_t{0} >> 1, ms); }

std::string TcpClient::ReadSlowly(size_t piece, int pauseMs, int ms) {
    std::string out;
    while (!m_closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        std::string part = Read(piece, ms);
        if (part.empty()) break;
        out += part;
    }
    return out;
}

bool TcpClient::WaitClosed(int ms) {
    ReadAll(ms);
    return m_closed;
}

void TcpClient::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

std::string AskOnce(int port, const std::string& request, int ms) {
    TcpClient c;
    if (!c.Connect(port) || !c.SendText(request)) return {};
    return c.ReadAll(ms);
}

ProgramResult RunProgram(const std::string& command, int seconds) {
    ProgramResult r;
    std::string line = "timeout -k 2 " + std::to_string(seconds) + " sh -c '" + command + "' 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool HaveProgram(const std::string& name) {
    return RunProgram("command -v " + name + " >/dev/null", 5).status == 0;
}

}  // namespace vorn::kit
