// SPDX-License-Identifier: MIT
// The handle itself: its builders, the pieces the openers share, and every
// operation but opening. It calls nothing above it: a stream's side of an
// operation goes through the table the stream's maker installed
// (HttpStreamState::ops).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"
#include "platform/files.h"

namespace vorn {

namespace {

constexpr int kLineChunk = 1024;

// read() until `size` bytes or the end; -1 on error.
ssize_t ReadFully(int fd, void* buffer, size_t size) {
    // Loops because read() may deliver fewer bytes than asked and retries on EINTR; a 0 from
    // read() stops with the short count, so asking 1000 bytes with 300 left answers 300, not an
    // error.
    char* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(fd, p + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

VFile::VFile() = default;
VFile::~VFile() = default;

// ---- handles ---------------------------------------------------------------

VFile* VFileBuilder::NewLocal(int fd) {
    // The handle takes the descriptor over: Close closes it.
    auto* f = new VFile();
    f->m_kind = VFileKind::LocalFile;
    f->m_fd = fd;
    return f;
}

// A stored member is read through its window, and m_position counts from the window base, so
// member byte 0 is file byte `base`.
VFile* VFileBuilder::NewWindow(int fd, int64_t base, int64_t length) {
    VFile* f = NewLocal(fd);
    f->m_hasWindow = true;
    f->m_windowBase = base;
    f->m_windowLength = length;
    f->m_position = 0;
    // Moves the descriptor to the window's start so that the first Read returns member byte 0
    // without a Seek.
    if (lseek(fd, base, SEEK_SET) < 0) {
        f->m_fd = -1;  // the caller still owns fd
        delete f;
        return nullptr;
    }
    return f;
}

VFile* VFileBuilder::NewExtracted(int fd) {
    auto* f = new VFile();
    f->m_kind = VFileKind::ExtractedMember;
    f->m_fd = fd;
    return f;
}

int OpenRegularFile(const std::string& path) {
    std::string why;
    const int fd = OpenRegularFileNoWait(path, &why);
    if (fd < 0) {
        // An empty reason is a plain failure, such as a missing file, and is not logged; only
        // refusals that give a reason are logged.
        if (!why.empty()) GlobalLog().Write("refused " + path + ": " + why + "\n");
        return -1;
    }
    // Only a read-ahead hint; its result is ignored.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The descriptor may be -1; then ok() is false and Write and Finish fail.
TempFileWriter::TempFileWriter() : m_fd(OpenUnnamedTempFile()) {}

TempFileWriter::~TempFileWriter() {
    if (m_fd >= 0) close(m_fd);
}

bool TempFileWriter::Write(const void* data, size_t size) {
    if (m_fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    // Loops over partial writes; m_written counts only bytes actually written, so it stays
    // accurate when a later write fails.
    while (size > 0) {
        ssize_t r = write(m_fd, p, size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        size -= static_cast<size_t>(r);
        m_written += static_cast<uint64_t>(r);
    }
    return true;
}

VFile* TempFileWriter::Finish() {
    // Read through the descriptor it was written by: the file has no name.
    if (m_fd < 0 || lseek(m_fd, 0, SEEK_SET) != 0) return nullptr;
    VFile* f = VFileBuilder::NewExtracted(m_fd);
    m_fd = -1;  // the handle owns the file now
    return f;
}

bool MemberNameEquals(const char* a, size_t aLen, const std::string& b) {
    // Folding works byte for byte, so the lengths must match, and empty names never match, not
    // even each other; "Dir\A.MP3" equals "dir/a.mp3".
    if (aLen != b.size() || aLen == 0) return false;
    for (size_t i = 0; i < aLen; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == '\\') x = '/';
        if (y == '\\') y = '/';
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int FindArchiveSeparator(const char* path) {
    for (const char* p = path; *p;) {
        if (*p == '>') return static_cast<int>(p - path);
        // Steps by CharByteLength, so a '>' byte is only found at the start of a character.
        p += CharByteLength(p);
    }
    return -1;
}

// ---- close ----------------------------------------------------------------

void VFile::Close(VFile* f) {
    if (!f) return;
    // The stream is closed before anything is deleted, so its receive thread has stopped before
    // its state goes with the handle.
    if (f->m_stream) f->m_stream->ops->close(*f->m_stream);
    if (f->m_fd >= 0) close(f->m_fd);
    f->m_fd = -1;
    delete f;
}

bool VFile::IsOpen(const VFile* f) {
    if (!f) return false;
    if (f->m_kind == VFileKind::HttpStream) return f->m_stream && f->m_stream->connected.load();
    return f->m_fd >= 0;
}

// ---- reading ---------------------------------------------------------------

int VFile::Read(VFile* f, void* buffer, int bytes) {
    if (!f) return 0;
    // Streams follow their own rules, including for a zero or negative `bytes`.
    if (f->m_kind == VFileKind::HttpStream) return f->m_stream->ops->read(f, buffer, bytes);
    if (bytes <= 0) return 0;
    // Skipping is a relative lseek and is not clamped to a window, so the position may pass the
    // member's end; later reads then answer -1.
    if (!buffer) {
        if (lseek(f->m_fd, bytes, SEEK_CUR) < 0) return 0;
        f->m_position += bytes;
        return bytes;
    }
    // Counts the bytes requested, not the bytes delivered.
    AddFileReadBytes(bytes);
    size_t want = static_cast<size_t>(bytes);
    if (f->m_hasWindow) {
        // The request is clamped to what is left of the window: with length 1000, position 900 and
        // 4096 asked, 100 bytes are read.
        if (f->m_position >= f->m_windowLength) return -1;
        want = static_cast<size_t>(std::min<int64_t>(bytes, f->m_windowLength - f->m_position));
    }
    ssize_t got = ReadFully(f->m_fd, buffer, want);
    // A read error answers 0, like the end of a plain file.
    if (got < 0) return 0;
    f->m_position += got;
    return static_cast<int>(got);
}

int VFile::ReadAvailable(VFile* f, void* buffer, int bytes) {
    if (!f) return -1;
    if (f->m_kind == VFileKind::HttpStream)
        return f->m_stream->ops->readAvailable(f, buffer, bytes);
    int r = Read(f, buffer, bytes);
    // A file's 0 (end or error) becomes -1 so it differs from a stream's 0, which means nothing is
    // buffered yet.
    return r == 0 ? -1 : r;
}

int VFile::ReadLine(VFile* f, char* buffer, int size) {
    if (!f || !buffer || size <= 0) return 0;
    if (f->m_kind == VFileKind::HttpStream) return f->m_stream->ops->readLine(f, buffer, size);
    char chunk[kLineChunk];
    size_t want = kLineChunk;
    if (f->m_hasWindow) {
        if (f->m_position >= f->m_windowLength) return 0;
        want = static_cast<size_t>(std::min<int64_t>(want, f->m_windowLength - f->m_position));
    }
    // The chunk may reach past the line, so the start is kept and the descriptor is set back to
    // just after the line end.
    off_t start = lseek(f->m_fd, 0, SEEK_CUR);
    if (start < 0) return 0;
    ssize_t got = ReadFully(f->m_fd, chunk, want);
    if (got <= 0) return 0;
    int next = 0;
    // `length` is the text without its end; `next` is the number of bytes consumed, including the
    // line end.
    int length = FindLineEnd(chunk, static_cast<int>(got), &next);
    // A line longer than `size`-1 is cut in the buffer, yet `next` still consumes all of it: with
    // size 4, a 10-byte line stores 3 bytes and a NUL.
    int copy = std::min(length, size - 1);
    memcpy(buffer, chunk, static_cast<size_t>(copy));
    buffer[copy] = '\0';
    if (lseek(f->m_fd, start + next, SEEK_SET) < 0) return 0;
    f->m_position += next;
    AddFileReadBytes(next);
    return next;
}

// ---- positions -------------------------------------------------------------

int64_t VFile::Tell(VFile* f) {
    if (!f || f->m_kind == VFileKind::HttpStream) return 0;
    // The descriptor's offset includes the window base, so the member position comes from
    // m_position.
    if (f->m_hasWindow) return f->m_position;
    off_t pos = lseek(f->m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : pos;
}

int64_t VFile::Seek(VFile* f, int64_t distance, int origin) {
    if (!f || f->m_kind == VFileKind::HttpStream) return -1;
    if (f->m_hasWindow) {
        int64_t target;
        switch (origin) {
            case 0:
                target = distance;
                break;
            case 1:
                target = f->m_position + distance;
                break;
            case 2:
                target = f->m_windowLength + distance;
                break;
            default:
                return -1;
        }
        // The target is in member coordinates and shifted by the base: with length 500, Seek(-16,
        // 2) gives 484 at file offset base+484. On failure m_position is left unchanged.
        if (target < 0 || lseek(f->m_fd, f->m_windowBase + target, SEEK_SET) < 0) return -1;
        f->m_position = target;
        return target;
    }
    // An unknown origin fails; plain files keep no m_position and rely on the descriptor's offset.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    off_t pos = lseek(f->m_fd, distance, whence);
    return pos < 0 ? -1 : pos;
}

int64_t VFile::Size(VFile* f) {
    if (!f) return 0;
    if (f->m_kind == VFileKind::HttpStream) {
        int64_t n = f->m_stream->contentLength;
        // An announced length of 0 is reported as 0x100000, while -1 (none announced) passes
        // through.
        return n == 0 ? 0x100000 : n;
    }
    if (f->m_hasWindow) return f->m_windowLength;
    struct stat st;
    if (fstat(f->m_fd, &st) != 0) return 0;
    return st.st_size;
}

int VFile::Buffered(const VFile* f) {
    if (!f || f->m_kind != VFileKind::HttpStream || !f->m_stream) return -1;
    return f->m_stream->ops->buffered(*f->m_stream);
}

int VFile::WaitBuffered(VFile* f, int bytes) {
    // The op's result is dropped; callers always get 0.
    if (f && f->m_kind == VFileKind::HttpStream) f->m_stream->ops->waitBuffered(f, bytes);
    return 0;
}

}  // namespace vorn
