// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

namespace {

// Entries of `folder` named "<target>.XXXXXX" (six letters or digits) with
// `ours(target)`, older than `minAgeSeconds`: regular files, and folders with
// what they hold when `folders` is set. Links are never followed.
int RemoveStaleEntries(const std::string& folder, const std::function<bool(std::string_view)>& ours,
                       int minAgeSeconds, bool folders) {
    auto list = ListDirectory(folder);
    if (!list || !ours) return 0;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base.push_back('/');
    const time_t now = time(nullptr);
    int removed = 0;
    for (const DirEntry& e : *list) {
        const std::string& n = e.name;
        if (n.size() < 8 || n[n.size() - 7] != '.') continue;
        bool suffix = std::all_of(n.end() - 6, n.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
        if (!suffix || !ours(std::string_view(n).substr(0, n.size() - 7))) continue;
        const std::string path = base + n;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (now - st.st_mtime < minAgeSeconds) continue;
        if (S_ISREG(st.st_mode)) {
            if (unlink(path.c_str()) == 0) ++removed;
        } else if (folders && S_ISDIR(st.st_mode)) {
            if (RemovePath(path)) ++removed;
        }
    }
    return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& folder, bool (*ours)(std::string_view target),
                           int minAgeSeconds) {
    if (!ours) return 0;
    return RemoveStaleEntries(folder, ours, minAgeSeconds, false);
}

int RemoveStaleTempEntries(std::string_view name) {
    return RemoveStaleEntries(
        TempRoot(), [name](std::string_view target) { return target == name; }, 60, true);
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
