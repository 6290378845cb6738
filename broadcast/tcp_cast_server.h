// SPDX-License-Identifier: MIT
// The connection engine of the broadcaster: one listening TCP socket, a fixed
// table of connections, one server thread waiting in epoll (woken through an
// eventfd), per-connection send queues fed from the sound thread, and ICY
// metadata points woven into each listener's audio at a fixed interval. It
// knows nothing of HTTP: it collects a request up to its blank line (and a
// POST body up to its Content-Length) and hands it once to HandleRequest.
//
// Sending: Broadcast wraps a block once and queues a reference to it (and to
// the shared metadata block at each point) for every listener; the server
// thread writes each listener's queue with one sendmsg per flush pass. Passes
// come at most every kFlushInterval, sooner when a queue grows past
// kFlushSoonBytes, so many small blocks leave as one write. Each connection
// stays registered with epoll from accept to close; it is also watched for
// writability only while its socket is full.
//
// Threads:
// - the server thread: accepts, reads, handles requests, flushes queues,
//   times out idle connections, closes;
// - the sound thread: Broadcast/Send queue only (each slot's lock, 50 ms at
//   most; the block is dropped for that slot when the lock is not had);
// - the owner's thread: configuration before Start, Start, Shutdown (which
//   joins the server thread), status reads (atomics).
// Locks: each slot's lock (see cast_connection.h); the metadata lock guards
// the metadata block. A slot lock may be held while taking the metadata
// lock, never the other way round.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/cast_connection.h"
#include "broadcast/peer_name_resolver.h"
#include "engine/io/debug_log.h"
#include "platform/socket.h"

namespace vorn {

class TcpCastServer {
public:
    TcpCastServer();
    virtual ~TcpCastServer();
    TcpCastServer(const TcpCastServer&) = delete;
    TcpCastServer& operator=(const TcpCastServer&) = delete;

    // Virtual operations, in this order.
    // Closes every connection and the listening socket and ends the server
    // thread (joined). Safe to call more than once; not from the server thread.
    virtual void Shutdown();
    // True: the connection becomes a listener. False: a one-shot answer has
    // been queued; the connection is closed once it has been sent.
    virtual bool HandleRequest(int index, const char* request, int length);
    virtual void OnBeforeClose(int index);
    virtual int OnAfterClose(int index);

    // Listens on `port` (0: any free port, see Port()) with room for
    // `backlog` listeners (backlog + 2 connections once requests are done).
    // Connections still sending their request, or waiting for a one-shot
    // answer, are bounded apart (kMaxPendingConnections, per address
    // kMaxPendingPerAddress), so they never take a listener's place. When
    // those are full, a newcomer takes the place of the oldest request that
    // is still unfinished (see SlowestPending).
    bool Start(int port, int backlog);
    // An outgoing connection (the relay); its index or -1.
    int ConnectOut(const char* host, int port);
    // Takes `fd`, a socket already connected to IPv4 `address`, as the
    // outgoing connection; its index, or -1 (the socket is closed then).
    int AttachOut(int fd, uint32_t address);
    // One block of encoded audio to every listener.
    void Broadcast(const void* data, int length);
    void Send(int index, const void* data, int length);
    // Sends the rest of the open file `fd` after what is queued, a piece at a
    // time as the socket takes it; the connection owns (and closes) `fd`.
    void SendFile(int index, int fd);
    int CountListeners();
    // The connections of the listener table (backlog + 2).
    int GetConnectionCount() const { return m_maxListeners + 2; }
    // Every slot, pending requests included: Connection(i) for i below it.
    int SlotCount() const { return static_cast<int>(m_slots.size()); }
    int TakeBytesSent() { return m_bytesSent.exchange(0); }
    // Appends to `path` from now on, after a line of 52 '-'.
    void OpenLog(const std::string& path);
    // A copy of `block` (null: no block); every connection's next point carries it.
    void SetMetadata(const uint8_t* block, int length);
    void ResetMetaCounter(int index);
    void EnableMetadata(int index);
    void DisableMetadata(int index);
    void MarkListener(int index);

    // Set before Start.
    void SetMetadataInterval(int bytes) { m_metaInterval = bytes > 0 ? bytes : 8192; }
    int MetadataInterval() const { return m_metaInterval; }
    void SetHighPriority(bool on) { m_highPriority = on; }
    // "0.0.0.0" (all interfaces) unless set; tests use "127.0.0.1".
    void SetBindAddress(const std::string& address) { m_bindAddress = address; }
    // Connections that are not listeners are closed after this long without traffic.
    void SetIdleTimeout(std::chrono::milliseconds t) { m_idleTimeout = t; }
    // A request must be complete this long after its connection was accepted,
    // however slowly its bytes trickle in.
    void SetRequestDeadline(std::chrono::milliseconds t) { m_requestDeadline = t; }

    static constexpr int kMaxPendingConnections = 64;
    static constexpr int kMaxPendingPerAddress = 8;
    // A listener whose send queue reaches this is closed ("CLOSE by Buf Overflow").
    static constexpr size_t kQueueLimitBytes = 0x38000;
    // Queued audio waits this long at most for the next flush pass...
    static constexpr std::chrono::milliseconds kFlushInterval{500};
    // ...or until one listener's queue holds this much.
    static constexpr size_t kFlushSoonBytes = 0x4000;
    // A file being sent is read in pieces of this size, one queued at a time.
    static constexpr size_t kFileChunkBytes = 0x10000;

    int Port() const { return m_port; }
    int MaxListeners() const { return m_maxListeners; }
    int ListenerCount() const { return m_listenerCount.load(); }
    time_t StartTime() const { return m_startTime; }
    bool HasMetadata() const { return m_hasMetadata.load(); }
    bool IsRunning() const { return m_running.load(); }
    DebugLog& Log() { return m_log; }
    // The slot's record; index must be below GetConnectionCount().
    CastConnection& Connection(int index) { return *m_slots[static_cast<size_t>(index)]; }

    // "%Y.%m.%d %H:%M:%S" in local time.
    static std::string TimeStamp(time_t t);

    // Tests: the sendmsg of every queue's write (a socket that blocks); null
    // restores it.
    using SendFn = ssize_t (*)(int fd, const msghdr* msg, int flags);
    static void SetSendForTest(SendFn fn);

protected:
    // Writes a fragment to the on-screen log (when installed) and to the log.
    void Report(const std::string& text, unsigned colour = 0xFFFFFF, bool toLog = true);
    // The one close routine: under the slot lock, closes the socket and frees
    // the slot. The hooks run outside the lock when asked.
    void CloseConnection(int index, bool callHooks);
    // Wakes the server thread for a flush pass.
    void Wake();

private:
    void Run();
    void FlushAll();
    // Writes as much of the queue as the socket takes. Slot lock held.
    // -1: all written; 0: the socket is full; otherwise the errno that ended it.
    int WriteQueue(CastConnection& c, int fd);
    // Adds `size` bytes of `block` from `offset` to the queue, with a
    // metadata point wherever the interval falls. Slot lock held.
    void QueueAudio(CastConnection& c, const CastBlock& block, size_t offset, size_t size);
    // (Re)registers a connection's socket with epoll: readable always,
    // writable only when `wantWrite`.
    void Watch(int index, int fd, bool wantWrite, bool add);
    void AcceptAll();
    // Adds the host names found since the last call to their connections' text.
    void TakePeerNames();
    void ReadFrom(int index);
    void Flush(int index);
    void Dispatch(int index);
    void CheckIdle();
    bool RequestComplete(CastConnection& c);
    // False when one more pending connection from `address` is too many.
    bool RoomForPending(uint32_t address);
    // The request to drop for a newcomer from `address` when there is no
    // room: the oldest unfinished one of that address when it holds its
    // share, else the oldest unfinished one of the address holding most.
    // -1 when every pending connection is an answer being sent.
    int SlowestPending(uint32_t address) const;
    // Sets the listener flag of an open connection and counts it. Takes the slot lock.
    bool BecomeListener(CastConnection& c);

    DebugLog m_log;
    time_t m_startTime = 0;
    std::vector<std::unique_ptr<CastConnection>> m_slots;
    std::atomic<int> m_listenerCount{0};
    std::atomic<int> m_listenerSlots{0};  // open slots flagged as listeners, exact
    std::atomic<int> m_firstFreeHint{0};  // no slot below it is free
    // Accepted connections that may still be pending (server thread); see RoomForPending.
    struct PendingSlot {
        int index;
        uint64_t serial;
    };
    std::vector<PendingSlot> m_pending;
    int m_maxListeners = 0;
    std::atomic<int> m_bytesSent{0};
    int m_port = 0;
    std::string m_bindAddress = "0.0.0.0";
    bool m_highPriority = false;
    TimedMutex m_metaLock;
    CastBlock m_metaBlock;  // null: no block
    std::atomic<bool> m_hasMetadata{false};
    int m_metaInterval = 8192;
    std::chrono::milliseconds m_idleTimeout{10000};
    std::chrono::milliseconds m_requestDeadline{5000};
    int m_listenSocket = -1;
    int m_epoll = -1;
    // Held open so that a refusal can still accept when descriptors run out.
    int m_spareFd = -1;
    WakeEvent m_wake;
    std::atomic<bool> m_flushSoon{false};  // a queue passed kFlushSoonBytes
    PeerNameResolver m_resolver;
    uint64_t m_acceptSerial = 0;  // server thread
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

}  // namespace vorn
