// SPDX-License-Identifier: MIT
// RAR archives through libarchive (loaded on first use, lazy_archive.cpp):
// member lists, and members extracted into a temporary file.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/io/archive_members.h"
#include "engine/io/debug_log.h"
#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"
#include "platform/byte_order.h"

namespace vorn {

namespace {

// Frees the reader however the scope ends.
struct ArchiveReader {
    ArchiveReader() : a(archive_read_new()) {
        if (a) {
            archive_read_support_format_rar(a);
            archive_read_support_format_rar5(a);
        }
    }
    ~ArchiveReader() {
        if (a) archive_read_free(a);
    }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    bool Open(const std::string& path) {
        return a && IsRegularFile(path) &&
               archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK;
    }
    archive* a;
};

const char* EntryName(archive_entry* e) {
    const char* name = archive_entry_pathname_utf8(e);
    return name ? name : archive_entry_pathname(e);
}

struct StoredSum {
    uint32_t crc;
    uint64_t size;
};

// The FILE_CRC of the index-th file block (from 0) of a RAR 4 archive, when
// that block's data is stored whole in this file (method "store", not split
// across volumes, not encrypted). libarchive checks the sums of packed
// members but passes stored ones unchecked. Nothing for RAR 5, another
// method, or a layout this walk does not follow.
std::optional<StoredSum> Rar4StoredSum(const std::string& path, int index) {
    constexpr unsigned char kMark[7] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
    constexpr uint8_t kFileBlock = 0x74, kSubBlock = 0x7a, kEndBlock = 0x7b;
    constexpr uint16_t kLongBlock = 0x8000, kLargeFile = 0x0100;
    constexpr uint16_t kSplitOrEncrypted = 0x0007;
    constexpr uint8_t kMethodStore = 0x30;
    const int fd = OpenRegularFile(path);
    if (fd < 0) return std::nullopt;
    std::optional<StoredSum> found;
    unsigned char h[40];
    bool walking = pread(fd, h, 7, 0) == 7 && memcmp(h, kMark, 7) == 0;
    int files = 0;
    for (int64_t at = 7; walking;) {
        walking = false;
        const ssize_t n = pread(fd, h, sizeof h, at);
        if (n < 7) break;
        const uint8_t type = h[2];
        const uint16_t flags = ReadLe16(h + 3);
        const uint16_t size = ReadLe16(h + 5);
        if (size < 7 || type == kEndBlock) break;
        const bool packed = type == kFileBlock || type == kSubBlock;
        if ((packed && (size < 32 || n < 32)) || ((flags & kLongBlock) && n < 11)) break;
        if ((flags & kLargeFile) && packed && (size < 40 || n < 40)) break;
        uint64_t data = (packed || (flags & kLongBlock)) ? ReadLe32(h + 7) : 0;
        if (packed && (flags & kLargeFile)) data |= uint64_t(ReadLe32(h + 32)) << 32;
        if (type == kFileBlock && files++ == index) {
            uint64_t unpacked = ReadLe32(h + 11);
            if (flags & kLargeFile) unpacked |= uint64_t(ReadLe32(h + 36)) << 32;
            if (h[25] == kMethodStore && !(flags & kSplitOrEncrypted) && data == unpacked)
                found = StoredSum{ReadLe32(h + 16), unpacked};
            break;
        }
        if (data > uint64_t(INT64_MAX) - uint64_t(at) - size) break;
        at += static_cast<int64_t>(size + data);
        walking = true;
    }
    close(fd);
    return found;
}

}  // namespace

VFile* OpenRarMember(const std::string& archivePath, const std::string& member, uint64_t maxBytes) {
    ArchiveReader r;
    if (!r.Open(archivePath)) return nullptr;
    archive_entry* entry = nullptr;
    int index = -1;  // of the entry among the archive's file blocks
    for (;;) {
        int h = archive_read_next_header(r.a, &entry);
        if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return nullptr;
        ++index;
        const char* name = EntryName(entry);
        if (!name || archive_entry_filetype(entry) != AE_IFREG) continue;
        if (MemberNameEquals(name, strlen(name), member)) break;
    }
    if (archive_entry_is_encrypted(entry)) return nullptr;  // no password is ever given
    const bool sizeKnown = archive_entry_size_is_set(entry) != 0;
    const int64_t size = archive_entry_size(entry);
    if (sizeKnown && (size < 0 || static_cast<uint64_t>(size) > maxBytes)) return nullptr;
    // Never more than declared (a header can lie), nor than the limit.
    const uint64_t most = sizeKnown ? static_cast<uint64_t>(size) : maxBytes;
    // The block is paired with the entry by its place and its size.
    std::optional<StoredSum> stored = Rar4StoredSum(archivePath, index);
    if (stored && (!sizeKnown || stored->size != static_cast<uint64_t>(size))) stored.reset();

    TempFileWriter out;
    if (!out.ok()) return nullptr;
    std::vector<char> chunk(1 << 16);
    uLong sum = 0;
    for (;;) {
        la_ssize_t got = archive_read_data(r.a, chunk.data(), chunk.size());
        if (got < 0) return nullptr;  // damaged data or a failed CRC check
        if (got == 0) break;
        if (out.written() + static_cast<uint64_t>(got) > most) return nullptr;
        if (!out.Write(chunk.data(), static_cast<size_t>(got))) return nullptr;
        if (stored)
            sum = crc32(sum, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(got));
    }
    if (sizeKnown && out.written() != static_cast<uint64_t>(size)) return nullptr;
    if (stored && sum != stored->crc) {
        GlobalLog().Write("rar: " + member + " does not match its CRC, refused\n");
        return nullptr;
    }
    return out.Finish();
}

bool ListRarMembers(const std::string& path, std::vector<ArchiveMember>* out,
                    ArchiveListBounds* bounds) {
    out->clear();
    ArchiveReader r;
    if (!r.Open(path)) return false;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(r.a, &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name && archive_entry_filetype(entry) != AE_IFDIR) {
            if (!bounds->Admit(*out, strlen(name))) break;
            const la_int64_t size = archive_entry_size(entry);
            out->push_back({name, size > 0 ? uint64_t(size) : 0});
        }
        archive_read_data_skip(r.a);
    }
    return !out->empty();
}

}  // namespace vorn
