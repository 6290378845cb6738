// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/rom_archive.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

namespace vorn {
namespace {

std::mutex s_lock;
std::vector<std::string> s_folders;

// A zip member is at most this large: no ROM region of the boards is bigger.
constexpr uint64_t kMaxMemberBytes = 64u << 20;

}  // namespace

void SetRomFolders(std::vector<std::string> folders) {
    std::lock_guard<std::mutex> g(s_lock);
    s_folders = std::move(folders);
}

std::vector<std::string> RomFolders() {
    std::lock_guard<std::mutex> g(s_lock);
    return s_folders;
}

bool IsSafeArchiveName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

ZipArchive RomArchiveOpen(const std::string& archive) {
    ZipArchive zip;
    if (!IsSafeArchiveName(archive)) return zip;
    for (const std::string& folder : RomFolders())
        if (zip.Open(folder + archive + ".zip")) break;
    return zip;
}

bool RomArchiveExists(const std::string& archive) {
    if (!IsSafeArchiveName(archive)) return false;
    for (const std::string& folder : RomFolders()) {
        struct stat st {};
        if (stat((folder + archive + ".zip").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

int64_t RomArchiveMemberSize(ZipArchive& zip, const std::string& member, const ZipIndex* index) {
    const int64_t size = index ? zip.Locate(*index, member) : zip.Locate(member);
    return uint64_t(size) <= kMaxMemberBytes ? size : -1;
}

bool RomArchiveReadMember(ZipArchive& zip, const std::string& member, uint8_t* buffer,
                          uint64_t size, const ZipIndex* index) {
    if (!buffer || RomArchiveMemberSize(zip, member, index) != int64_t(size)) return false;
    uint64_t done = 0;
    // The reader refuses a member that holds more than its declared size.
    return zip.ReadCurrent([&](const uint8_t* data, size_t n) {
        memcpy(buffer + done, data, n);
        done += n;
        return true;
    });
}

}  // namespace vorn
