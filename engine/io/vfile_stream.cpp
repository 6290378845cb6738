// SPDX-License-Identifier: MIT
// HTTP streams: the receive thread and the reader's side of the ring.
//
// Threads: the receive thread is the only writer of the ring, the handle's
// reader the only consumer. Both take HttpStreamState::lock around their ring
// operation and signal `changed` afterwards, so a waiting side wakes at once
// instead of polling. Close asks the thread to stop, shuts the socket down
// (which ends a blocked recv) and joins the thread before anything is freed.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "engine/io/http_settings.h"
#include "engine/io/utils.h"
#include "engine/io/vfile_internal.h"
#include "platform/socket.h"

namespace vorn {

namespace {

constexpr int kReceiveChunk = 2048;
// The thread receives only while more than this is free, so one chunk always
// fits and the writer never catches up with the reader.
constexpr int kReceiveHeadroom = 4096;
constexpr auto kPollStep = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

void ReceiveThread(HttpStreamState* s, int sock) {
    char chunk[kReceiveChunk];
    while (s->state.load() == 0) {
        {
            std::unique_lock lk(s->lock);
            if (s->ring.FreeBytes() <= kReceiveHeadroom) {
                s->changed.wait_for(lk, kPollStep);
                continue;
            }
        }
        ssize_t n = CountedRecv(sock, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard lk(s->lock);
            s->ring.Write(chunk, static_cast<int32_t>(n));
        }
        s->changed.notify_all();
    }
    {
        std::lock_guard lk(s->socketLock);
        CountedCloseSocket(s->socket);
        s->socket = -1;
    }
    s->connected = false;
    {
        std::lock_guard lk(s->lock);
        s->state = -1;
    }
    s->changed.notify_all();
}

int TakeLocked(HttpStreamState& s, void* buffer, int bytes) {
    int held = s.ring.BufferedBytes();
    if (held <= 0) return 0;
    int n = std::min(bytes, held);
    s.ring.Read(buffer, n);
    return n;
}

void StreamClose(HttpStreamState& s) {
    int running = 0;
    s.state.compare_exchange_strong(running, 1);
    {
        std::lock_guard lk(s.lock);  // a thread between its check and its wait sees the stop
    }
    s.changed.notify_all();
    {
        std::lock_guard lk(s.socketLock);
        ShutdownSocket(s.socket);
    }
    if (s.receiver.joinable()) s.receiver.join();
    {
        std::lock_guard lk(s.socketLock);
        CountedCloseSocket(s.socket);
        s.socket = -1;
    }
    s.ring.Free();
}

int StreamBuffered(const HttpStreamState& s) { return s.ring.buffer ? s.ring.BufferedBytes() : 0; }

int StreamReadAvailable(VFile* f, void* buffer, int bytes) {
    HttpStreamState& s = *VFileBuilder::Stream(f);
    int n;
    {
        std::lock_guard lk(s.lock);
        n = bytes > 0 ? TakeLocked(s, buffer, bytes) : 0;
        if (n == 0) return s.state.load() != 0 ? -1 : 0;
    }
    s.changed.notify_all();  // room for the receive thread again
    return n;
}

int StreamRead(VFile* f, void* buffer, int bytes) {
    HttpStreamState& s = *VFileBuilder::Stream(f);
    if (bytes <= 0) return 0;
    char* dst = static_cast<char*>(buffer);
    int delivered = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().readMs);
    for (;;) {
        int r = StreamReadAvailable(f, dst, bytes - delivered);
        if (r > 0) {
            delivered += r;
            if (dst) dst += r;
            if (delivered == bytes) return delivered;
            continue;
        }
        if (r < 0) return delivered > 0 ? delivered : -1;  // ended and empty
        auto now = Clock::now();
        // A cancelled read answers as one that timed out: never as the end.
        if (now >= deadline || ThreadCancelled()) return delivered;
        std::unique_lock lk(s.lock);
        if (s.ring.BufferedBytes() == 0 && s.state.load() == 0) {
            s.changed.wait_for(lk, std::min<Clock::duration>(kPollStep, deadline - now));
        }
    }
}

// Hands out the `taken` bytes just read into the spare buffer as one line:
// its line end dropped, cut at a NUL or at `size` - 1 bytes.
int HandOutLine(HttpStreamState& s, int32_t taken, char* buffer, int size) {
    s.changed.notify_all();
    char* line = reinterpret_cast<char*>(s.ring.spare);
    int length = taken;
    if (length >= 1 && line[length - 1] == '\n') --length;
    if (length >= 1 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    int copy = static_cast<int>(strnlen(line, static_cast<size_t>(std::min(length, size - 1))));
    memcpy(buffer, line, static_cast<size_t>(copy));
    buffer[copy] = '\0';
    return 1;
}

int StreamReadLine(VFile* f, char* buffer, int size) {
    HttpStreamState& s = *VFileBuilder::Stream(f);
    int32_t lineFeed = 0;
    {
        std::lock_guard lk(s.lock);
        if (!s.ring.buffer || !s.ring.FindByte('\n', &lineFeed)) return 0;
        s.ring.Read(s.ring.spare, lineFeed + 1);
    }
    return HandOutLine(s, lineFeed + 1, buffer, size);
}

int StreamWaitBuffered(VFile* f, int bytes) {
    HttpStreamState& s = *VFileBuilder::Stream(f);
    // The thread stops receiving with kReceiveHeadroom bytes free, so more
    // than that can never be waited for.
    const int target = std::min(bytes, s.ring.size - kReceiveHeadroom);
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().waitBufferedMs);
    std::unique_lock lk(s.lock);
    while (s.ring.BufferedBytes() < target && s.state.load() == 0) {
        const auto now = Clock::now();
        if (now >= deadline || ThreadCancelled()) break;
        s.changed.wait_for(lk, std::min<Clock::duration>(kPollStep, deadline - now));
    }
    return 0;
}

constexpr StreamOps kStreamOps = {StreamRead,         StreamReadAvailable, StreamReadLine,
                                  StreamWaitBuffered, StreamBuffered,      StreamClose};

}  // namespace

VFile* VFileBuilder::NewStream(int socket, const std::string& url) {
    auto* f = new VFile();
    f->m_kind = VFileKind::HttpStream;
    f->m_name = url;
    f->m_stream = std::make_unique<HttpStreamState>();
    HttpStreamState* s = f->m_stream.get();
    s->ops = &kStreamOps;
    s->socket = socket;
    s->connected = true;
    if (!s->ring.Allocate(kStreamRingBytes, true)) {
        CountedCloseSocket(socket);
        s->socket = -1;
        delete f;
        return nullptr;
    }
    try {
        s->receiver = std::thread(ReceiveThread, s, socket);
    } catch (const std::system_error&) {
        CountedCloseSocket(socket);
        s->socket = -1;
        delete f;
        return nullptr;
    }
    return f;
}

}  // namespace vorn
