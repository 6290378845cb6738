// SPDX-License-Identifier: MIT
// The ID3 texts of an MP3 file as TagLib reads them. TagLib sits in the
// program module "vorn_id3" (platform/lazy_library.h), loaded on the first
// tag read, so runs that read no tags never load it.
#pragma once

#include <string>
#include <vector>

namespace vorn {

struct Id3Text {
    std::string id;       // the ID3v2 frame id ("TIT2", "COMM", ...)
    std::string stored;   // the bytes as stored (Latin-1 texts not converted)
    std::string utf8;     // the text as UTF-8, taking the stored encoding at its word
    bool latin1 = false;  // stored as Latin-1
};

struct Id3Texts {
    bool v1 = false;
    // ID3v1 under the v2 ids TIT2, TPE1, TALB, COMM (always Latin-1).
    std::vector<Id3Text> v1Fields;
    int v1Year = 0, v1Track = 0;
    bool v2 = false;
    // The ID3v2 text-information and comment frames in file order.
    std::vector<Id3Text> v2Frames;
};

// False when the file is not a readable MPEG file; otherwise fills `out`.
using ReadId3TextsFn = bool (*)(const char* path, Id3Texts* out);
inline constexpr char kId3Module[] = "vorn_id3";
inline constexpr char kId3Entry[] = "VornReadId3Texts";

}  // namespace vorn
