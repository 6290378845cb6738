// SPDX-License-Identifier: MIT
// The virtual file layer: one handle for local files, archive members and
// HTTP streams.
//
// A path given to VFile::Open may name
//   - a local file: "/music/a.mp3";
//   - a member of an archive: the archive path, '>' and the member path
//     ("songs.zip>dir/a.mp3"). Zip archives (also named "*.mp3"), RAR archives
//     and ".met" descriptors of online containers are understood. Member names
//     are compared without regard to ASCII case, with '\' and '/' equal;
//   - a URL ("http://host[:port]/path"), which becomes an HTTP stream
//     (engine/io/http_client.h).
// Stored zip members are read in place through a window over the archive file
// (their CRC checked as they are read: a damaged one fails its last read);
// deflated zip members, RAR members and ".met" members are first extracted whole
// into a temporary file without a name (under $TMPDIR) that goes when the
// handle is closed. Streams collect the response body on a receive thread into a 256 KB
// ring.
//
// Ownership and threads: a handle belongs to the reader that opened it until it
// calls VFile::Close (or lets a VFilePtr go); one thread uses a handle at a
// time. Open may be called from any thread. Nothing here may be called from the
// sound thread's steady state (opens and stream reads block).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

enum class VFileKind : int {
    LocalFile = 0,        // a local file, a stored zip member in place, or a cached member
    ExtractedMember = 1,  // an unnamed temporary file holding an extracted member
    HttpStream = 2,       // an HTTP response body arriving on a receive thread
};

struct HttpStreamState;  // engine/io/vfile_internal.h

class VFile {
public:
    // Opens `path` (see above). Null on failure; nothing is left behind then
    // (no handle, buffer or temporary file). errno is EBADMSG for a zip
    // member that does not match its CRC.
    static VFile* Open(const std::string& path);
    // The same, refusing an archive member larger than `maxMemberBytes` before
    // and while it is extracted (readers of whole files pass their format's
    // limit). Open(path) allows 256 MB.
    static VFile* Open(const std::string& path, uint64_t maxMemberBytes);
    // HTTP streams: see engine/io/http_client.h.
    static VFile* OpenUrl(const std::string& url);
    static VFile* OpenHttp(const std::string& url, bool wait, const char* extraHeaders = nullptr);

    // Null is accepted and ignored. Stops a stream's receive thread before
    // anything is freed; an extracted member's temporary file goes with it.
    static void Close(VFile* f);
    // Files: a descriptor is held. Streams: the connection is still up (false
    // once the peer closed and the receive thread ended). False for null.
    static bool IsOpen(const VFile* f);

    // Reads up to `bytes` bytes into `buffer`; a null buffer skips them.
    // Files: the bytes delivered (0 at the end of a plain file or on a read
    // error; -1 once the position has reached the end of an archive member).
    // Skipping always answers `bytes`.
    // Streams: waits (up to the read time-out, engine/io/http_client.h) until
    // `bytes` have arrived or the stream ended; the bytes delivered, -1 when the
    // stream ended with nothing delivered, 0 on a time-out with nothing.
    static int Read(VFile* f, void* buffer, int bytes);
    // Like Read without waiting. Streams: 0 when nothing is buffered and the
    // stream runs, -1 when nothing is buffered and it ended. Files: -1 at the
    // end or on error.
    static int ReadAvailable(VFile* f, void* buffer, int bytes);
    // One text line into `buffer` (at most size-1 bytes and a NUL; the rest of
    // a longer line is consumed). The line end is not stored.
    // Files: reads at most 1024 bytes; LF ends a line, CR counts as CR LF (two
    // bytes), a NUL byte ends the text. Returns the bytes consumed including
    // the line end, 0 at the end. Lines longer than 1024 bytes come in pieces.
    // Streams: only a line ended by LF that is already buffered (a CR before it
    // is dropped); returns 1, or 0 when no complete line is there yet.
    static int ReadLine(VFile* f, char* buffer, int size);

    // Position inside the content (an archive member starts at 0). 0 for a
    // stream or null.
    static int64_t Tell(VFile* f);
    // origin 0: from the start of the content, 1: from the current position,
    // 2: from its end. Seeking past the end is allowed (reads then answer as at
    // the end). Returns the new position inside the content, -1 on failure
    // (negative target, a stream, null); a failure does not move.
    static int64_t Seek(VFile* f, int64_t distance, int origin);
    // Files: Seek(position, 0). Streams: requests the URL again and skips
    // `position` bytes; the new handle replaces *f (the old one is closed); when
    // the new request fails *f stays as it was. Non-zero on success.
    static int SeekAbsolute(VFile** f, int64_t position);
    // Content length. Streams: the announced Content-Length, -1 when none was
    // announced, 0x100000 when it was 0. 0 for null or on failure.
    static int64_t Size(VFile* f);
    // Bytes waiting in a stream's ring; -1 for a file handle or null.
    static int Buffered(const VFile* f);
    // Streams: returns once min(ring size, bytes) are buffered, the stream
    // ended, or the wait time-out passed (engine/io/http_client.h). Always 0.
    static int WaitBuffered(VFile* f, int bytes);

    VFileKind kind() const { return m_kind; }
    // The requested URL (HttpStream); empty for a file.
    const std::string& name() const { return m_name; }

    ~VFile();
    VFile(const VFile&) = delete;
    VFile& operator=(const VFile&) = delete;

private:
    friend struct VFileBuilder;  // the openers (engine/io/vfile_internal.h)
    VFile();

    VFileKind m_kind = VFileKind::LocalFile;
    int m_fd = -1;
    bool m_hasWindow = false;  // a stored member: the content is a window of the file
    int64_t m_windowBase = 0;
    int64_t m_windowLength = 0;
    int64_t m_position = 0;  // inside the window
    std::string m_name;
    std::unique_ptr<HttpStreamState> m_stream;
};

// Closes the handle it holds.
struct VFileCloser {
    void operator()(VFile* f) const { VFile::Close(f); }
};
using VFilePtr = std::unique_ptr<VFile, VFileCloser>;

// Opens a local regular file for reading: a close-on-exec descriptor, or -1.
// A FIFO, a device or a folder is refused (with a line in the debug log)
// without waiting: opening them must never block a loader.
int OpenRegularFile(const std::string& path);
// True when `path` names a regular file now (for libraries that open by name).
bool IsRegularFile(const std::string& path);

// Index of the first '>' of `path` (whole UTF-8 characters), -1 when none.
int FindArchiveSeparator(const char* path);

// Download cache of ".met" members. The folder defaults to
// ProgramFolder() + "dat/cache/"; SetCacheFolder creates it and remembers it
// with a trailing '/'. Returns 1.
int SetCacheFolder(const std::string& folder);
std::string CacheFolder();
// Cache entries are keyed by the member's URL without "http://" (host, port
// and path), so equal file names of different containers never collide. The
// file name is a hash of the key followed by the member's file name.
std::string CachedMemberPath(const std::string& key);
// A LocalFile handle on the cached copy, or null when there is none.
VFile* OpenCachedMember(const std::string& key);
// Stores `size` bytes (replacing an earlier copy atomically). Nothing happens
// for an empty key or null data; false when it cannot be written.
bool WriteCachedMember(const std::string& key, const void* data, size_t size);

// A member of an online container: the URL and packing its ".met" descriptor
// gives. Keys read: "TYPE", "HOST", "BasePath", "ARC", "MXDRV_PDXURL".
struct MetMemberRequest {
    std::string url;    // "http://" HOST BasePath member (or the PDX folder)
    bool szip = false;  // ARC=SZIP: ".szip" appended, 8-byte header + zlib body
};
bool ResolveMetMember(const std::string& metPath, const std::string& member, MetMemberRequest* out);
// Downloads the member (the whole body or failure), unpacks SZIP, stores it in
// the cache and hands the bytes back. False on any failure; a member whose
// fetch failed is not fetched again for 60 s (nor opened).
bool FetchMetMember(const std::string& metPath, const std::string& member, std::string* out);

}  // namespace vorn
