// SPDX-License-Identifier: MIT
// Disc images are checked before libcdio reads them: its readers trust the
// image (a damaged NRG footer walks it off its buffers) and a TOC sheet may
// name any file on the system, which libcdio then opens relative to the
// working folder. What an image may reference:
//   - its data files lie in the image's own folder, after links are
//     resolved (a CUE sheet's "<name>.bin", a TOC sheet's FILE,
//     AUDIOFILE and DATAFILE names);
//   - an NRG image is one file: its chunks lie in its footer, its tracks in
//     the data before the footer.
// Anything else is refused with the reason.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// An NRG image from its last bytes (`tail`, at most the whole file, at least
// the footer and its chunks: the last kNrgTailBytes do) and the file's size.
constexpr size_t kNrgTailBytes = 4096 + 12;
bool CheckNrgImage(std::string_view tail, uint64_t fileSize, std::string* why);

// The CD-TEXT packs of an NRG image (its CDTX chunk) as the public description
// of CD-TEXT lays them out: 18-byte packs of types 0x80-0x8F, each with its
// CRC; blocks in order, each numbering its packs from 0 and closing with the
// three size-information packs whose counts match; texts libcdio can hold.
bool CheckCdText(std::string_view packs, std::string* why);
// The CRC a CD-TEXT pack stores in its bytes 16 and 17 (big-endian), from its
// first 16 bytes.
uint16_t CdTextPackCrc(const unsigned char* pack);

// A CUE sheet: the "<name>.bin" libcdio reads beside it must lie in the
// sheet's folder.
bool CheckCueImage(const std::string& cuePath, std::string* why);

// A TOC sheet's text rewritten for libcdio: only the words it needs, every
// data file as the absolute path it resolves to in `folder` (the sheet's
// folder, resolved). False with the reason when a word is not understood, a
// file lies outside, or the tracks do not hold together.
bool RewriteTocSheet(std::string_view text, const std::string& folder, std::string* out,
                     std::string* why);

// Rewritten sheets are read by libcdio from a file of its own under $TMPDIR
// (platform/files.h MakeMarkedTempFile; libcdio wants the extension),
// removed once the sheet is read. The marker is a comment of the sheet.
constexpr const char* kTocTempTag = "disc";
constexpr const char* kTocTempMarker = "// vorn: a rewritten sheet, removed once read\n";
// Removes the rewritten sheets a killed process left (at start).
int RemoveStaleTocSheets();

// `path` resolved (links followed) lies in the resolved `folder` itself (not
// below it);
// `resolved` receives the resolved path. False when either does not exist.
bool LiesInFolder(const std::string& path, const std::string& folder, std::string* resolved);

}  // namespace vorn
