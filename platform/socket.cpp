// SPDX-License-Identifier: MIT
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace vorn {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int Socket::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Socket::Reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
}

namespace {

thread_local ConnectCanceller* t_canceller = nullptr;

std::optional<sockaddr_in> LookUpIpv4(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<sockaddr_in> result;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in a;
            memcpy(&a, ai->ai_addr, sizeof a);
            a.sin_port = htons(port);
            result = a;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

// A look-up's answer, shared with its thread so that a waiter that gives up
// frees nothing the thread still writes.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<sockaddr_in> result;
};

}  // namespace

void ConnectCanceller::Cancel() {
    std::lock_guard<std::mutex> g(m_lock);
    m_cancelled = true;
    // A blocking connect on another thread fails at once on a shut-down socket.
    if (m_connecting >= 0) shutdown(m_connecting, SHUT_RDWR);
}

void ConnectCanceller::Rearm() {
    std::lock_guard<std::mutex> g(m_lock);
    m_cancelled = false;
}

bool ConnectCanceller::Cancelled() const {
    std::lock_guard<std::mutex> g(m_lock);
    return CancelledLocked();
}

void ConnectCanceller::CancelAt(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard<std::mutex> g(m_lock);
    m_deadline = deadline;
}

bool ConnectCanceller::CancelledLocked() const {
    return m_cancelled || (m_deadline && std::chrono::steady_clock::now() >= *m_deadline);
}

bool ConnectCanceller::Begin(int fd) {
    std::lock_guard<std::mutex> g(m_lock);
    if (CancelledLocked()) return false;
    m_connecting = fd;
    return true;
}

bool ConnectCanceller::End() {
    std::lock_guard<std::mutex> g(m_lock);
    m_connecting = -1;
    return !m_cancelled;
}

ConnectCancelScope::ConnectCancelScope(ConnectCanceller& canceller) : m_previous(t_canceller) {
    t_canceller = &canceller;
}

ConnectCancelScope::~ConnectCancelScope() { t_canceller = m_previous; }

bool ThreadCancelled() { return t_canceller && t_canceller->Cancelled(); }

std::optional<sockaddr_in> ResolveIpv4(const std::string& host, uint16_t port, int timeoutMs) {
    if (host.empty()) return std::nullopt;
    ConnectCanceller* canceller = t_canceller;
    if (canceller && canceller->Cancelled()) {
        errno = ECANCELED;
        return std::nullopt;
    }
    sockaddr_in quad{};
    if (inet_pton(AF_INET, host.c_str(), &quad.sin_addr) == 1) {
        quad.sin_family = AF_INET;
        quad.sin_port = htons(port);
        return quad;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            std::optional<sockaddr_in> found = LookUpIpv4(host, port);
            std::lock_guard<std::mutex> g(lookup->lock);
            lookup->result = found;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return LookUpIpv4(host, port);  // no thread to spare: look up here
    }
    // In slices, so a cancel is seen without the canceller knowing the look-up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lk(lookup->lock);
    while (!lookup->finished) {
        if (std::chrono::steady_clock::now() >= until) {
            errno = ETIMEDOUT;
            return std::nullopt;
        }
        if (canceller && canceller->Cancelled()) {
            errno = ECANCELED;
            return std::nullopt;
        }
        lookup->done.wait_for(lk, std::chrono::milliseconds(20));
    }
    return lookup->result;
}

namespace {

timeval ToTimeval(int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return tv;
}

int WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        return 1;  // ready, or an error/hang-up the next call will report
    }
}

}  // namespace

int ConnectTcp(const sockaddr_in& addr, int timeoutMs, ConnectFunction connectFn) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A blocking connect gives up after the send time-out on Linux, so the
    // caller's own (counting) connect function can be used as it is.
    SetSocketTimeouts(fd, 0, timeoutMs);
    ConnectCanceller* canceller = t_canceller;
    if (canceller && !canceller->Begin(fd)) {
        close(fd);
        errno = ECANCELED;
        return -1;
    }
    int r = connectFn(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EINTR) {
        // The connect goes on in the background: wait for it and take its result.
        int err = 0;
        socklen_t len = sizeof err;
        if (WaitWritable(fd, timeoutMs) > 0 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            r = 0;
        } else {
            errno = err ? err : ETIMEDOUT;
        }
    }
    int saved = errno;
    // A connect that made it just before a cancel is handed back shut down:
    // the caller's next send fails, and its own (counting) close ends it.
    if (canceller && !canceller->End() && r != 0) saved = ECANCELED;
    if (r != 0) {
        close(fd);
        errno = saved == EINPROGRESS ? ETIMEDOUT : saved;
        return -1;
    }
    SetSocketTimeouts(fd, 0, 0);
    return fd;
}

int ListenTcp(const std::string& bindAddress, uint16_t port, int backlog, uint16_t* boundPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (bindAddress.empty() || bindAddress == "0.0.0.0") {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) {
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    if (boundPort) {
        sockaddr_in got{};
        socklen_t len = sizeof got;
        getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len);
        *boundPort = ntohs(got.sin_port);
    }
    return fd;
}

int AcceptTcp(int listenFd, sockaddr_in* peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd;
    do {
        fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && peer) *peer = a;
    return fd;
}

bool SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

bool SetSocketTimeouts(int fd, int recvMs, int sendMs) {
    timeval r = ToTimeval(recvMs), s = ToTimeval(sendMs);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) == 0;
}

int WaitReadable(int fd, int timeoutMs) { return WaitFor(fd, POLLIN, timeoutMs); }
int WaitWritable(int fd, int timeoutMs) { return WaitFor(fd, POLLOUT, timeoutMs); }

ssize_t SendSome(int fd, const void* data, size_t size) {
    ssize_t r;
    do {
        r = send(fd, data, size, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool SendAll(int fd, const void* data, size_t size, int timeoutMs) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t r = SendSome(fd, p, size);
        if (r > 0) {
            p += r;
            size -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitWritable(fd, timeoutMs) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

void ShutdownSocket(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
    if (fd >= 0) close(fd);
}

WakeEvent::WakeEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (m_fd >= 0) close(m_fd);
}

void WakeEvent::Signal() {
    uint64_t one = 1;
    if (m_fd >= 0) (void)!write(m_fd, &one, sizeof one);
}

void WakeEvent::Drain() {
    uint64_t v;
    if (m_fd >= 0) (void)!read(m_fd, &v, sizeof v);
}

}  // namespace vorn
