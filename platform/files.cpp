// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vorn {

namespace {

DirEntry FromStat(const std::string& name, const struct stat& st) {
    DirEntry e;
    e.name = name;
    if (S_ISDIR(st.st_mode)) e.attributes |= kAttrDirectory;
    if (!name.empty() && name[0] == '.') e.attributes |= kAttrHidden;
    if ((st.st_mode & 0222) == 0) e.attributes |= kAttrReadOnly;
    if (e.attributes == 0) e.attributes = kAttrNormal;
    e.creationTime = UnixToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    e.accessTime = UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    e.writeTime = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    return e;
}

std::string TempRoot() {
    const char* t = getenv("TMPDIR");
    std::string root = (t && *t) ? t : "/tmp";
    if (root.back() != '/') root += '/';
    return root;
}

}  // namespace

std::optional<std::vector<DirEntry>> ListDirectory(const std::string& folder) {
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return std::nullopt;
    std::vector<DirEntry> out;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* de = readdir(d)) {
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        struct stat st {};
        std::string full = base + de->d_name;
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
        out.push_back(FromStat(de->d_name, st));
    }
    closedir(d);
    return out;
}

std::optional<DirEntry> StatPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    auto slash = name.rfind('/');
    if (slash != std::string::npos && name.size() > 1) name = name.substr(slash + 1);
    return FromStat(name, st);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> FindFileIgnoringCase(const std::string& folder,
                                                const std::string& name) {
    if (name.empty()) return std::nullopt;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return std::nullopt;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    std::optional<std::string> found;
    int matches = 0;
    while (dirent* de = readdir(d)) {
        if (strlen(de->d_name) != name.size() || strcasecmp(de->d_name, name.c_str()) != 0)
            continue;
        if (!FileExists(base + de->d_name)) continue;
        found = de->d_name;
        ++matches;
    }
    closedir(d);
    if (matches != 1) return std::nullopt;
    return found;
}

int OpenRegularFileNoWait(const std::string& path, std::string* why, int flags) {
    auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return -1;
    };
    if (why) why->clear();
    if (path.empty()) return -1;
    // Without O_NONBLOCK, open() of a FIFO waits for a writer forever.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) {
        const int error = errno;
        return error == ENOENT ? -1 : fail(std::system_category().message(error));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool fifo = S_ISFIFO(st.st_mode);
        close(fd);
        return fail(fifo ? "not a regular file (a FIFO)" : "not a regular file");
    }
    const int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return fail(std::system_category().message(error));
    }
    return fd;
}

std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t maxBytes,
                                         std::string* why) {
    auto fail = [why](const char* reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const int fd = OpenRegularFileNoWait(path, why);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        return fail("too large");
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return fail("cannot read");
        }
        if (n == 0) break;
        if (data.size() + static_cast<size_t>(n) > maxBytes) {
            close(fd);
            return fail("too large");
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

namespace {

constexpr std::string_view kPartTag = ".vorn-part-";

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `count` random letters or digits.
std::string RandomLetters(size_t count) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(count, 'x');
    std::vector<uint8_t> bytes(count);
    if (getrandom(bytes.data(), count, 0) != static_cast<ssize_t>(count)) {
        static std::atomic<uint64_t> s_counter{0};
        uint64_t v = (static_cast<uint64_t>(getpid()) << 32) ^
                     (s_counter++ * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(time(nullptr));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(v), v = (v >> 8) | (v << 56);
    }
    for (size_t i = 0; i < count; ++i) out[i] = kChars[bytes[i] % 62];
    return out;
}

// ".NAME.vorn-part-" and six random letters or digits, beside `target`.
std::string PartName(const std::string& target, bool xs) {
    const std::string suffix = xs ? "XXXXXX" : RandomLetters(6);
    const std::string folder = FolderOf(target);
    return (folder == "/" ? "" : folder) + "/." + NameOf(target) + std::string(kPartTag) + suffix;
}

}  // namespace

std::string FollowLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = readlink(p.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) return {};
        to.resize(static_cast<size_t>(n));
        if (to[0] != '/') {
            const size_t slash = p.rfind('/');
            to = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + to;
        }
        p = std::move(to);
    }
    return {};
}

bool ReplacingFile::Open(const std::string& path, unsigned mode) {
    Abort();
    m_target = FollowLinks(path);
    if (m_target.empty() || m_target.back() == '/') {
        errno = m_target.empty() ? ELOOP : EISDIR;
        return false;
    }
    // The file replaced keeps its mode and, where this user may give it, its
    // owner; a file asked to hold secrets never gains readers. A link whose
    // file is missing makes nothing: a save must not create a file at a
    // place only the link names.
    struct stat old {};
    const bool replaces = lstat(m_target.c_str(), &old) == 0;
    if (!replaces && errno == ENOENT && m_target != path) return false;
    const bool keep = replaces && S_ISREG(old.st_mode);
    unsigned newMode = mode & 07777;
    if (keep) newMode = (old.st_mode & 0777) & ((mode & 077) == 0 ? 0700u : 0777u);
    // An unnamed file is named at the end through /proc/self/fd: without it,
    // a named part file.
    const bool procFds = access("/proc/self/fd", F_OK) == 0;
    m_fd = procFds ? open(FolderOf(m_target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (m_fd < 0 && (!procFds || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a name nobody else would choose, made new.
        std::string part = PartName(m_target, true);
        m_fd = mkostemp(part.data(), O_CLOEXEC);
        if (m_fd >= 0) m_part = std::move(part);
    }
    if (m_fd < 0) return false;
    if (keep && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(m_fd, old.st_uid, old.st_gid) != 0)
        (void)!fchown(m_fd, static_cast<uid_t>(-1), old.st_gid);
    if (fchmod(m_fd, newMode) != 0) {
        const int error = errno;
        Abort();
        errno = error;
        return false;
    }
    return true;
}

// Links the unnamed file under a new part name beside the target.
bool ReplacingFile::LinkUniqueName(std::string* name) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    for (int tries = 0; tries < 100; ++tries) {
        *name = PartName(m_target, false);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacingFile::Commit() {
    if (m_fd < 0) return false;
    bool ok = fsync(m_fd) == 0;
    if (ok && m_part.empty()) {
        // A new file takes its name at once; an existing one (or one made
        // meanwhile) is replaced by a rename from a name of our own, so it
        // is never missing or half-written.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        struct stat st {};
        const bool linked =
            lstat(m_target.c_str(), &st) != 0 && errno == ENOENT &&
            linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0;
        std::string named;
        if (!linked) {
            ok = LinkUniqueName(&named);
            if (ok) {
                ok = rename(named.c_str(), m_target.c_str()) == 0;
                if (!ok) unlink(named.c_str());
            }
        }
    } else if (ok) {
        ok = rename(m_part.c_str(), m_target.c_str()) == 0;
        if (ok) m_part.clear();
    }
    if (close(m_fd) != 0) ok = false;
    m_fd = -1;
    Abort();
    return ok;
}

void ReplacingFile::Abort() {
    // The caller reads errno for why the save failed.
    const int error = errno;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!m_part.empty()) unlink(m_part.c_str());
    m_part.clear();
    errno = error;
}

namespace {

// False with errno set when the file system refuses a byte.
bool WriteAllTo(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode) {
    ReplacingFile file;
    return file.Open(path, mode) && WriteAllTo(file.fd(), data, size) && file.Commit();
}

namespace {

bool TempChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// ".<target>.vorn-part-XXXXXX": the target, else empty.
std::string_view PartTarget(std::string_view n) {
    const size_t tail = kPartTag.size() + 6;
    if (n.size() < tail + 2 || n[0] != '.' ||
        n.substr(n.size() - tail, kPartTag.size()) != kPartTag ||
        !std::all_of(n.end() - 6, n.end(), TempChar))
        return {};
    return n.substr(1, n.size() - tail - 1);
}

// Regular files of `folder` whose name `target` maps to a target that `ours`
// takes, owned by this user and older than `minAgeSeconds`. Links and
// folders are never followed or removed.
int RemoveStaleEntries(const std::string& folder, std::string_view (*target)(std::string_view),
                       const std::function<bool(std::string_view)>& ours, int minAgeSeconds) {
    auto list = ListDirectory(folder);
    if (!list || !ours) return 0;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base.push_back('/');
    const time_t now = time(nullptr);
    int removed = 0;
    for (const DirEntry& e : *list) {
        const std::string_view t = target(e.name);
        if (t.empty() || !ours(t)) continue;
        const std::string path = base + e.name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
        if (now - st.st_mtime < minAgeSeconds) continue;
        if (S_ISREG(st.st_mode) && unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

constexpr std::string_view kTempTag = ".vorn-temp-";
constexpr size_t kTempRandom = 12;

// ".<tag>.vorn-temp-" + twelve letters or digits + `extension`.
bool IsMarkedTempName(std::string_view n, std::string_view tag, std::string_view extension) {
    const std::string head = "." + std::string(tag) + std::string(kTempTag);
    if (n.size() != head.size() + kTempRandom + extension.size() ||
        n.substr(0, head.size()) != head || n.substr(n.size() - extension.size()) != extension)
        return false;
    const std::string_view letters = n.substr(head.size(), kTempRandom);
    return std::all_of(letters.begin(), letters.end(), TempChar);
}

}  // namespace

int RemoveStaleTemporaries(const std::string& folder, bool (*ours)(std::string_view target),
                           int minAgeSeconds) {
    if (!ours) return 0;
    return RemoveStaleEntries(folder, PartTarget, ours, minAgeSeconds);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

int OpenUnnamedTempFile() {
    const std::string root = TempRoot();
    int fd = open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // No unnamed files here: a name of our own, made new and unnamed at once.
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = root + "." + RandomLetters(kTempRandom) + ".vorn-unnamed";
        fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::string MakeMarkedTempFile(std::string_view tag, std::string_view extension,
                               std::string_view marker, std::string_view contents) {
    if (marker.empty()) return {};
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = TempRoot() + "." + std::string(tag) + std::string(kTempTag) +
                                 RandomLetters(kTempRandom) + std::string(extension);
        const int made =
            open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (made < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        const bool written = WriteAllTo(made, marker.data(), marker.size()) &&
                             WriteAllTo(made, contents.data(), contents.size());
        if (close(made) != 0 || !written) {
            unlink(name.c_str());
            return {};
        }
        return name;
    }
    return {};
}

int RemoveStaleMarkedTempFiles(std::string_view tag, std::string_view extension,
                               std::string_view marker, int minAgeSeconds) {
    if (marker.empty()) return 0;
    const std::string root = TempRoot();
    auto list = ListDirectory(root);
    if (!list) return 0;
    const time_t now = time(nullptr);
    int removed = 0;
    for (const DirEntry& e : *list) {
        if (!IsMarkedTempName(e.name, tag, extension)) continue;
        const std::string path = root + e.name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            st.st_nlink != 1 || now - st.st_mtime < minAgeSeconds)
            continue;
        // What the program wrote first, read from the very file looked at.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened {};
        std::string head(marker.size(), '\0');
        const bool same =
            fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
        const bool marked =
            same && pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            head == marker;
        close(fd);
        if (marked && unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

std::string MakeTempFile(const std::string& prefix) {
    std::string tmpl = TempRoot() + prefix + "XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return {};
    close(fd);
    return tmpl;
}

std::string MakeTempFolder(const std::string& prefix) {
    std::string tmpl = TempRoot() + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

bool RemovePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec && !std::filesystem::exists(path, ec);
}

bool MakeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return IsDirectory(path);
}

}  // namespace vorn
