// SPDX-License-Identifier: MIT
#include "shell/instance_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace vorn {
namespace {

// The whole text must be a decimal number. from_chars accepts a leading '-' but no '+' or spaces,
// so "12abc" fails because p stops short of end. Overflow fails with result_out_of_range.
bool ParseInt(const std::string& text, long long& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

// Splits at every single space, so "command  111" gives three words, one of them empty, and is
// refused. A trailing space adds no word, and an empty line gives no words at all.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

// Waits until fd is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The remaining time is recomputed every round, so a poll cut short by EINTR never waits
        // past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// Runs in one of two states that persist across calls: collecting a line up to '\n', or copying
// m_pathLeft raw path bytes, which may hold spaces or newlines. Because the state persists, a
// chunk may end anywhere. After the first failure the rest of the data is ignored.
void InstanceRequestParser::Feed(const char* data, size_t size, std::vector<InstanceRequest>& out) {
    size_t i = 0;
    while (i < size && !m_failed) {
        if (m_pathLeft > 0) {
            // Takes what is left of the path or of this chunk, whichever is smaller. For example,
            // a 7-byte path with 3 bytes left in the chunk takes 3, leaving 4 for the next Feed.
            size_t take = std::min(m_pathLeft, size - i);
            m_pending.path.append(data + i, take);
            i += take;
            m_pathLeft -= take;
            if (m_pathLeft == 0) {
                // A path holds no NUL; a trailing one (as C strings are sent) is dropped.
                while (!m_pending.path.empty() && m_pending.path.back() == '\0')
                    m_pending.path.pop_back();
                if (m_pending.path.empty() || m_pending.path.find('\0') != std::string::npos) {
                    m_failed = true;
                    return;
                }
                out.push_back(std::move(m_pending));
                m_pending = {};
            }
            continue;
        }
        char ch = data[i++];
        if (ch == '\n') {
            std::string line;
            // The swap hands over the line and leaves m_line empty for the next one without a
            // copy.
            line.swap(m_line);
            ParseLine(line, out);
        } else if (m_line.size() >= kMaxLine) {
            m_failed = true;
        } else {
            m_line += ch;
        }
    }
}

// Command ids must lie in 1..65535. A path request needs one of the three data codes and a length
// of 1..kMaxPath. It emits nothing yet: it arms m_pending and m_pathLeft, and Feed completes it
// once the bytes arrive.
void InstanceRequestParser::ParseLine(const std::string& line, std::vector<InstanceRequest>& out) {
    std::vector<std::string> w = SplitWords(line);
    long long a = 0, b = 0;
    if (w.size() == 1 && w[0] == "close") {
        out.push_back({InstanceRequest::Kind::Close, 0, {}});
    } else if (w.size() == 1 && w[0] == "show") {
        out.push_back({InstanceRequest::Kind::Show, 0, {}});
    } else if (w.size() == 2 && w[0] == "command" && ParseInt(w[1], a) && a > 0 && a <= 0xFFFF) {
        out.push_back({InstanceRequest::Kind::Command, static_cast<int>(a), {}});
    } else if (w.size() == 3 && w[0] == "path" && ParseInt(w[1], a) && ParseInt(w[2], b) &&
               (a == kCopyDataAdd || a == kCopyDataAddAndPlay || a == kCopyDataClear) && b > 0 &&
               static_cast<unsigned long long>(b) <= kMaxPath) {
        m_pending = {InstanceRequest::Kind::Path, static_cast<int>(a), {}};
        m_pathLeft = static_cast<size_t>(b);
    } else {
        m_failed = true;
    }
}

// The path length counts bytes, and the path follows the header raw with no terminator. The parser
// relies on this pairing. A value outside the named kinds encodes as an empty string.
std::string EncodeInstanceRequest(const InstanceRequest& r) {
    switch (r.kind) {
        case InstanceRequest::Kind::Close:
            return "close\n";
        case InstanceRequest::Kind::Show:
            return "show\n";
        case InstanceRequest::Kind::Command:
            return "command " + std::to_string(r.code) + "\n";
        case InstanceRequest::Kind::Path:
            return "path " + std::to_string(r.code) + " " + std::to_string(r.path.size()) + "\n" +
                   r.path;
    }
    return {};
}

std::string InstanceSocketPath() {
    // stat follows links, so a runtime folder given through a link is accepted.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/qel_vorn";
    std::string folder = "/tmp/vorn-" + std::to_string(getuid());
    // mkdir failing because the folder exists is ignored. lstat then checks the folder, without
    // following links, for being a real directory that we own with no group or other permission
    // bits. For example, mode 0755 & 077 = 055 is refused.
    mkdir(folder.c_str(), 0700);
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077))
        return {};
    return folder + "/qel_vorn";
}

SocketInstanceLink::~SocketInstanceLink() {
    if (m_fd >= 0) close(m_fd);
}

// The path plus its NUL must fit sun_path. On any failure m_fd keeps its old value.
bool SocketInstanceLink::Connect(const std::string& path, int timeoutMs) {
    if (path.empty()) return false;
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The socket is non-blocking so connect cannot hang. EAGAIN or EINPROGRESS then means pending,
    // and the outcome is read from SO_ERROR once the socket becomes writable.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A stale socket file refuses at once; a busy listener may answer later.
        bool ok = errno == EAGAIN || errno == EINPROGRESS;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int err = 0;
        socklen_t len = sizeof err;
        if (!ok || !WaitFor(fd, POLLOUT, deadline) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return false;
        }
    }
    m_fd = fd;
    return true;
}

// The answer is cleared first, so any failure or time-out leaves it empty. Sending and reading
// share one 5 s deadline.
void SocketInstanceLink::Exchange(const InstanceRequest& request) {
    m_answer.clear();
    if (m_fd < 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string bytes = EncodeInstanceRequest(request);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that has closed return EPIPE here instead of raising SIGPIPE.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(m_fd, POLLOUT, deadline)) return;
        } else {
            return;
        }
    }
    for (;;) {
        // Bytes past the first newline stay in m_pending and answer the next request.
        size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            m_answer = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            return;
        }
        // Gives up when more than 256 bytes arrive without a newline, or when the deadline passes.
        if (m_pending.size() > 256 || !WaitFor(m_fd, POLLIN, deadline)) return;
        char buf[256];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        // A recv of 0 means the peer closed, so the answer stays empty.
        if (n > 0)
            m_pending.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return;
    }
}

void SocketInstanceLink::SendClose() { Exchange({InstanceRequest::Kind::Close, 0, {}}); }
void SocketInstanceLink::SendShow() { Exchange({InstanceRequest::Kind::Show, 0, {}}); }
void SocketInstanceLink::SendCommand(int id) { Exchange({InstanceRequest::Kind::Command, id, {}}); }
void SocketInstanceLink::SendPath(int code, const std::string& fullPath) {
    Exchange({InstanceRequest::Kind::Path, code, fullPath});
}

InstanceLock::~InstanceLock() { Release(); }

// Already holding the lock answers true at once. O_NOFOLLOW refuses a link at the lock path.
// LOCK_NB keeps flock from waiting.
bool InstanceLock::TryTake(const std::string& socketPath) {
    if (m_fd >= 0) return true;
    if (socketPath.empty()) return false;
    const std::string path = socketPath + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a failed open sets m_unavailable. A lock held by another process answers false with
    // m_unavailable false, so the caller keeps retrying.
    m_unavailable = fd < 0;
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::Release() {
    if (m_fd < 0) return;
    close(m_fd);  // drops the lock; the file stays for the next start
    m_fd = -1;
}

bool ConnectOrClaimInstance(const std::string& socketPath, InstanceLock& lock,
                            SocketInstanceLink& link, int timeoutMs) {
    if (socketPath.empty()) return false;
    // Each round costs up to 500 ms of connecting plus 20 ms of sleep. Past the deadline the
    // caller runs without the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The lock first: whoever holds it is the instance, so a socket file
        // found then is stale and is never mistaken for a live one.
        if (lock.TryTake(socketPath)) return false;
        if (link.Connect(socketPath, 500)) return true;
        // When the lock file cannot be opened, waiting cannot help, so this process runs at once
        // without the lock.
        if (lock.Unavailable()) return false;
        // The holder is still starting (or ending): try again shortly.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vorn
