// SPDX-License-Identifier: MIT
// zlib and minizip, loaded on the first zip, compressed cache or packed
// game-music file (platform/lazy_library.h).
#include <minizip/unzip.h>
#include <zlib.h>

#include "platform/lazy_library.h"
#include "platform/library_names.h"

namespace {
vorn::LazyLibrary s_zlib(vorn::kZlibLibrary);
vorn::LazyLibrary s_minizip(vorn::kMinizipLibrary);
}  // namespace

// clang-format off
VORN_LAZY_CALL(s_zlib, uLong, crc32, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len), 0)
VORN_LAZY_CALL(s_zlib, int, inflateInit_, (z_streamp strm, const char* version, int size),
               (strm, version, size), Z_VERSION_ERROR)
VORN_LAZY_CALL(s_zlib, int, inflate, (z_streamp strm, int flush), (strm, flush), Z_STREAM_ERROR)
VORN_LAZY_CALL(s_zlib, int, inflateEnd, (z_streamp strm), (strm), Z_STREAM_ERROR)
VORN_LAZY_CALL(s_zlib, int, compress, (Bytef* dest, uLongf* destLen, const Bytef* src, uLong srcLen),
               (dest, destLen, src, srcLen), Z_MEM_ERROR)
VORN_LAZY_CALL(s_zlib, uLong, compressBound, (uLong srcLen), (srcLen), 0)
VORN_LAZY_CALL(s_zlib, int, uncompress, (Bytef* dest, uLongf* destLen, const Bytef* src, uLong srcLen),
               (dest, destLen, src, srcLen), Z_MEM_ERROR)

VORN_LAZY_CALL(s_minizip, unzFile, unzOpen64, (const void* path), (path), nullptr)
VORN_LAZY_CALL(s_minizip, int, unzClose, (unzFile f), (f), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzGoToFirstFile, (unzFile f), (f), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzGoToNextFile, (unzFile f), (f), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzLocateFile, (unzFile f, const char* name, int caseFlag),
               (f, name, caseFlag), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzGetCurrentFileInfo64,
               (unzFile f, unz_file_info64* info, char* name, uLong nameSize, void* extra,
                uLong extraSize, char* comment, uLong commentSize),
               (f, info, name, nameSize, extra, extraSize, comment, commentSize), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzGetFilePos64, (unzFile f, unz64_file_pos* pos), (f, pos),
               UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzGoToFilePos64, (unzFile f, const unz64_file_pos* pos), (f, pos),
               UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzOpenCurrentFile, (unzFile f), (f), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzReadCurrentFile, (unzFile f, voidp buf, unsigned len),
               (f, buf, len), UNZ_PARAMERROR)
VORN_LAZY_CALL(s_minizip, int, unzCloseCurrentFile, (unzFile f), (f), UNZ_PARAMERROR)
// clang-format on
