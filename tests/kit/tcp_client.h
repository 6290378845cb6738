// SPDX-License-Identifier: MIT
// A small blocking TCP client for server tests on 127.0.0.1, every wait
// bounded, and a runner for external programs with a time limit.
#pragma once

#include <string>

namespace vorn::kit {

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // receiveBuffer > 0 shrinks the socket's receive buffer (a slow reader).
    bool Connect(int port, int receiveBuffer = 0);
    bool SendText(const std::string& text);
    // Reads until `bytes` have arrived, the peer closes or `ms` pass.
    std::string Read(size_t bytes, int ms);
    // Reads until the peer closes or `ms` pass.
    std::string ReadAll(int ms);
    // A slow reader: waits `pauseMs` before each read of `piece` bytes at
    // most, until the peer closes or `ms` pass without any byte arriving.
    std::string ReadSlowly(size_t piece, int pauseMs, int ms);
    // True when the peer closed the connection within `ms`.
    bool WaitClosed(int ms);
    void Close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_closed = false;
};

// Connects to 127.0.0.1:port, sends `request` and returns what arrives up
// to the peer's close, at most `ms` later (a one-shot answer).
std::string AskOnce(int port, const std::string& request, int ms = 3000);

struct ProgramResult {
    int status = -1;     // exit status, or -1 when it could not run
    std::string output;  // standard output and error together
};
// Runs `command` through the shell, ended after `seconds`.
ProgramResult RunProgram(const std::string& command, int seconds);
// True when `name` is found on PATH.
bool HaveProgram(const std::string& name);

}  // namespace vorn::kit
