// SPDX-License-Identifier: MIT
// A small TCP layer over POSIX sockets: IPv4 name resolution, connects with a
// time-out, listening and accepting, sends that never raise SIGPIPE, waits on
// readiness, and a wake-up event for poll loops.
//
// Descriptors are plain ints (-1 for none) so that callers can count or poll
// them themselves; `Socket` is an owning wrapper for those that want RAII.
// Every function may be called from any thread; the only state they keep is
// the calling thread's ConnectCancelScope.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vorn {

// Owns one descriptor and closes it on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { Reset(); }
    Socket(Socket&& other) noexcept : m_fd(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the descriptor (if any) and takes `fd`.
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A signature compatible with ::connect, so callers can pass a counting wrapper.
using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);

// Lets one thread end the look-ups and connects another thread makes for an
// owner that is closing (a reconnect worker, a relay login). While a
// ConnectCancelScope for it is alive on a thread, ResolveIpv4 and ConnectTcp
// there fail at once (errno ECANCELED) after Cancel: a connect in progress is
// ended by shutting its socket down, a look-up is left to its own thread.
// Cancel stays in force until Rearm.
class ConnectCanceller {
public:
    void Cancel();
    void Rearm();
    bool Cancelled() const;
    // Counts as cancelled from `deadline` on: a bound on all the owner's
    // look-ups, connects and reads together (a connect under way runs to its
    // own time-out).
    void CancelAt(std::chrono::steady_clock::time_point deadline);

private:
    friend int ConnectTcp(const sockaddr_in&, int, ConnectFunction);
    // The socket being connected, shut down by a Cancel meanwhile; false
    // when already cancelled.
    bool Begin(int fd);
    // False when cancelled while connecting.
    bool End();

    bool CancelledLocked() const;

    mutable std::mutex m_lock;  // a leaf: held only around shutdown()
    int m_connecting = -1;
    bool m_cancelled = false;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

// Puts `canceller` in force on the calling thread until the scope ends (the
// one in force before comes back then).
class ConnectCancelScope {
public:
    explicit ConnectCancelScope(ConnectCanceller& canceller);
    ~ConnectCancelScope();
    ConnectCancelScope(const ConnectCancelScope&) = delete;
    ConnectCancelScope& operator=(const ConnectCancelScope&) = delete;

private:
    ConnectCanceller* m_previous;
};

// True when the canceller in force on the calling thread was cancelled:
// readers of a connected stream check it between their waits, so the owner's
// cancel also ends a read that is waiting for bytes.
bool ThreadCancelled();

// First IPv4 address of `host` (a name or a dotted quad) with `port`. A name
// is looked up on a thread of its own, waited for at most `timeoutMs` (or
// until the thread's canceller cancels); a look-up given up on ends by itself.
constexpr int kLookupTimeoutMs = 10000;
std::optional<sockaddr_in> ResolveIpv4(const std::string& host, uint16_t port,
                                       int timeoutMs = kLookupTimeoutMs);

// Opens a TCP socket (close-on-exec, blocking) and connects it to `addr`
// within `timeoutMs` milliseconds through `connectFn`. Returns the connected
// descriptor, or -1 (errno tells why; ETIMEDOUT/EINPROGRESS on time-out,
// ECANCELED when the thread's canceller ended it).
int ConnectTcp(const sockaddr_in& addr, int timeoutMs, ConnectFunction connectFn = ::connect);

// Binds a listening TCP socket (non-blocking, SO_REUSEADDR, close-on-exec) to
// `bindAddress` ("" or "0.0.0.0" for every interface) and `port` (0 picks a
// free one). *boundPort receives the port actually bound. -1 on failure.
int ListenTcp(const std::string& bindAddress, uint16_t port, int backlog,
              uint16_t* boundPort = nullptr);

// Accepts one pending connection of a listening socket; the new descriptor is
// non-blocking and close-on-exec. -1 when none is pending or on error.
int AcceptTcp(int listenFd, sockaddr_in* peer = nullptr);

bool SetNonBlocking(int fd, bool on);
// Receive and send time-outs of a blocking socket (0 = none).
bool SetSocketTimeouts(int fd, int recvMs, int sendMs);

// Waits until `fd` is readable (or writable). 1 ready, 0 time-out, -1 error.
// A negative time-out waits for ever.
int WaitReadable(int fd, int timeoutMs);
int WaitWritable(int fd, int timeoutMs);

// One send without SIGPIPE. Returns what send returns.
ssize_t SendSome(int fd, const void* data, size_t size);
// Sends everything, waiting up to `timeoutMs` for room each time the socket is
// full (works on blocking and non-blocking sockets). True when all was sent.
bool SendAll(int fd, const void* data, size_t size, int timeoutMs);
inline bool SendAll(int fd, const std::string& text, int timeoutMs) {
    return SendAll(fd, text.data(), text.size(), timeoutMs);
}

// Ends both directions, which wakes a thread blocked in recv on `fd` (it gets
// 0). The descriptor stays open; close it after that thread has let go.
void ShutdownSocket(int fd);
// close() that ignores -1.
void CloseSocket(int fd);

// An eventfd a poll loop watches next to its sockets: Signal from any thread
// makes fd() readable until Drain.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void Signal();
    void Drain();

private:
    int m_fd = -1;
};

}  // namespace vorn
