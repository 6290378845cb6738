// SPDX-License-Identifier: MIT
// Zip members: stored members are served in place (their CRC checked), everything
// else is extracted by the zip reader into a temporary file.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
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
// the zip reader, which reads the central directory. `badCrc` is set for a
// member whose bytes do not match its CRC (the zip reader refuses it too).
VFile* OpenStoredInPlace(const std::string& archive, const std::string& member, bool* badCrc) {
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
        if (!WindowMatchesCrc(fd, base, unpacked, crc)) {
            GlobalLog().Write("archive member does not match its CRC, refused\n");
            *badCrc = true;
            break;
        }
        VFile* f = VFileBuilder::NewWindow(fd, base, unpacked);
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

bool WindowMatchesCrc(int fd, int64_t base, int64_t length, uint32_t expected) {
    std::vector<Bytef> chunk(static_cast<size_t>(std::min<int64_t>(length, 1 << 18)));
    uLong sum = crc32(0, nullptr, 0);
    for (int64_t done = 0; done < length;) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(length - done, int64_t(chunk.size())));
        const ssize_t n = pread(fd, chunk.data(), want, base + done);
        if (n <= 0) return false;
        sum = crc32(sum, chunk.data(), static_cast<uInt>(n));
        done += n;
    }
    return static_cast<uint32_t>(sum) == expected;
}

VFile* OpenZipMember(const std::string& archive, const std::string& member, uint64_t maxBytes) {
    bool badCrc = false;
    if (VFile* f = OpenStoredInPlace(archive, member, &badCrc)) return f;
    if (badCrc) {
        errno = EBADMSG;  // the zip reader refuses it too
        return nullptr;
    }
    return ExtractToTemporary(archive, member, maxBytes);
}

}  // namespace vorn
