// SPDX-License-Identifier: MIT
#include "broadcast/tcp_cast_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "broadcast/cast_request.h"
#include "engine/host.h"
#include "platform/socket.h"

namespace vorn {

namespace {

constexpr int kSendBufferBytes = 0x8000;
constexpr int kStoredRequestMax = kRequestBytes - 1;
// epoll tags: the slot index in the low half, the descriptor in the high half
// (a slot closed and reused within one batch of events no longer matches).
constexpr uint32_t kWakeTag = 0xFFFFFFFF;
constexpr uint32_t kListenTag = 0xFFFFFFFE;
constexpr int kMaxIovecs = 64;

uint64_t EpollTag(int fd, uint32_t index) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(fd)) << 32) | index;
}

// The one zero byte of a metadata point that carries no text.
const CastBlock& ZeroBlock() {
    static const CastBlock zero = std::make_shared<const std::vector<uint8_t>>(1, uint8_t{0});
    return zero;
}

// "a.b.c.d" of the peer; its host name is looked up apart (PeerNameResolver).
std::string PeerTextOf(int fd, sockaddr_in* peer) {
    socklen_t len = sizeof *peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(peer), &len) != 0 ||
        peer->sin_family != AF_INET)
        return {};
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer->sin_addr, addr, sizeof addr);
    return addr;
}

void AppendQueue(CastConnection& c, const CastBlock& block, size_t offset, size_t length) {
    if (length == 0) return;
    // Compact before growing so the storage keeps its size in the steady state.
    if (c.queueHead > 0 && c.queueHead == c.queue.size()) {
        c.queue.clear();
        c.queueHead = 0;
    } else if (c.queueHead > 0 && c.queue.size() == c.queue.capacity()) {
        c.queue.erase(c.queue.begin(), c.queue.begin() + static_cast<ptrdiff_t>(c.queueHead));
        c.queueHead = 0;
    }
    c.queue.push_back({block, static_cast<uint32_t>(offset), static_cast<uint32_t>(length)});
    c.queuedBytes.store(c.queuedBytes.load(std::memory_order_relaxed) + length);
}

void ClearQueue(CastConnection& c) {
    c.queue.clear();
    c.queueHead = 0;
    c.queuedBytes.store(0);
}

// Drops what is queued and the file being sent, if any.
void DropOutput(CastConnection& c) {
    ClearQueue(c);
    if (c.fileFd >= 0) {
        close(c.fileFd);
        c.fileFd = -1;
    }
}

// Queues the next piece of the file being sent. At its end, or on a read
// error (0 or the errno), the file is closed and nothing is queued.
int QueueFileChunk(CastConnection& c) {
    auto chunk = std::make_shared<std::vector<uint8_t>>(TcpCastServer::kFileChunkBytes);
    ssize_t n;
    do {
        n = read(c.fileFd, chunk->data(), chunk->size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        chunk->resize(static_cast<size_t>(n));
        AppendQueue(c, chunk, 0, static_cast<size_t>(n));
        return -1;
    }
    const int error = n < 0 ? errno : 0;
    close(c.fileFd);
    c.fileFd = -1;
    return error;
}

// Raises the soft limit of open descriptors to `wanted` (at most the hard
// limit; never lowers it): a table of thousands of listeners needs one each.
void RaiseFileLimit(rlim_t wanted) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY ||
        files.rlim_cur >= wanted)
        return;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
}

int OpenSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

CastBlock CopyBlock(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::make_shared<const std::vector<uint8_t>>(p, p + length);
}

}  // namespace

TcpCastServer::TcpCastServer() : m_log() {
    // The log starts at the debugger channel until OpenLog points it at a file.
    m_log.Open("", true);
}

TcpCastServer::~TcpCastServer() {
    TcpCastServer::Shutdown();
    m_log.Close();
}

std::string TcpCastServer::TimeStamp(time_t t) {
    struct tm tmv {};
    localtime_r(&t, &tmv);
    char buf[32];
    strftime(buf, sizeof buf, "%Y.%m.%d %H:%M:%S", &tmv);
    return buf;
}

void TcpCastServer::Report(const std::string& text, unsigned colour, bool toLog) {
    TheHost().ConsolePrint(text, colour);
    if (toLog) m_log.Write(text);
}

void TcpCastServer::OpenLog(const std::string& path) {
    m_log.Open(path.c_str(), true);
    m_log.Write("\n----------------------------------------------------\n");
}

bool TcpCastServer::HandleRequest(int, const char*, int) { return true; }
void TcpCastServer::OnBeforeClose(int) {}
int TcpCastServer::OnAfterClose(int) { return 0; }

bool TcpCastServer::Start(int port, int backlog) {
    if (m_running.load()) return false;
    if (backlog < 0) backlog = 0;
    m_port = port & 0xFFFF;
    m_maxListeners = backlog;
    m_slots.clear();
    for (int i = 0; i < backlog + 2 + kMaxPendingConnections; ++i)
        m_slots.push_back(std::make_unique<CastConnection>());
    // One descriptor per slot, and room for the rest of the program.
    RaiseFileLimit(static_cast<rlim_t>(m_slots.size()) + 256);
    if (m_spareFd < 0) m_spareFd = OpenSpare();

    if (!m_wake.valid()) {
        m_log.Write("failed eventfd()\n");
        return false;
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        m_log.Write("failed epoll_create()\n");
        return false;
    }
    // The kernel's accept queue is kept roomier than the listener count: the
    // slots enforce the limit, and a short queue would stall bursts of
    // connections in SYN retries for seconds.
    uint16_t bound = 0;
    int fd = ListenTcp(m_bindAddress, static_cast<uint16_t>(m_port), backlog > 64 ? backlog : 64,
                       &bound);
    if (fd < 0) {
        m_log.Write("failed bind()\n");
        CloseSocket(m_epoll);
        m_epoll = -1;
        return false;
    }
    m_port = bound;
    m_listenSocket = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = EpollTag(m_wake.fd(), kWakeTag);
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake.fd(), &ev);
    ev.data.u64 = EpollTag(fd, kListenTag);
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    m_listenerCount.store(0);
    m_listenerSlots.store(0);
    m_firstFreeHint.store(0);
    m_pending.clear();
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    m_startTime = time(nullptr);
    m_log.Write(TimeStamp(m_startTime) + " START port:" + std::to_string(m_port) +
                " [vorn SHOUTcast streaming]\n");
    return true;
}

void TcpCastServer::Shutdown() {
    bool wasRunning = m_running.exchange(false);
    if (m_thread.joinable()) {
        Wake();
        if (m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        else
            m_thread.detach();
    }
    for (size_t i = 0; i < m_slots.size(); ++i) CloseConnection(static_cast<int>(i), false);
    if (m_listenSocket >= 0) {
        ShutdownSocket(m_listenSocket);
        CloseSocket(m_listenSocket);
        m_listenSocket = -1;
    }
    if (m_epoll >= 0) {
        CloseSocket(m_epoll);
        m_epoll = -1;
    }
    if (m_spareFd >= 0) {
        close(m_spareFd);
        m_spareFd = -1;
    }
    m_wake.Drain();
    m_resolver.Stop();
    if (wasRunning) m_log.Write(TimeStamp(time(nullptr)) + " SHUTDOWN\n");
}

void TcpCastServer::Wake() { m_wake.Signal(); }

void TcpCastServer::CloseConnection(int index, bool callHooks) {
    if (index < 0 || static_cast<size_t>(index) >= m_slots.size()) return;
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    if (c.socket.load() < 0) return;
    if (callHooks) OnBeforeClose(index);
    bool wasListener = false;
    {
        std::lock_guard<TimedMutex> g(c.lock);
        int fd = c.socket.load();
        if (fd < 0) return;
        wasListener = (c.flags.load() & kConnListener) != 0;
        // Closing the descriptor also ends its epoll registration.
        ShutdownSocket(fd);
        CloseSocket(fd);
        c.socket.store(-1);
        c.waitingWrite.store(false);
        c.flags.store(kConnAccepted);
        c.metaWanted.store(false);
        c.metaCounter = 0;
        DropOutput(c);
        c.requestLength = 0;
        c.requestHandled = false;
        c.bodyWanted = 0;
    }
    if (wasListener) {
        m_listenerSlots.fetch_sub(1);
        if (m_listenerCount.load() > 0) m_listenerCount.fetch_sub(1);
    }
    // The lowest free slot can only have moved down to this one.
    int hint = m_firstFreeHint.load();
    while (index < hint && !m_firstFreeHint.compare_exchange_weak(hint, index)) {
    }
    if (callHooks) OnAfterClose(index);
}

void TcpCastServer::Run() {
    if (m_highPriority) {
        // Best effort: a higher priority needs privileges the player may lack.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
    }
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kIdleCheck{50};
    std::vector<epoll_event> events(256);
    auto lastFlush = Clock::now() - kFlushInterval;
    auto lastIdleCheck = Clock::now();
    bool flushDue = false;  // something was queued since the last pass
    while (m_running.load()) {
        int timeout = 200;
        if (flushDue) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                lastFlush + kFlushInterval - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
        if (!m_running.load()) break;
        if (n < 0 && errno != EINTR) break;
        for (int k = 0; k < n; ++k) {
            const uint64_t tag = events[static_cast<size_t>(k)].data.u64;
            const uint32_t what = events[static_cast<size_t>(k)].events;
            const auto index = static_cast<uint32_t>(tag);
            const int fd = static_cast<int>(tag >> 32);
            if (index == kWakeTag) {
                m_wake.Drain();
                flushDue = true;
                continue;
            }
            if (index == kListenTag) {
                AcceptAll();
                continue;
            }
            if (index >= m_slots.size()) continue;
            CastConnection& c = *m_slots[index];
            // The slot may have been closed (and even reused) earlier in this batch.
            if (c.socket.load() != fd) continue;
            if (what & EPOLLOUT) Flush(static_cast<int>(index));
            if (c.socket.load() != fd) continue;
            if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadFrom(static_cast<int>(index));
        }
        auto now = Clock::now();
        if (flushDue && (m_flushSoon.exchange(false) || now - lastFlush >= kFlushInterval)) {
            flushDue = false;
            lastFlush = now;
            FlushAll();
        }
        if (now - lastIdleCheck >= kIdleCheck) {
            lastIdleCheck = now;
            TakePeerNames();
            CheckIdle();
        }
    }
}

void TcpCastServer::FlushAll() {
    int flushed = 0;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i]->queuedBytes.load() == 0) continue;
        Flush(static_cast<int>(i));
        // A pass over thousands of listeners takes a while: newcomers are
        // taken in between, so they do not pile up as pending requests.
        if (++flushed % 256 == 0) AcceptAll();
    }
}

void TcpCastServer::Watch(int index, int fd, bool wantWrite, bool add) {
    if (m_epoll < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
    ev.data.u64 = EpollTag(fd, static_cast<uint32_t>(index));
    epoll_ctl(m_epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

void TcpCastServer::AcceptAll() {
    for (;;) {
        int fd = AcceptTcp(m_listenSocket);
        if (fd < 0) {
            if ((errno != EMFILE && errno != ENFILE) || m_spareFd < 0) return;
            // Out of descriptors: the spare one makes room to take the
            // newcomer off the queue and close it, so it is refused at once
            // instead of waiting unanswered while the listening socket keeps
            // waking the loop.
            close(m_spareFd);
            int refused = AcceptTcp(m_listenSocket);
            if (refused >= 0) CloseSocket(refused);
            m_spareFd = OpenSpare();
            m_log.Write(TimeStamp(time(nullptr)) + " Accept Error (no descriptors)\n");
            if (refused < 0) return;
            continue;
        }
        sockaddr_in peerAddress{};
        std::string peer = PeerTextOf(fd, &peerAddress);
        const uint32_t address = peerAddress.sin_addr.s_addr;
        if (!RoomForPending(address)) {
            // In a burst the requests of the address's pending connections
            // have often arrived meanwhile: serve them before refusing.
            for (size_t k = 0; k < m_pending.size(); ++k) {
                const int i = m_pending[k].index;
                const CastConnection& p = *m_slots[static_cast<size_t>(i)];
                if (p.socket.load() >= 0 && p.serial == m_pending[k].serial && !p.requestHandled &&
                    p.peerAddress == address && !(p.flags.load() & (kConnListener | kConnOutgoing)))
                    ReadFrom(i);
            }
        }
        if (!RoomForPending(address)) {
            // Clients that never finish their request would otherwise keep
            // every newcomer out until their deadline, and come back.
            if (const int victim = SlowestPending(address); victim >= 0) {
                m_log.Write(TimeStamp(time(nullptr)) + " DROP unfinished request " +
                            m_slots[static_cast<size_t>(victim)]->peerText + "\n");
                CloseConnection(victim, false);
            }
        }
        if (!RoomForPending(address)) {
            CloseSocket(fd);
            m_log.Write(TimeStamp(time(nullptr)) + " Accept Error (too many requests) " + peer +
                        "\n");
            continue;
        }
        int slot = -1;
        // Slots below the hint are taken: a crowd of thousands is seated
        // without scanning the whole table for each newcomer.
        for (size_t i = static_cast<size_t>(m_firstFreeHint.load()); i < m_slots.size(); ++i) {
            CastConnection& c = *m_slots[i];
            if (c.socket.load() >= 0) continue;
            std::lock_guard<TimedMutex> g(c.lock);
            if (c.socket.load() >= 0) continue;
            c.flags.store(kConnAccepted);
            c.metaWanted.store(false);
            c.metaChanged.store(true);
            c.metaCounter = 0;
            c.requestLength = 0;
            c.requestHandled = false;
            c.bodyWanted = 0;
            DropOutput(c);
            c.peerAddress = address;
            c.peerText = peer;
            c.userAgent.clear();
            c.path.clear();
            c.connectTime = time(nullptr);
            c.lastActivity = std::chrono::steady_clock::now();
            c.acceptedAt = c.lastActivity;
            c.serial = ++m_acceptSerial;
            c.socket.store(fd);
            slot = static_cast<int>(i);
            m_pending.push_back({slot, c.serial});
            break;
        }
        if (slot >= 0) {
            // A close below the new slot meanwhile lowered the hint: keep it.
            int hint = m_firstFreeHint.load();
            while (hint == slot && !m_firstFreeHint.compare_exchange_weak(hint, slot + 1)) {
            }
        }
        if (slot < 0) {
            // Full table: the outgoing relay connection goes too, and the newcomer is refused.
            for (size_t i = 0; i < m_slots.size(); ++i) {
                CastConnection& c = *m_slots[i];
                if (c.socket.load() >= 0 && !(c.flags.load() & kConnAccepted)) {
                    CloseConnection(static_cast<int>(i), false);
                }
            }
            CloseSocket(fd);
            m_log.Write(TimeStamp(time(nullptr)) + " Accept Error " + peer + "\n");
            continue;
        }
        int sndbuf = kSendBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        Watch(slot, fd, false, true);
        if (!peer.empty())
            m_resolver.Ask(slot, m_slots[static_cast<size_t>(slot)]->serial, peerAddress);
        // A client that sent its request with the connect is served now, so
        // a burst of arrivals does not count as requests left pending.
        ReadFrom(slot);
    }
}

void TcpCastServer::TakePeerNames() {
    for (PeerNameResolver::Answer& a : m_resolver.Take()) {
        if (a.slot < 0 || static_cast<size_t>(a.slot) >= m_slots.size()) continue;
        CastConnection& c = *m_slots[static_cast<size_t>(a.slot)];
        if (c.socket.load() < 0 || c.serial != a.serial) continue;  // gone meanwhile
        c.peerText = (c.peerText + " (" + a.name + ")").substr(0, 127);
    }
}

bool TcpCastServer::RoomForPending(uint32_t address) {
    // Every connection is accepted as pending; the ones closed, reused or
    // become listeners since are dropped here, so the count stays exact
    // without a pass over all the listeners.
    int fromPeer = 0;
    std::erase_if(m_pending, [&](const PendingSlot& p) {
        const CastConnection& s = *m_slots[static_cast<size_t>(p.index)];
        if (s.socket.load() < 0 || s.serial != p.serial ||
            (s.flags.load() & (kConnListener | kConnOutgoing)))
            return true;
        if (s.peerAddress == address) ++fromPeer;
        return false;
    });
    return static_cast<int>(m_pending.size()) < kMaxPendingConnections &&
           fromPeer < kMaxPendingPerAddress;
}

int TcpCastServer::SlowestPending(uint32_t address) const {
    // m_pending is in the order of acceptance: the first match is the oldest.
    // Answers being sent are never dropped; only requests still coming in.
    auto unfinished = [&](const PendingSlot& p) {
        const CastConnection& s = *m_slots[static_cast<size_t>(p.index)];
        return s.socket.load() >= 0 && s.serial == p.serial && !s.requestHandled;
    };
    auto oldestFrom = [&](uint32_t from) {
        for (const PendingSlot& p : m_pending)
            if (unfinished(p) && m_slots[static_cast<size_t>(p.index)]->peerAddress == from)
                return p.index;
        return -1;
    };
    std::unordered_map<uint32_t, int> held;
    for (const PendingSlot& p : m_pending)
        ++held[m_slots[static_cast<size_t>(p.index)]->peerAddress];
    // The newcomer's address at its share makes room among its own.
    if (held[address] >= kMaxPendingPerAddress) return oldestFrom(address);
    // A full table makes room at the address that holds most.
    int victim = -1, most = 0;
    for (const PendingSlot& p : m_pending) {
        if (!unfinished(p)) continue;
        const int count = held[m_slots[static_cast<size_t>(p.index)]->peerAddress];
        if (count > most) {
            most = count;
            victim = p.index;
        }
    }
    return victim;
}

bool TcpCastServer::RequestComplete(CastConnection& c) {
    if (c.requestLength >= kStoredRequestMax) return true;
    const char* end = static_cast<const char*>(
        memmem(c.request, static_cast<size_t>(c.requestLength), "\r\n\r\n", 4));
    if (!end) return false;
    size_t headerBytes = static_cast<size_t>(end - c.request) + 4;
    // A form post is handled once its body has arrived (as much as fits).
    if (strncmp(c.request, "POST", 4) == 0) {
        size_t contentLength = 0;
        const char* p = c.request;
        while (p < end) {
            const char* eol =
                static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!eol) eol = end;
            if (strncasecmp(p, "Content-Length:", 15) == 0) {
                unsigned long v = strtoul(p + 15, nullptr, 10);
                contentLength = v > kRequestBytes ? kRequestBytes : v;
            }
            p = eol + 1;
        }
        size_t have = static_cast<size_t>(c.requestLength) - headerBytes;
        if (have < contentLength) return false;
    }
    return true;
}

void TcpCastServer::ReadFrom(int index) {
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    int fd = c.socket.load();
    if (fd < 0) return;
    if (c.requestHandled) {
        // Listeners and answered clients have nothing more to say: drain and
        // watch for the close.
        char sink[1024];
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (c.flags.load() & kConnListener) {
                std::string line = TimeStamp(time(nullptr));
                char buf[400];
                snprintf(buf, sizeof buf, "CLOSE %s (%dm)[%d]\n", c.peerText.c_str(),
                         static_cast<int>((time(nullptr) - c.connectTime) / 60), index);
                m_log.Write(line + " ");
                Report(buf, 0xFFFFFF, true);
            }
            CloseConnection(index, true);
        }
        return;
    }
    int room = kStoredRequestMax - c.requestLength;
    ssize_t n = recv(fd, c.request + c.requestLength, static_cast<size_t>(room), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        CloseConnection(index, true);
        return;
    }
    if (n < 0) return;
    c.requestLength += static_cast<int>(n);
    c.request[c.requestLength] = '\0';
    c.lastActivity = std::chrono::steady_clock::now();
    if (RequestComplete(c)) Dispatch(index);
}

void TcpCastServer::Dispatch(int index) {
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    c.requestHandled = true;
    m_log.Write(TimeStamp(time(nullptr)) + " ");
    bool listener = HandleRequest(index, c.request, c.requestLength);
    if (c.socket.load() < 0) return;
    if (listener) {
        const int count = m_listenerSlots.load();
        if (count < m_maxListeners && BecomeListener(c)) {
            m_listenerCount.store(count + 1);
            Report("CONNECT ");
        } else {
            Report("LIMIT OVER ");
            std::string peer = c.peerText;
            CloseConnection(index, false);
            Report(peer, 0xFFC0C0, false);
            Report("\n", 0xFFFFFF, false);
            m_log.Write(peer + " [" + std::to_string(index) + "]\n");
            return;
        }
    } else {
        c.flags.fetch_or(kConnCloseWhenSent);
        Report(" ");
    }
    Report(c.peerText, 0xFFC0C0, false);
    Report("\n", 0xFFFFFF, false);
    m_log.Write(c.peerText + " [" + std::to_string(index) + "]\n");
    // The answer (a listener's stream header) leaves now, not at the next pass.
    Flush(index);
}

namespace {
std::atomic<TcpCastServer::SendFn> s_sendForTest{nullptr};
}  // namespace

void TcpCastServer::SetSendForTest(SendFn fn) { s_sendForTest.store(fn); }

int TcpCastServer::WriteQueue(CastConnection& c, int fd) {
    while (c.queueHead < c.queue.size()) {
        iovec iov[kMaxIovecs];
        int count = 0;
        size_t offered = 0;
        for (size_t k = c.queueHead; k < c.queue.size() && count < kMaxIovecs; ++k, ++count) {
            const CastSegment& seg = c.queue[k];
            iov[count].iov_base = const_cast<uint8_t*>(seg.block->data() + seg.offset);
            iov[count].iov_len = seg.size;
            offered += seg.size;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        const SendFn send = s_sendForTest.load();
        ssize_t n = send ? send(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT)
                         : sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        c.lastActivity = std::chrono::steady_clock::now();
        size_t sent = static_cast<size_t>(n);
        c.queuedBytes.store(c.queuedBytes.load() - sent);
        while (sent > 0) {
            CastSegment& seg = c.queue[c.queueHead];
            if (sent < seg.size) {
                seg.offset += static_cast<uint32_t>(sent);
                seg.size -= static_cast<uint32_t>(sent);
                break;
            }
            sent -= seg.size;
            seg.block.reset();
            ++c.queueHead;
        }
        if (static_cast<size_t>(n) < offered) return 0;
    }
    ClearQueue(c);
    return -1;
}

void TcpCastServer::Flush(int index) {
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    bool closeNow = false;
    bool overflow = false;
    {
        TimedLock<TimedMutex> lk(c.lock, 50);
        if (!lk) return;
        int fd = c.socket.load();
        if (fd < 0) return;
        int result = WriteQueue(c, fd);
        while (result == -1 && c.fileFd >= 0) {
            if (int error = QueueFileChunk(c); error != -1) {
                if (error != 0)
                    m_log.Write(TimeStamp(time(nullptr)) + " FILE READ ERROR " + strerror(error) +
                                " " + c.peerText + "\n");
                break;
            }
            result = WriteQueue(c, fd);
        }
        const bool full = result >= 0;
        // A listener that stopped reading: its queue no longer takes new
        // blocks, so it would only hold a slot. A one-shot answer is queued
        // whole and goes at the reader's pace (the idle time-out ends a
        // reader that stops).
        if (full && c.queuedBytes.load() >= kQueueLimitBytes &&
            !(c.flags.load() & kConnCloseWhenSent)) {
            overflow = true;
        } else if (result > 0) {
            char buf[32];
            snprintf(buf, sizeof buf, "{err%08X}", static_cast<unsigned>(result));
            m_log.Write(buf);
        }
        if (full != c.waitingWrite.load()) {
            c.waitingWrite.store(full);
            Watch(index, fd, full, false);
        }
        if (!overflow && (c.flags.load() & kConnCloseWhenSent) && c.queuedBytes.load() == 0 &&
            c.fileFd < 0) {
            closeNow = true;
            // Read what the client still sent, so the close does not reset the
            // connection before it has read the answer.
            char sink[1024];
            for (int k = 0; k < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++k) {
            }
        }
    }
    if (overflow) {
        m_log.Write(TimeStamp(time(nullptr)) + " CLOSE by Buf Overflow " + c.peerText + "\n");
        CloseConnection(index, false);
    } else if (closeNow) {
        CloseConnection(index, false);
    }
}

void TcpCastServer::CheckIdle() {
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        CastConnection& c = *m_slots[i];
        if (c.socket.load() < 0 || (c.flags.load() & (kConnListener | kConnOutgoing))) continue;
        const bool late = !c.requestHandled && now - c.acceptedAt >= m_requestDeadline;
        if (!late && now - c.lastActivity < m_idleTimeout) continue;
        m_log.Write(TimeStamp(time(nullptr)) + " TIMEOUT " + c.peerText + "\n");
        CloseConnection(static_cast<int>(i), false);
    }
}

void TcpCastServer::QueueAudio(CastConnection& c, const CastBlock& block, size_t offset,
                               size_t size) {
    const int length = static_cast<int>(size);
    const int interval = m_metaInterval;
    if (!(m_hasMetadata.load() && c.metaWanted.load() && c.metaCounter + length >= interval)) {
        AppendQueue(c, block, offset, size);
        c.metaCounter += length;
        return;
    }
    int pos = 0;
    while (pos < length) {
        int piece = interval - c.metaCounter;
        if (piece > length - pos) piece = length - pos;
        AppendQueue(c, block, offset + static_cast<size_t>(pos), static_cast<size_t>(piece));
        pos += piece;
        c.metaCounter += piece;
        if (c.metaCounter < interval) continue;
        bool appended = false;
        if (c.metaChanged.load()) {
            TimedLock<TimedMutex> ml(m_metaLock, 50);
            if (ml && m_metaBlock) {
                AppendQueue(c, m_metaBlock, 0, m_metaBlock->size());
                c.metaChanged.store(false);
                appended = true;
            }
        }
        if (!appended) AppendQueue(c, ZeroBlock(), 0, 1);
        c.metaCounter -= interval;
    }
}

void TcpCastServer::Send(int index, const void* data, int length) {
    if (index < 0 || static_cast<size_t>(index) >= m_slots.size() || !data || length <= 0) return;
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    if (c.socket.load() < 0 || c.queuedBytes.load() >= kQueueLimitBytes) return;
    CastBlock block = CopyBlock(data, static_cast<size_t>(length));
    {
        TimedLock<TimedMutex> lk(c.lock, 50);
        if (!lk || c.socket.load() < 0) return;
        QueueAudio(c, block, 0, block->size());
    }
    m_bytesSent.fetch_add(length);
    // A single connection's bytes (an answer, a header) do not wait for the pass.
    m_flushSoon.store(true);
    Wake();
}

void TcpCastServer::SendFile(int index, int fd) {
    if (fd < 0) return;
    if (index < 0 || static_cast<size_t>(index) >= m_slots.size()) {
        close(fd);
        return;
    }
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    {
        std::lock_guard<TimedMutex> g(c.lock);
        if (c.socket.load() < 0 || c.fileFd >= 0) {
            close(fd);
            return;
        }
        c.fileFd = fd;
    }
    m_flushSoon.store(true);
    Wake();
}

void TcpCastServer::Broadcast(const void* data, int length) {
    if (!data || length <= 0) return;
    int count = 0;
    bool soon = false;
    CastBlock block;  // made at the first listener, then shared by all
    for (size_t i = 0; i < m_slots.size(); ++i) {
        CastConnection& c = *m_slots[i];
        if (c.socket.load() < 0 || !(c.flags.load() & kConnListener)) continue;
        ++count;
        if (c.queuedBytes.load() >= kQueueLimitBytes) {
            soon = true;  // the pass closes it once its socket still takes nothing
            continue;
        }
        TimedLock<TimedMutex> lk(c.lock, 50);
        if (!lk || c.socket.load() < 0) continue;
        if (!block) block = CopyBlock(data, static_cast<size_t>(length));
        QueueAudio(c, block, 0, block->size());
        m_bytesSent.fetch_add(length);
        // At stream rates a queue reaches this only after seconds; a faster
        // feed is written here at once, as the server thread may be late.
        if (c.queuedBytes.load() >= kFlushSoonBytes && !c.waitingWrite.load() &&
            WriteQueue(c, c.socket.load()) >= 0)
            soon = true;
    }
    m_listenerCount.store(count);
    if (!block && !soon) return;
    if (soon) m_flushSoon.store(true);
    Wake();
}

int TcpCastServer::CountListeners() {
    int count = 0;
    for (auto& s : m_slots) {
        if (s->socket.load() >= 0 && (s->flags.load() & kConnListener)) ++count;
    }
    m_listenerCount.store(count);
    return count;
}

void TcpCastServer::SetMetadata(const uint8_t* block, int length) {
    TimedLock<TimedMutex> ml(m_metaLock, 50);
    if (!ml) return;
    m_metaBlock = block && length > 0 ? CopyBlock(block, static_cast<size_t>(length)) : nullptr;
    m_hasMetadata.store(m_metaBlock != nullptr);
    for (auto& s : m_slots) s->metaChanged.store(true);
}

void TcpCastServer::ResetMetaCounter(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_slots.size()) return;
    CastConnection& c = *m_slots[static_cast<size_t>(index)];
    std::lock_guard<TimedMutex> g(c.lock);
    c.metaCounter = 0;
}

void TcpCastServer::EnableMetadata(int index) {
    if (index >= 0 && static_cast<size_t>(index) < m_slots.size())
        m_slots[static_cast<size_t>(index)]->metaWanted.store(true);
}

void TcpCastServer::DisableMetadata(int index) {
    if (index >= 0 && static_cast<size_t>(index) < m_slots.size())
        m_slots[static_cast<size_t>(index)]->metaWanted.store(false);
}

void TcpCastServer::MarkListener(int index) {
    if (index >= 0 && static_cast<size_t>(index) < m_slots.size())
        BecomeListener(*m_slots[static_cast<size_t>(index)]);
}

bool TcpCastServer::BecomeListener(CastConnection& c) {
    std::lock_guard<TimedMutex> g(c.lock);
    if (c.socket.load() < 0) return false;
    if (!(c.flags.fetch_or(kConnListener) & kConnListener)) m_listenerSlots.fetch_add(1);
    return true;
}

int TcpCastServer::ConnectOut(const char* host, int port) {
    if (!host || !m_running.load()) return -1;
    bool free = false;
    for (const auto& slot : m_slots) free = free || slot->socket.load() < 0;
    if (!free) return -1;
    std::optional<sockaddr_in> addr = ResolveIpv4(host, static_cast<uint16_t>(port & 0xFFFF));
    if (!addr) return -1;
    // A connect with a time-out instead of an unbounded blocking one.
    int fd = ConnectTcp(*addr, 5000);
    if (fd < 0) return -1;
    return AttachOut(fd, addr->sin_addr.s_addr);
}

int TcpCastServer::AttachOut(int fd, uint32_t address) {
    if (fd < 0) return -1;
    if (!m_running.load() || !SetNonBlocking(fd, true)) {
        CloseSocket(fd);
        return -1;
    }
    for (size_t i = 0; i < m_slots.size(); ++i) {
        CastConnection& c = *m_slots[i];
        if (c.socket.load() >= 0) continue;
        std::lock_guard<TimedMutex> g(c.lock);
        if (c.socket.load() >= 0) continue;  // taken by an accept meanwhile
        c.flags.store(kConnOutgoing);
        DropOutput(c);
        c.peerText.clear();
        c.peerAddress = address;
        c.metaCounter = 0;
        c.requestHandled = true;
        c.connectTime = time(nullptr);
        c.lastActivity = std::chrono::steady_clock::now();
        c.socket.store(fd);
        Watch(static_cast<int>(i), fd, false, true);
        m_log.Write(TimeStamp(time(nullptr)) + "  Connect IceCast Server\n");
        m_listenerCount.fetch_add(1);
        Wake();
        return static_cast<int>(i);
    }
    CloseSocket(fd);
    return -1;
}

}  // namespace vorn
