// SPDX-License-Identifier: MIT
#include "engine/io/zip_archive.h"

#include <minizip/unzip.h>

#include <cstdint>

#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"

namespace vorn {

namespace {

unzFile Zip(void* z) { return static_cast<unzFile>(z); }

// minizip's own limit for unzLocateFile; longer names are found by the walk.
constexpr size_t kMaxLocateName = 256;
constexpr size_t kMaxName = 1024;

enum class Entry { Read, LongName, Unreadable };

// The current member's name and information. A name longer than we keep is
// not cut: a cut name would name another member.
Entry CurrentMember(unzFile zip, std::string* name, unz_file_info64* info) {
    char buffer[kMaxName];
    if (unzGetCurrentFileInfo64(zip, info, buffer, sizeof buffer, nullptr, 0, nullptr, 0) != UNZ_OK)
        return Entry::Unreadable;
    if (info->size_filename >= sizeof buffer) return Entry::LongName;
    name->assign(buffer, info->size_filename);
    return Entry::Read;
}

// The key two names share when they differ only in ASCII case or in '\' for
// '/' (as MemberNameEquals compares them).
std::string FoldedName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

constexpr int kCancelCheckMembers = 4096;

}  // namespace

ZipArchive& ZipArchive::operator=(ZipArchive&& o) noexcept {
    if (this != &o) {
        Close();
        m_zip = o.m_zip;
        o.m_zip = nullptr;
    }
    return *this;
}

bool ZipArchive::Open(const std::string& path) {
    Close();
    if (!IsRegularFile(path)) return false;  // minizip's fopen would wait on a pipe
    m_zip = unzOpen64(path.c_str());
    return m_zip != nullptr;
}

void ZipArchive::Close() {
    if (m_zip) unzClose(Zip(m_zip));
    m_zip = nullptr;
}

bool ArchiveListBounds::Admit(const std::vector<ArchiveMember>& out, size_t nameBytes) {
    // The stop is asked every 256 members: a look costs a lock.
    if (out.size() >= maxMembers || nameBytes > maxNameBytes - m_nameBytes ||
        (stop && out.size() % 256 == 0 && stop())) {
        cut = true;
        return false;
    }
    m_nameBytes += nameBytes;
    return true;
}

bool ZipArchive::List(std::vector<ArchiveMember>* out, ArchiveListBounds* bounds) {
    out->clear();
    if (!m_zip) return false;
    std::string name;
    for (int r = unzGoToFirstFile(Zip(m_zip)); r == UNZ_OK; r = unzGoToNextFile(Zip(m_zip))) {
        unz_file_info64 info{};
        const Entry e = CurrentMember(Zip(m_zip), &name, &info);
        if (e == Entry::Unreadable) break;
        if (e != Entry::Read) continue;
        if (bounds && !bounds->Admit(*out, name.size())) break;
        out->push_back({name, info.uncompressed_size});
    }
    return true;
}

int64_t ZipArchive::Locate(const std::string& member) {
    if (!m_zip || member.empty()) return -1;
    unz_file_info64 info{};
    // A name holding a NUL would be cut short by minizip's lookup.
    bool found =
        member.size() < kMaxLocateName && member.find('\0') == std::string::npos &&
        unzLocateFile(Zip(m_zip), member.c_str(), 1) == UNZ_OK &&
        unzGetCurrentFileInfo64(Zip(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    std::string name;
    for (int r = found ? UNZ_EOF : unzGoToFirstFile(Zip(m_zip)); r == UNZ_OK;
         r = unzGoToNextFile(Zip(m_zip))) {
        const Entry e = CurrentMember(Zip(m_zip), &name, &info);
        if (e == Entry::Unreadable) return -1;
        if (e == Entry::Read && MemberNameEquals(name.data(), name.size(), member)) {
            found = true;
            break;
        }
    }
    if (!found || info.uncompressed_size > uint64_t(INT64_MAX)) return -1;
    return int64_t(info.uncompressed_size);
}

bool ZipArchive::BuildIndex(ZipIndex* out, const std::function<bool()>& cancelled) {
    out->m_exact.clear();
    out->m_folded.clear();
    if (!m_zip) return true;
    std::string name;
    int count = 0;
    for (int r = unzGoToFirstFile(Zip(m_zip)); r == UNZ_OK; r = unzGoToNextFile(Zip(m_zip))) {
        if (++count % kCancelCheckMembers == 0 && cancelled && cancelled()) return false;
        unz_file_info64 info{};
        const Entry e = CurrentMember(Zip(m_zip), &name, &info);
        // Locate's walk stops at an unreadable entry too.
        if (e == Entry::Unreadable) break;
        unz64_file_pos pos{};
        if (e != Entry::Read || name.empty() || unzGetFilePos64(Zip(m_zip), &pos) != UNZ_OK)
            continue;
        const ZipIndex::Place place{pos.pos_in_zip_directory, pos.num_of_file};
        out->m_exact.emplace(name, place);
        out->m_folded.emplace(FoldedName(name), place);
    }
    return !(cancelled && cancelled());
}

int64_t ZipArchive::Locate(const ZipIndex& index, const std::string& member) {
    if (!m_zip || member.empty()) return -1;
    const ZipIndex::Place* place = nullptr;
    if (auto it = index.m_exact.find(member); it != index.m_exact.end())
        place = &it->second;
    else if (auto folded = index.m_folded.find(FoldedName(member)); folded != index.m_folded.end())
        place = &folded->second;
    if (!place) return -1;
    const unz64_file_pos pos{place->directoryOffset, place->number};
    unz_file_info64 info{};
    if (unzGoToFilePos64(Zip(m_zip), &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(Zip(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > uint64_t(INT64_MAX))
        return -1;
    return int64_t(info.uncompressed_size);
}

bool ZipArchive::CurrentCrc(uint32_t* crc) {
    unz_file_info64 info{};
    if (!m_zip ||
        unzGetCurrentFileInfo64(Zip(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    *crc = static_cast<uint32_t>(info.crc);
    return true;
}

bool ZipArchive::ReadCurrent(const Sink& sink) {
    if (!m_zip) return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(Zip(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(Zip(m_zip)) != UNZ_OK)
        return false;
    uint8_t chunk[1 << 16];
    uint64_t done = 0;
    bool ok = true;
    for (;;) {
        const int n = unzReadCurrentFile(Zip(m_zip), chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        // A member that holds more than its directory entry says is refused
        // before the surplus reaches the sink.
        done += unsigned(n);
        if (done > info.uncompressed_size || !sink(chunk, size_t(n))) {
            ok = false;
            break;
        }
    }
    // A CRC mismatch shows only at the close of a member read to its end.
    if (unzCloseCurrentFile(Zip(m_zip)) != UNZ_OK) ok = false;
    return ok && done == info.uncompressed_size;
}

}  // namespace vorn
