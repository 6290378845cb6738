// SPDX-License-Identifier: MIT
// ROM zip archives of the arcade drivers, found under the ROM folders: the
// program folder's "roms/" and the lines of "rompath.txt". A folder is a
// prefix: the archive "neogeo" is looked for as "<folder>neogeo.zip", in the
// order of the folders. Members are found by name: the exact name, else one
// that differs only in case (ROM sets are often packed with other cases than
// the game lists give).
//
// Threads: the folders are set at start by the shell (any thread may replace
// them; readers take a copy). The other functions work on their own handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/zip_archive.h"

namespace vorn {

// Replaces the ROM folders (each ends with '/').
void SetRomFolders(std::vector<std::string> folders);
std::vector<std::string> RomFolders();

// An archive name as a game list gives it: a bare file name without folder or
// extension. Empty names, "." and "..", and names holding '/', '\\' or a NUL
// are refused, so a list cannot reach outside the ROM folders.
bool IsSafeArchiveName(const std::string& name);

// The first archive of that name under the ROM folders that opens; a closed
// archive when none does (or the name is not safe).
ZipArchive RomArchiveOpen(const std::string& archive);
// True when a file of that name exists under some ROM folder.
bool RomArchiveExists(const std::string& archive);
// The uncompressed size of a member, -1 when it is missing or larger than
// any ROM region of the boards. With an index of the archive (a set of many
// members) the member is found without a walk of the archive.
int64_t RomArchiveMemberSize(ZipArchive& zip, const std::string& member,
                             const ZipIndex* index = nullptr);
// Reads the member whole; false unless its size is exactly `size` and every
// byte was read intact.
bool RomArchiveReadMember(ZipArchive& zip, const std::string& member, uint8_t* buffer,
                          uint64_t size, const ZipIndex* index = nullptr);

}  // namespace vorn
