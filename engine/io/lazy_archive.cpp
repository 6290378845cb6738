// SPDX-License-Identifier: MIT
// libarchive, loaded on the first RAR path (platform/lazy_library.h): with its
// compressors, XML and ICU it is the costliest library at start, and most
// runs never meet a RAR.
#include <archive.h>
#include <archive_entry.h>

#include "platform/lazy_library.h"
#include "platform/library_names.h"

namespace {
vorn::LazyLibrary s_archive(vorn::kArchiveLibrary);
}  // namespace

// clang-format off
VORN_LAZY_CALL(s_archive, archive*, archive_read_new, (void), (), nullptr)
VORN_LAZY_CALL(s_archive, int, archive_read_free, (archive* a), (a), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, int, archive_read_support_format_rar, (archive* a), (a), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, int, archive_read_support_format_rar5, (archive* a), (a), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, int, archive_read_open_filename, (archive* a, const char* f, size_t b), (a, f, b), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, int, archive_read_next_header, (archive* a, archive_entry** e), (a, e), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, la_ssize_t, archive_read_data, (archive* a, void* d, size_t n), (a, d, n), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, int, archive_read_data_skip, (archive* a), (a), ARCHIVE_FATAL)
VORN_LAZY_CALL(s_archive, const char*, archive_entry_pathname, (archive_entry* e), (e), nullptr)
VORN_LAZY_CALL(s_archive, const char*, archive_entry_pathname_utf8, (archive_entry* e), (e), nullptr)
VORN_LAZY_CALL(s_archive, __LA_MODE_T, archive_entry_filetype, (archive_entry* e), (e), 0)
VORN_LAZY_CALL(s_archive, int, archive_entry_is_encrypted, (archive_entry* e), (e), 1)
VORN_LAZY_CALL(s_archive, int, archive_entry_size_is_set, (archive_entry* e), (e), 0)
VORN_LAZY_CALL(s_archive, la_int64_t, archive_entry_size, (archive_entry* e), (e), 0)
// clang-format on
