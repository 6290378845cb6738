// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/rom_archive.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <climits>
#include <mutex>

#include "platform/program_host.h"

namespace vorn {
namespace {

std::mutex s_lock;
std::vector<std::string> s_folders;

unzFile Zip(void* z) { return static_cast<unzFile>(z); }

// A zip member is at most this large: no ROM region of the boards is bigger.
constexpr uint64_t kMaxMemberBytes = 64u << 20;

}  // namespace

void SetRomFolders(std::vector<std::string> folders) {
    std::lock_guard<std::mutex> g(s_lock);
    s_folders = std::move(folders);
}

std::vector<std::string> RomFolders() {
    VORN_CALL_PROGRAM(kRomFolders, RomFolders);
    std::lock_guard<std::mutex> g(s_lock);
    return s_folders;
}
VORN_SHARE(kRomFolders, RomFolders);

bool IsSafeArchiveName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

RomArchive::~RomArchive() { Close(); }

RomArchive& RomArchive::operator=(RomArchive&& o) noexcept {
    if (this != &o) {
        Close();
        m_zip = o.m_zip;
        o.m_zip = nullptr;
    }
    return *this;
}

bool RomArchive::OpenPath(const std::string& path) {
    Close();
    m_zip = unzOpen64(path.c_str());
    return m_zip != nullptr;
}

void RomArchive::Close() {
    if (m_zip) unzClose(Zip(m_zip));
    m_zip = nullptr;
}

int64_t RomArchive::MemberSize(const std::string& member) {
    if (!m_zip || unzLocateFile(Zip(m_zip), member.c_str(), 0) != UNZ_OK) return -1;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(Zip(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return -1;
    if (info.uncompressed_size > kMaxMemberBytes) return -1;
    return int64_t(info.uncompressed_size);
}

bool RomArchive::ReadMember(const std::string& member, uint8_t* buffer, uint64_t size) {
    if (!buffer || MemberSize(member) != int64_t(size)) return false;
    if (unzOpenCurrentFile(Zip(m_zip)) != UNZ_OK) return false;
    uint64_t done = 0;
    bool ok = true;
    while (done < size) {
        const unsigned chunk = unsigned(size - done < (1u << 20) ? size - done : (1u << 20));
        const int n = unzReadCurrentFile(Zip(m_zip), buffer + done, chunk);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += unsigned(n);
    }
    // A member longer than its directory entry says: more data left.
    uint8_t extra;
    if (ok && unzReadCurrentFile(Zip(m_zip), &extra, 1) != 0) ok = false;
    // A CRC mismatch shows only at the close of the member.
    if (unzCloseCurrentFile(Zip(m_zip)) != UNZ_OK) ok = false;
    return ok;
}

RomArchive RomArchiveOpen(const std::string& archive) {
    RomArchive zip;
    if (!IsSafeArchiveName(archive)) return zip;
    for (const std::string& folder : RomFolders())
        if (zip.OpenPath(folder + archive + ".zip")) break;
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

int64_t RomArchiveMemberSize(RomArchive& zip, const std::string& member) {
    return zip.MemberSize(member);
}

bool RomArchiveReadMember(RomArchive& zip, const std::string& member, uint8_t* buffer,
                          uint64_t size) {
    return zip.ReadMember(member, buffer, size);
}

}  // namespace vorn
