// SPDX-License-Identifier: MIT
// File helpers over POSIX: whole-file reads, atomic writes, directory listing
// with Windows FILETIME values (the selector and its caches store them), and
// temporary files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// 100 ns ticks since 1601-01-01, from Unix seconds and nanoseconds.
constexpr uint64_t kFileTimeUnixEpoch = 11644473600ull;
constexpr uint64_t UnixToFileTime(int64_t seconds, int64_t nanoseconds = 0) {
    return (static_cast<uint64_t>(seconds) + kFileTimeUnixEpoch) * 10000000ull +
           static_cast<uint64_t>(nanoseconds / 100);
}

// Attribute bits of the Windows file attributes the selector keeps.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;

struct DirEntry {
    std::string name;
    uint32_t attributes = 0;
    uint64_t creationTime = 0;  // FILETIME; ctime stands in for creation
    uint64_t accessTime = 0;
    uint64_t writeTime = 0;
    uint64_t size = 0;
    bool isDirectory() const { return (attributes & kAttrDirectory) != 0; }
};

// Lists `folder` without "." and "..". Entries are not sorted. nullopt when the
// folder cannot be opened. Symbolic links are followed for their attributes.
std::optional<std::vector<DirEntry>> ListDirectory(const std::string& folder);

std::optional<DirEntry> StatPath(const std::string& path);
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Files named on a case-blind system: the name of the one file in `folder`
// whose name equals `name` without regard to ASCII case. nullopt when none
// or several do, or the folder cannot be listed.
std::optional<std::string> FindFileIgnoringCase(const std::string& folder, const std::string& name);

// Opens a file the program reads by itself without waiting: the open never
// blocks (a FIFO without a writer, a device), and only a regular file is kept.
// A close-on-exec descriptor with blocking reads, or -1; then `why`, when
// given, says why, except for a file that does not exist (left empty, as a
// missing file is no fault to report). `flags` adds open flags (O_NOFOLLOW).
int OpenRegularFileNoWait(const std::string& path, std::string* why = nullptr, int flags = 0);

// Reads a regular file of the local file system whole (no archive members or
// URLs), opened as OpenRegularFileNoWait does; nullopt when it is no regular
// file, cannot be read or exceeds maxBytes, with the reason in `why` when
// given (empty for a missing file).
std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t maxBytes = 1ull << 30,
                                         std::string* why = nullptr);

// A file written whole and put in place only once it is complete. Its bytes
// go to an unnamed file (O_TMPFILE) in the folder of the file it replaces,
// linked into place by Commit, so a process killed before that leaves
// nothing. Where the file system has no unnamed files, to a new file named
// ".NAME.vorn-part-XXXXXX" beside it, created exclusively; Commit renames it
// over the file and any failure removes it. A file that exists is replaced
// by a rename (never half-written) and keeps its mode and, where this user
// may give it, its owner and group (`mode` narrows it: a file asked at 0600
// never gains readers). A symbolic link is written through: the file it
// names (at the end of a chain of links) is replaced and the link stays; a
// link whose file is missing makes nothing (ENOENT). Nothing is ever
// removed but the part file this object made. One thread.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { Abort(); }

    // Starts a new version of `path` with `mode` (0600 for files holding
    // secrets) for a new file. False with errno set when no file can be made
    // in its folder.
    bool Open(const std::string& path, unsigned mode = 0644);
    // The descriptor to write (read and write, close-on-exec), -1 when closed.
    int fd() const { return m_fd; }
    // The file that Commit replaces: `path`, or what its links name.
    const std::string& Target() const { return m_target; }
    // Writes the data out (fsync), then puts the file in place. False when
    // any step failed: the old file stays and no part file is left.
    bool Commit();
    // Drops the new version; the old file stays.
    void Abort();

private:
    bool LinkUniqueName(std::string* name);

    std::string m_target;
    std::string m_part;  // the named part file, when there is one
    int m_fd = -1;
};

// The file a symbolic link leads to, through a chain of links (relative
// links from the folder of the link); `path` itself when it is no link. The
// file named need not exist.
std::string FollowLinks(const std::string& path);

// Writes `data` through a ReplacingFile: a crash never leaves a
// half-written file or a temporary. `mode` is a new file's mode (0600 for
// files holding secrets). False with errno set on any failure (nothing
// replaced).
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode = 0644);
inline bool WriteFileAtomic(const std::string& path, const std::string& data,
                            unsigned mode = 0644) {
    return WriteFileAtomic(path, data.data(), data.size(), mode);
}

// Removes what a ReplacingFile leaves when the process dies between naming
// its part file and renaming it: regular files of `folder` named
// ".<target>.vorn-part-XXXXXX" for which `ours(target)` answers true, owned
// by this user and last changed at least `minAgeSeconds` ago (a save in
// progress is never touched). Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, bool (*ours)(std::string_view target),
                           int minAgeSeconds = 60);

// Whether `a` and `b` name one file (device and inode, links followed).
// False when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// A temporary file nobody can name: an unnamed file (O_TMPFILE) under
// $TMPDIR (else /tmp); where there are none, a new file of a name of our
// own, removed at once. A read-write close-on-exec descriptor, or -1.
// Nothing is left to clean up.
int OpenUnnamedTempFile();

// For a library that opens a file only by name: a new file under $TMPDIR
// (else /tmp) named ".<tag>.vorn-temp-" + twelve random letters or digits +
// `extension`, made exclusively (never a folder, never through a link), mode
// 0600, holding `marker` then `contents`. Its path, or an empty text on
// failure (nothing left then). The caller removes it.
std::string MakeMarkedTempFile(std::string_view tag, std::string_view extension,
                               std::string_view marker, std::string_view contents);
// Removes what a killed process left of MakeMarkedTempFile: regular files
// of exactly that name pattern, owned by this user, with one link, last
// changed at least `minAgeSeconds` ago and beginning with `marker`. Nothing
// else is ever removed. Returns how many were.
int RemoveStaleMarkedTempFiles(std::string_view tag, std::string_view extension,
                               std::string_view marker, int minAgeSeconds = 60);

// Creates a new empty temporary file under $TMPDIR (else /tmp) named with
// `prefix`; returns its path, or an empty text on failure.
std::string MakeTempFile(const std::string& prefix = "vorn");
// Creates a new temporary folder; returns its path or an empty text.
std::string MakeTempFolder(const std::string& prefix = "vorn");
// Removes a file, or a folder with everything below it. True when gone.
bool RemovePath(const std::string& path);
// Creates a folder and its parents. True when it exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace vorn
