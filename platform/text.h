// SPDX-License-Identifier: MIT
// Text helpers. Text is UTF-8 everywhere inside; texts read from legacy files
// (titles, lists, lyrics, tags, station names) that are not valid UTF-8 are
// converted on the way in from the likeliest of CP932 (Japanese), GBK
// (Chinese) and Windows-1252 (Latin-1), all through LegacyToUtf8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

bool IsValidUtf8(std::string_view s);

// Length of the UTF-8 sequence that starts with byte `b` (1 for ASCII, for a
// stray continuation byte and for an invalid lead byte).
int Utf8SequenceLength(unsigned char b);

// CP932 -> UTF-8 through iconv; bytes that do not convert become U+FFFD.
std::string Cp932ToUtf8(std::string_view s);

// GBK -> UTF-8 through iconv; bytes that do not convert become U+FFFD.
std::string GbkToUtf8(std::string_view s);

// Windows-1252 (Latin-1 with printable 0x80-0x9F) -> UTF-8; its five unused
// bytes become U+FFFD.
std::string Cp1252ToUtf8(std::string_view s);

enum class LegacyEncoding { kCp932, kGbk, kCp1252 };

// The likeliest encoding of a text that is not UTF-8, scored on what its
// bytes make in each: kana and kanji for CP932, common hanzi for GBK, accented
// letters inside Latin words for Windows-1252; bytes that do not convert count
// against. CP932 wins ties.
LegacyEncoding GuessLegacyEncoding(std::string_view s);

// The text unchanged when it is valid UTF-8, else converted from the encoding
// GuessLegacyEncoding picks. Every tag and title text goes through here.
std::string LegacyToUtf8(std::string_view s);

// The text unchanged when it is valid UTF-8, else converted from CP932: for
// files that are UTF-8 or Shift-JIS by their format (lyrics, play lists),
// where a damaged Japanese text must not be read as Latin-1.
std::string Cp932TextToUtf8(std::string_view s);

// True for a lead byte of a CP932 double-byte character (0x81-0x9F, 0xE0-0xFC).
inline bool IsCp932LeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The largest length <= maxBytes that does not split a UTF-8 character of s.
size_t Utf8CutLength(std::string_view s, size_t maxBytes);

// Copies `src` into the fixed field `dst` of `size` bytes (size >= 1), cut on a
// character boundary and always NUL-terminated; returns the bytes copied.
size_t CopyToField(char* dst, size_t size, std::string_view src);

// Reads a fixed field that may lack its NUL.
std::string FieldText(const char* field, size_t size);

}  // namespace vorn
