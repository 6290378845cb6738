// SPDX-License-Identifier: MIT
// Loopback peers that never get anywhere, for tests of what a caller does
// while the network keeps it waiting. Both stop with their destructor.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace vorn::kit {

// Accepts every connection on 127.0.0.1 and never sends a byte; connections
// stay open until the server ends.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }

private:
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_conns;
    std::thread m_thread;
};

// A loopback port whose connects hang: it listens but never accepts, and
// its accept queue is full, so a further SYN is dropped and a connect waits
// until its own time-out. `port` 0 picks a free one; port() is 0 when the
// port cannot be had or its queue not filled.
class HangingPort {
public:
    explicit HangingPort(int port = 0);
    ~HangingPort();
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

}  // namespace vorn::kit
