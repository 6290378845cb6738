// SPDX-License-Identifier: MIT
// Zip members: stored members are served in place (their CRC checked), everything
// else is extracted by the zip reader into a temporary file.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/io/archive_members.h"
#include "engine/io/debug_log.h"
#include "engine/io/vfile_internal.h"
#include "engine/io/zip_archive.h"
#include "platform/byte_order.h"

namespace vorn {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr int kMaxSignatureWords = 256;
constexpr int kMaxInPlaceName = 256;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
// Members up to this size are checked whole when they are opened; longer ones
// as they are read, so opening a long song does not read all of it first.
constexpr uint32_t kWholeCheckBytes = 1u << 20;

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
// the zip reader, which reads the central directory.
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
        const uint32_t crc = ReadLe32(h + 10);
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
        // The zip reader refuses a member whose two headers give different
        // sums, whatever its size: so is one served here. An archive cut
        // before its central directory has only the local header's.
        ZipArchive zip;
        uint32_t centralCrc = 0;
        if (zip.Open(archive) && zip.Locate(member) >= 0 && zip.CurrentCrc(&centralCrc) &&
            centralCrc != crc)
            break;
        zip.Close();
        auto check = std::make_unique<MemberCrcCheck>(crc, unpacked);
        // A damaged short member goes to the zip reader, which refuses it.
        if (unpacked <= kWholeCheckBytes && !check->CoverAll(fd, base)) break;
        VFile* f = VFileBuilder::NewWindow(fd, base, unpacked, std::move(check));
        if (f) return f;
        break;
    }
    close(fd);
    return nullptr;
}

VFile* ExtractToTemporary(const std::string& archive, const std::string& member,
                          uint64_t maxBytes) {
    ZipArchive zip;
    if (!zip.Open(archive)) return nullptr;
    const int64_t size = zip.Locate(member);
    if (size < 0 || uint64_t(size) > maxBytes) return nullptr;
    TempFileWriter out;
    if (!out.ok()) return nullptr;
    const bool read =
        zip.ReadCurrent([&out](const uint8_t* data, size_t n) { return out.Write(data, n); });
    return read ? out.Finish() : nullptr;
}

}  // namespace

bool MemberCrcCheck::Cover(int fd, int64_t base, int64_t offset, const void* data, size_t got) {
    if (m_failed) return false;
    const int64_t end = std::min(offset + static_cast<int64_t>(got), m_length);
    if (end <= m_checked) return true;
    // Bytes stepped over since the checked part ended are read for the sum.
    std::vector<Bytef> gap;
    const int64_t gapEnd = std::min(offset, m_length);
    while (m_checked < gapEnd) {
        gap.resize(static_cast<size_t>(std::min<int64_t>(1 << 16, gapEnd - m_checked)));
        const ssize_t n = pread(fd, gap.data(), gap.size(), base + m_checked);
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        m_sum = static_cast<uint32_t>(crc32(m_sum, gap.data(), static_cast<uInt>(n)));
        m_checked += n;
    }
    if (end > m_checked) {
        const auto* p = static_cast<const Bytef*>(data) + (m_checked - offset);
        m_sum = static_cast<uint32_t>(crc32(m_sum, p, static_cast<uInt>(end - m_checked)));
        m_checked = end;
    }
    if (m_checked == m_length && m_sum != m_expected) {
        m_failed = true;
        GlobalLog().Write("archive member does not match its CRC, refused\n");
    }
    return !m_failed;
}

VFile* OpenZipMember(const std::string& archive, const std::string& member, uint64_t maxBytes) {
    if (VFile* f = OpenStoredInPlace(archive, member)) return f;
    return ExtractToTemporary(archive, member, maxBytes);
}

bool ListZipMembers(const std::string& path, std::vector<ArchiveMember>* out) {
    out->clear();
    ZipArchive zip;
    return zip.Open(path) && zip.List(out);
}

}  // namespace vorn
