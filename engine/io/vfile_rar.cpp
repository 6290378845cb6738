// SPDX-License-Identifier: MIT
// RAR archives through libarchive (loaded on first use, lazy_archive.cpp):
// member lists, and members extracted into a temporary file.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <vector>

#include "engine/io/archive_members.h"
#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"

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

}  // namespace

VFile* OpenRarMember(const std::string& archivePath, const std::string& member, uint64_t maxBytes) {
    ArchiveReader r;
    if (!r.Open(archivePath)) return nullptr;
    archive_entry* entry = nullptr;
    for (;;) {
        int h = archive_read_next_header(r.a, &entry);
        if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return nullptr;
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

    TempFileWriter out;
    if (!out.ok()) return nullptr;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        la_ssize_t got = archive_read_data(r.a, chunk.data(), chunk.size());
        if (got < 0) return nullptr;  // damaged data or a failed CRC check
        if (got == 0) break;
        if (out.written() + static_cast<uint64_t>(got) > most) return nullptr;
        if (!out.Write(chunk.data(), static_cast<size_t>(got))) return nullptr;
    }
    if (sizeKnown && out.written() != static_cast<uint64_t>(size)) return nullptr;
    return out.Finish();
}

bool ListRarMembers(const std::string& path, std::vector<ArchiveMember>* out) {
    out->clear();
    ArchiveReader r;
    if (!r.Open(path)) return false;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(r.a, &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name && archive_entry_filetype(entry) != AE_IFDIR) {
            const la_int64_t size = archive_entry_size(entry);
            out->push_back({name, size > 0 ? uint64_t(size) : 0});
        }
        archive_read_data_skip(r.a);
    }
    return !out->empty();
}

}  // namespace vorn
