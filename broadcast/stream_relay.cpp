// SPDX-License-Identifier: MIT
// The caster's relay to an Icecast server and its stream directory requests.
//
// RelayLogin speaks the current form first and reads the server's answer on
// a socket of its own, which joins the server's table once accepted; a
// server that does not understand it is remembered and spoken to in the old
// form (icecast_relay.h).
//
// Threads: StartRelay hands the first login to the relay thread, which logs
// in again after a close; a direct RelayLogin (tests) runs on its caller.
// OnBeforeClose/OnAfterClose run on the server thread; title updates on
// whichever thread sets the title. m_relayLock guards the login data and the
// relay thread's flags; it is never held while sending or connecting.
// StopRelay cancels a name look-up or connect of a login in progress, so it
// waits for the relay thread only as long as one slice of the answer wait.
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <optional>

#include "broadcast/stream_caster.h"
#include "platform/socket.h"

namespace vorn {

namespace {

constexpr const char* kBuildDate = "20040828";
// Bounds of a current-form login: the connect, then sending the request and
// the server's answer to it.
constexpr int kRelayConnectMs = 5000;
constexpr int kRelayAnswerMs = 3000;

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

}  // namespace

int StreamCaster::LoginCurrentForm(const RelayLoginData& data, const RelayStation& station,
                                   RelayAnswer* answer) {
    *answer = RelayAnswer::Unreachable;
    std::optional<sockaddr_in> addr = ResolveIpv4(data.host, static_cast<uint16_t>(data.port));
    if (!addr) return -1;
    Socket sock(ConnectTcp(*addr, kRelayConnectMs));
    if (!sock.valid()) return -1;
    if (!SendAll(sock.fd(), RelaySourceRequest(data, station, TickCount()), kRelayAnswerMs))
        return -1;
    // The answer's head, read a piece at a time up to its empty line.
    std::string got;
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayAnswerMs);
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // In slices, so a stop of the caster does not wait for a silent server.
        const int ready =
            WaitReadable(sock.fd(), static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (ready < 0) break;
        if (ready == 0) {
            std::lock_guard<std::mutex> g(m_relayLock);
            if (m_relayStop) return -1;
            continue;
        }
        char buf[1024];
        ssize_t n = recv(sock.fd(), buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    *answer = ClassifyRelayAnswer(got, closed);
    if (*answer == RelayAnswer::Refused) {
        // The status line only: what the server says, never what we sent.
        const std::string status = got.substr(0, std::min(got.find_first_of("\r\n"), size_t{80}));
        Log().Write(TimeStamp(time(nullptr)) +
                    " Icecast refused the source: " + EscapeForLog(status) + "\n");
    }
    if (*answer != RelayAnswer::Accepted) return -1;
    return AttachOut(sock.Release(), addr->sin_addr.s_addr);
}

bool StreamCaster::RelayLogin(const std::string& host, int port, const std::string& mount,
                              const std::string& password) {
    // Every look-up and connect of the login (also the old form's) ends when
    // the relay is stopped.
    ConnectCancelScope cancellable(m_relayCancel);
    RelayLoginData data{CutUtf8(host, 63), CutUtf8(mount, 63), CutUtf8(password, 63), port};
    RelayStation station;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        station = RelayStation{m_bitrate, m_name, m_genre, m_url, m_notice1, m_public};
    }
    const std::string server = data.host + ":" + std::to_string(data.port);
    bool oldForm;
    {
        std::lock_guard<std::mutex> g(m_relayLock);
        oldForm = m_oldFormServer == server;
    }
    int index = -1;
    if (!oldForm) {
        RelayAnswer answer;
        index = LoginCurrentForm(data, station, &answer);
        switch (answer) {
            case RelayAnswer::Accepted:
                if (index < 0) return false;  // no place left in the table
                break;
            case RelayAnswer::NotUnderstood: {
                // Spoken to in the old form from now on.
                std::lock_guard<std::mutex> g(m_relayLock);
                m_oldFormServer = server;
                oldForm = true;
                break;
            }
            case RelayAnswer::Silent:
                oldForm = true;  // no telling: the old form this once
                break;
            case RelayAnswer::Refused:
            case RelayAnswer::Unreachable:
                return false;
        }
    }
    if (oldForm) {
        index = ConnectOut(data.host.c_str(), data.port);
        if (index < 0) return false;
    }
    DisableMetadata(index);
    if (oldForm) {
        SendText(index, RelaySourceLine(data));
        SendText(index, RelayHeaderBlock(station, TickCount()));
    }
    if (m_headerLength.load() == 4) Send(index, m_header, 4);
    MarkListener(index);
    {
        std::lock_guard<std::mutex> g(m_relayLock);
        m_relay = data;
        m_relayOldForm = oldForm;
        m_relayActive = true;
        m_relayClosed = false;
        m_relayIndex.store(index);
        if (!m_relayThread.joinable() && !m_relayStop)
            m_relayThread = std::thread([this] { RelayThread(); });
    }
    SendRelayTitle(std::string("vorn") + kBuildDate);
    return true;
}

void StreamCaster::StartRelay(const std::string& host, int port, const std::string& mount,
                              const std::string& password, std::function<void(bool)> told) {
    std::lock_guard<std::mutex> g(m_relayLock);
    if (m_relayThread.joinable() || m_relayStop) return;
    // Under the lock: a login on the new thread sees the thread as running.
    m_relayThread = std::thread([this, host, port, mount, password, told = std::move(told)] {
        const bool ok = IsRunning() && RelayLogin(host, port, mount, password);
        {
            std::lock_guard<std::mutex> stopping(m_relayLock);
            if (m_relayStop) return;  // stopped meanwhile: nothing to tell
        }
        if (told) told(ok);
        if (ok) RelayThread();
    });
}

void StreamCaster::SetRelayBackoff(RelayBackoff backoff) {
    std::lock_guard<std::mutex> g(m_relayLock);
    m_backoff = backoff;
}

void StreamCaster::OnBeforeClose(int index) {
    if (index == m_relayIndex.load() && (Connection(index).flags.load() & kConnOutgoing)) {
        std::lock_guard<std::mutex> g(m_relayLock);
        m_relayClosed = true;
        m_relayIndex.store(-1);
    }
}

int StreamCaster::OnAfterClose(int) {
    m_relayWake.notify_all();
    UpdateDirectory();
    return 0;
}

void StreamCaster::RelayThread() {
    const auto steady = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    int64_t upSince = steady();
    std::unique_lock<std::mutex> lk(m_relayLock);
    while (!m_relayStop) {
        m_relayWake.wait_for(lk, std::chrono::milliseconds(250),
                             [&] { return m_relayStop || m_relayClosed; });
        if (m_relayStop) break;
        // Every way the connection can end counts, also closes that skip the
        // hooks (a full send queue, a full table).
        int index = m_relayIndex.load();
        bool alive = !m_relayClosed && index >= 0 && Connection(index).socket.load() >= 0 &&
                     (Connection(index).flags.load() & kConnOutgoing);
        if (alive) continue;
        // A connection that held for the longest wait starts the waits over.
        if (steady() - upSince >= m_backoff.MaxMs()) m_backoff.Reset();
        int wait = m_backoff.Next();
        if (m_relayWake.wait_for(lk, std::chrono::milliseconds(wait), [&] { return m_relayStop; }))
            break;
        RelayLoginData data = m_relay;
        m_relayClosed = false;
        m_relayIndex.store(-1);
        lk.unlock();
        bool ok = IsRunning() && RelayLogin(data.host, data.port, data.mount, data.password);
        if (ok) UpdateDirectory();
        lk.lock();
        if (ok)
            upSince = steady();
        else
            m_relayClosed = true;  // wait longer, then try again
    }
}

void StreamCaster::StopRelay() {
    {
        std::lock_guard<std::mutex> g(m_relayLock);
        m_relayStop = true;
    }
    m_relayCancel.Cancel();
    m_relayWake.notify_all();
    if (m_relayThread.joinable()) m_relayThread.join();
}

void StreamCaster::SendRelayTitle(const std::string& title) {
    RelayLoginData data;
    bool oldForm;
    {
        std::lock_guard<std::mutex> g(m_relayLock);
        if (!m_relayActive) return;
        data = m_relay;
        oldForm = m_relayOldForm;
    }
    if (oldForm)
        m_oneShot.Post(RelayUpdateUrl(data, title));
    else
        m_oneShot.Post(RelayMetadataUrl(data, title), RelayAuthorization(data));
}

void StreamCaster::SetDirectoryServer(const std::string& host, int port) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_directoryHost = host;
    m_directoryPort = port;
}

void StreamCaster::RegisterWithDirectory(bool ownAddressSet, int serverPort) {
    DirectoryServer server;
    DirectoryStation station;
    std::string notice;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        if (m_directoryHost.empty()) return;
        server = DirectoryServer{m_directoryHost, m_directoryPort};
        station = DirectoryStation{ownAddressSet ? m_ownHost : std::string(),
                                   serverPort,
                                   m_name,
                                   m_genre,
                                   m_castId,
                                   m_url,
                                   GetConnectionCount()};
    }
    m_oneShot.Post(DirectoryNewUrl(server, station));
}

void StreamCaster::UpdateDirectory(int listeners) {
    DirectoryServer server;
    std::string title;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        if (!m_public || m_directoryHost.empty()) return;
        server = DirectoryServer{m_directoryHost, m_directoryPort};
        title = m_title;
    }
    if (listeners < 0) listeners = CountListeners();
    m_oneShot.Post(DirectoryUpdateUrl(server, Port(), title, listeners));
}

}  // namespace vorn
