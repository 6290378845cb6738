// SPDX-License-Identifier: MIT
// RAR members, extracted through libarchive into a temporary file.
//
// libarchive is loaded on the first RAR path: with its compressors, XML and
// ICU it is the costliest library at start, and most runs never meet a RAR.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"

namespace vorn {

namespace {

// clang-format off
#define VORN_ARCHIVE_CALLS(X)                                                 \
    X(archive_read_new) X(archive_read_free)                                  \
    X(archive_read_support_format_rar) X(archive_read_support_format_rar5)    \
    X(archive_read_open_filename) X(archive_read_next_header)                 \
    X(archive_read_data) X(archive_entry_pathname_utf8)                       \
    X(archive_entry_pathname) X(archive_entry_filetype)                       \
    X(archive_entry_is_encrypted) X(archive_entry_size_is_set)                \
    X(archive_entry_size)
// clang-format on

struct ArchiveCalls {
#define VORN_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
    VORN_ARCHIVE_CALLS(VORN_ARCHIVE_MEMBER)
#undef VORN_ARCHIVE_MEMBER
};

// The calls, or null when libarchive does not load (logged once; RAR
// members then do not open). Never unloaded.
const ArchiveCalls* Archive() {
    static std::once_flag s_once;
    static ArchiveCalls s_calls;
    static bool s_ok = false;
    std::call_once(s_once, [] {
        void* lib = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            GlobalLog().Write(std::string("RAR: libarchive does not load: ") + (why ? why : "?") +
                              "\n");
            return;
        }
        s_ok = true;
#define VORN_ARCHIVE_TAKE(name)                                            \
    s_calls.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    s_ok = s_ok && s_calls.name;
        VORN_ARCHIVE_CALLS(VORN_ARCHIVE_TAKE)
#undef VORN_ARCHIVE_TAKE
        if (!s_ok) GlobalLog().Write("RAR: libarchive lacks a call this program makes\n");
    });
    return s_ok ? &s_calls : nullptr;
}

struct ArchiveReader {
    explicit ArchiveReader(const ArchiveCalls& calls) : api(calls), a(calls.archive_read_new()) {}
    ~ArchiveReader() {
        if (a) api.archive_read_free(a);
    }
    const ArchiveCalls& api;
    archive* a;
};

const char* EntryName(const ArchiveCalls& api, archive_entry* e) {
    const char* name = api.archive_entry_pathname_utf8(e);
    return name ? name : api.archive_entry_pathname(e);
}

}  // namespace

VFile* OpenRarMember(const std::string& archivePath, const std::string& member, uint64_t maxBytes) {
    const ArchiveCalls* api = Archive();
    if (!api) return nullptr;
    ArchiveReader r(*api);
    if (!r.a) return nullptr;
    api->archive_read_support_format_rar(r.a);
    api->archive_read_support_format_rar5(r.a);
    if (!IsRegularFile(archivePath)) return nullptr;
    if (api->archive_read_open_filename(r.a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        return nullptr;
    archive_entry* entry = nullptr;
    for (;;) {
        int h = api->archive_read_next_header(r.a, &entry);
        if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return nullptr;
        const char* name = EntryName(*api, entry);
        if (!name || api->archive_entry_filetype(entry) != AE_IFREG) continue;
        if (MemberNameEquals(name, strlen(name), member)) break;
    }
    if (api->archive_entry_is_encrypted(entry)) return nullptr;  // no password is ever given
    const bool sizeKnown = api->archive_entry_size_is_set(entry) != 0;
    const int64_t size = api->archive_entry_size(entry);
    if (sizeKnown && (size < 0 || static_cast<uint64_t>(size) > maxBytes)) return nullptr;
    // Never more than declared (a header can lie), nor than the limit.
    const uint64_t most = sizeKnown ? static_cast<uint64_t>(size) : maxBytes;

    TempFileWriter out;
    if (!out.ok()) return nullptr;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        la_ssize_t got = api->archive_read_data(r.a, chunk.data(), chunk.size());
        if (got < 0) return nullptr;  // damaged data or a failed CRC check
        if (got == 0) break;
        if (out.written() + static_cast<uint64_t>(got) > most) return nullptr;
        if (!out.Write(chunk.data(), static_cast<size_t>(got))) return nullptr;
    }
    if (sizeKnown && out.written() != static_cast<uint64_t>(size)) return nullptr;
    return out.Finish();
}

}  // namespace vorn
