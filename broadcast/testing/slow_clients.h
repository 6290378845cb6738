// SPDX-License-Identifier: MIT
// A test tool: clients that never finish their request. Each opens a
// connection to 127.0.0.1:port from a loopback source address of its own
// choosing (127.0.0.2 and so on are all this host, so a server sees many
// hosts) and sends a request header one byte at a time, without its end.
// With `reconnect`, a client the server closed connects again at once, the
// steady trickle of an attack; without, it stays closed.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::castkit {

// A blocking connection to 127.0.0.1:port from `source` ("127.0.0.N"); -1 on failure.
int ConnectFrom(const std::string& source, int port);
// Sends `request` from `source` and returns what arrives until the peer
// closes, at most `ms` later.
std::string AskFrom(const std::string& source, int port, const std::string& request, int ms);

class SlowClients {
public:
    SlowClients(int port, const std::vector<std::string>& sources, int perSource, bool reconnect,
                std::chrono::milliseconds pace = std::chrono::milliseconds(50));
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    int Count() const { return static_cast<int>(m_clients.size()); }
    // Connections the server has closed so far.
    int Closed() const { return m_closed.load(); }
    // True once every client was closed at least once, within `ms`.
    bool WaitAllClosed(int ms) const;

private:
    struct Client {
        std::string source;
        int fd = -1;
        bool everClosed = false;
    };
    void Run();

    int m_port;
    bool m_reconnect;
    std::chrono::milliseconds m_pace;
    mutable std::mutex m_lock;
    std::vector<Client> m_clients;
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace vorn::castkit
