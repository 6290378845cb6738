// SPDX-License-Identifier: MIT
// Pieces shared by the files of the virtual file layer; not for readers.
//
// Locks: HttpStreamState::lock guards the ring's contents as a whole (the
// receive thread appends under it, ReadAvailable takes out under it) and the
// condition `changed`, signalled after every append, every take and at the end
// of the stream. socketLock guards the socket descriptor between the receive
// thread (which closes it when the peer is done) and Close (which shuts it
// down to wake a blocked recv). The two are never held together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/io/ring_buffer.h"
#include "engine/io/vfile.h"

namespace vorn {

// Ring size of a stream, also the size of its spare (line) buffer.
constexpr int32_t kStreamRingBytes = 0x40000;
// Largest member extracted for a reader that names no limit of its own (the
// largest limit of a format); readers of whole files pass theirs.
constexpr uint64_t kMaxMemberBytes = 256u << 20;

// A stream's side of the handle's operations. The handle's own code
// (vfile_handle.cpp) sits below the streams and reaches them only through the
// table their maker (VFileBuilder::NewStream, vfile_stream.cpp) installs.
struct StreamOps {
    int (*read)(VFile* f, void* buffer, int bytes);
    int (*readAvailable)(VFile* f, void* buffer, int bytes);
    int (*readLine)(VFile* f, char* buffer, int size);
    int (*waitBuffered)(VFile* f, int bytes);
    int (*buffered)(const HttpStreamState& s);
    // Stops the receive thread and frees the ring.
    void (*close)(HttpStreamState& s);
};

struct HttpStreamState {
    const StreamOps* ops = nullptr;
    // 0 running, 1 stop asked by the reader, -1 receive thread ended.
    std::atomic<int> state{0};
    std::mutex socketLock;
    int socket = -1;  // guarded by socketLock; -1 once closed
    std::atomic<bool> connected{false};
    int64_t contentLength = -1;  // announced Content-Length, -1 unknown
    RingBuffer ring;
    std::mutex lock;
    std::condition_variable changed;
    std::thread receiver;
};

// True when the `length` bytes at `base` of fd have CRC-32 `expected`. A
// stored member is checked whole before it is served, at every size: a member
// that fails only at its last read would play all but its end and pass as
// complete.
bool WindowMatchesCrc(int fd, int64_t base, int64_t length, uint32_t expected);

// Creates handles; with the handle's own code (vfile_handle.cpp, vfile.cpp) the
// only code that touches VFile's fields.
struct VFileBuilder {
    static VFile* NewLocal(int fd);
    // A window of fd.
    static VFile* NewWindow(int fd, int64_t base, int64_t length);
    static VFile* NewExtracted(int fd);
    // A stream over a connected socket with its ring allocated and its receive
    // thread running; null (socket closed) when the thread cannot start.
    static VFile* NewStream(int socket, const std::string& url);
    static HttpStreamState* Stream(VFile* f) { return f ? f->m_stream.get() : nullptr; }
    static int Descriptor(VFile* f) { return f ? f->m_fd : -1; }
};

// Writes a member into a new temporary file that has no name (platform/files.h
// OpenUnnamedTempFile: a killed process leaves nothing) and turns it into an
// ExtractedMember handle, which reads it through the descriptor that wrote it.
class TempFileWriter {
public:
    TempFileWriter();
    ~TempFileWriter();
    TempFileWriter(const TempFileWriter&) = delete;
    TempFileWriter& operator=(const TempFileWriter&) = delete;
    bool ok() const { return m_fd >= 0; }
    bool Write(const void* data, size_t size);
    uint64_t written() const { return m_written; }
    // Hands the file to a handle reading it from its start; null on failure.
    VFile* Finish();

private:
    int m_fd = -1;
    uint64_t m_written = 0;
};

// Member names: equal without regard to ASCII case, '\' and '/' alike.
bool MemberNameEquals(const char* a, size_t aLen, const std::string& b);

// Container openers; all return null on failure and leave nothing behind. A
// member larger than `maxBytes` (as declared, or as it turns out while it is
// extracted) is refused.
VFile* OpenZipMember(const std::string& archive, const std::string& member, uint64_t maxBytes);
VFile* OpenRarMember(const std::string& archive, const std::string& member, uint64_t maxBytes);
VFile* OpenMetMember(const std::string& metPath, const std::string& member);

// The status line and headers of a stream opened without waiting: Body when
// they ended with status 200 or 302 (Content-Length recorded), Redirect with the
// raw "Location" value, Failed on another status, garbage, an early end or
// after `headerMs` milliseconds (http_client.cpp).
enum class ResponseHead { Body, Redirect, Failed };
ResponseHead ReadResponseHead(VFile* f, int headerMs, std::string* location);

// VFile::OpenHttp without its fallback (http_client.cpp): a path that names no
// URL at all is left to the opener above, which opens it as a file (null with
// *isPath set); other schemes fail.
VFile* RequestHttp(const std::string& url, bool wait, const char* extraHeaders, bool* isPath);

}  // namespace vorn
