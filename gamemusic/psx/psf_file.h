// SPDX-License-Identifier: MIT
// PSF files (version 1, PlayStation): the container (signature, reserved
// area, zlib-packed program with its CRC-32, "[TAG]" text), the tag reader,
// the PS-X EXE loader and the "_lib" chain that loads a program with the
// libraries it names.
//
// Libraries are looked up only in the folder of the file that names them
// (without regard to case when the exact name is missing): names with a path
// separator or "..", chains deeper than 8 and files that name themselves again
// are refused. A file reached twice is read and loaded once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn::psx {

class PsxMachine;

constexpr uint8_t kPsfVersionPlayStation = 0x01;
constexpr int kPsfLibDepth = 8;
// A PS-X EXE: its 2 KB header and text that fits in RAM.
constexpr uint32_t kExeHeaderBytes = 0x800;
constexpr uint32_t kMaxExeBytes = kExeHeaderBytes + 2 * 1024 * 1024;

struct PsfContainer {
    uint8_t version = 0;
    std::vector<uint8_t> reserved;
    std::vector<uint8_t> program;  // unpacked
    // Keys in lower case; repeated keys joined by a line feed.
    std::map<std::string, std::string> tags;
};

// Reads a whole container from memory; false with the reason in `error`.
bool ParsePsf(const uint8_t* data, size_t size, PsfContainer* out, std::string* error);
// The "[TAG]" text after the program: "key=value" lines, blanks around both
// trimmed.
std::map<std::string, std::string> ParsePsfTags(const char* text, size_t size);
// "h:mm:ss.d", "m:ss.d", "s.d" (a comma also separates the fraction) in ms;
// -1 when the text is not a time.
int ParsePsfTime(const std::string& text);

struct PsfTags {
    int lengthMs = -1;  // -1: none (and then no fade)
    int fadeMs = 0;
    std::string title, artist, game, year, genre, copyright, psfby, comment;
};
PsfTags TagsFrom(const std::map<std::string, std::string>& tags);

struct ExeInfo {
    uint32_t pc = 0, gp = 0, sp = 0;
    uint32_t textAddr = 0, textSize = 0;
};
// Checks a PS-X EXE image: the header, and text that lies inside RAM.
bool ParseExe(const std::vector<uint8_t>& image, ExeInfo* info, std::string* error);
// Copies the checked text into RAM.
void LoadExeText(const std::vector<uint8_t>& image, const ExeInfo& info, uint8_t* ram);

// What one walk of a file and its libraries gives: the tags of the file
// itself, every program in load order and the entry (the first library's,
// else the file's own).
struct PsfImage {
    struct Program {
        ExeInfo exe;
        std::vector<uint8_t> text;  // the whole checked PS-X EXE
    };
    PsfTags tags;
    std::vector<Program> programs;
    ExeInfo entry;
};
// A walk reads at most this many files, holding at most this many bytes
// (read and unpacked together).
constexpr size_t kMaxPsfChainFiles = 32;
constexpr size_t kMaxPsfChainBytes = 48u << 20;

// Reads `path` and every library it names, each file once. False with the
// reason when any of them cannot be read or the chain passes its bounds.
bool ReadPsfImage(const std::string& path, PsfImage* image, std::string* error);
// Resets `machine`, copies the programs in order and starts at the entry.
void LoadPsfImage(const PsfImage& image, PsxMachine& machine);

}  // namespace vorn::psx
