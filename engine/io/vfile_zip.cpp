// SPDX-License-Identifier: MIT
// Zip members: stored members are served in place, everything else is
// extracted by minizip into a temporary file.
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/io/archive_members.h"
#include "engine/io/vfile_internal.h"
#include "platform/byte_order.h"

namespace vorn {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr int kMaxSignatureWords = 256;
constexpr int kMaxInPlaceName = 256;
constexpr size_t kMaxZipName = 256;  // minizip's own limit for unzLocateFile
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

bool ReadExact(int fd, void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t r = read(fd, p, size);
        if (r <= 0) return false;
        p += r;
        size -= static_cast<size_t>(r);
    }
    return true;
}

// Walks the local headers from the start of the file. Only a member stored
// without compression, encryption or data descriptor, with equal sizes that lie
// inside the file, is served in place; anything else (including a member of
// size 0, whose header sizes cannot be told from a streamed one) goes to
// minizip, which reads the central directory.
VFile* OpenStoredInPlace(const std::string& archive, const std::string& member) {
    int fd = OpenRegularFile(archive);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    const int64_t fileSize = st.st_size;
    for (;;) {
        // Local headers are looked for on 4-byte steps, so some leading data
        // (a multiple of four bytes, at most 1020) is stepped over.
        bool found = false;
        for (int i = 0; i < kMaxSignatureWords; ++i) {
            unsigned char word[4];
            if (!ReadExact(fd, word, 4)) break;
            if (ReadLe32(word) == kLocalHeaderSignature) {
                found = true;
                break;
            }
        }
        if (!found) break;
        unsigned char h[26];
        if (!ReadExact(fd, h, sizeof h)) break;
        const uint16_t flags = ReadLe16(h + 2);
        const uint16_t method = ReadLe16(h + 4);
        const uint32_t packed = ReadLe32(h + 14);
        const uint32_t unpacked = ReadLe32(h + 18);
        const uint16_t nameLength = ReadLe16(h + 22);
        const uint16_t extraLength = ReadLe16(h + 24);
        if (nameLength >= kMaxInPlaceName) break;
        char name[kMaxInPlaceName];
        if (!ReadExact(fd, name, nameLength)) break;
        if (!MemberNameEquals(name, nameLength, member)) {
            if (flags & kFlagDataDescriptor) break;  // the sizes are not here: cannot step over it
            if (lseek(fd, static_cast<off_t>(extraLength) + packed, SEEK_CUR) < 0) break;
            continue;
        }
        if (method != 0 || (flags & (kFlagEncrypted | kFlagDataDescriptor)) || packed != unpacked ||
            unpacked == 0 || unpacked == 0xffffffffu) {
            break;
        }
        off_t base = lseek(fd, extraLength, SEEK_CUR);
        if (base < 0 || base + static_cast<int64_t>(unpacked) > fileSize) break;
        VFile* f = VFileBuilder::NewWindow(fd, base, unpacked);
        if (f) return f;
        break;
    }
    close(fd);
    return nullptr;
}

// Finds the member in the central directory: minizip's case-insensitive
// lookup first, then a walk that also takes '\' for '/'.
bool LocateMember(unzFile zip, const std::string& member) {
    if (member.size() < kMaxZipName && unzLocateFile(zip, member.c_str(), 2) == UNZ_OK) return true;
    char name[kMaxZipName + 1];
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return false;
        size_t len = strnlen(name, sizeof name);
        if (info.size_filename == len && MemberNameEquals(name, len, member)) return true;
    }
    return false;
}

VFile* ExtractWithMinizip(const std::string& archive, const std::string& member,
                          uint64_t maxBytes) {
    if (!IsRegularFile(archive)) return nullptr;  // minizip's fopen would wait on a pipe
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) return nullptr;
    VFile* result = nullptr;
    unz_file_info64 info;
    if (LocateMember(zip, member) &&
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size <= maxBytes && unzOpenCurrentFile(zip) == UNZ_OK) {
        TempFileWriter out;
        std::vector<char> chunk(1 << 16);
        bool ok = out.ok();
        // Never more than declared: a member that lies is cut off at its size.
        while (ok) {
            int r = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
            if (r < 0) ok = false;
            if (r <= 0) break;
            ok = out.written() + static_cast<uint64_t>(r) <= info.uncompressed_size &&
                 out.Write(chunk.data(), static_cast<size_t>(r));
        }
        // Closing checks the CRC-32 once the whole member was read.
        if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
        if (ok && out.written() == info.uncompressed_size) result = out.Finish();
    }
    unzClose(zip);
    return result;
}

}  // namespace

VFile* OpenZipMember(const std::string& archive, const std::string& member, uint64_t maxBytes) {
    if (VFile* f = OpenStoredInPlace(archive, member)) return f;
    return ExtractWithMinizip(archive, member, maxBytes);
}

bool ListZipMembers(const std::string& path, std::vector<ArchiveMember>* out) {
    out->clear();
    if (!IsRegularFile(path)) return false;
    unzFile zf = unzOpen64(path.c_str());
    if (!zf) return false;
    for (int r = unzGoToFirstFile(zf); r == UNZ_OK; r = unzGoToNextFile(zf)) {
        unz_file_info64 info{};
        char name[260] = {};
        if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            break;
        // A longer stored name was cut: it would name another member.
        if (info.size_filename >= sizeof name - 1) continue;
        out->push_back({std::string(name), info.uncompressed_size});
    }
    unzClose(zf);
    return true;
}

}  // namespace vorn
