// SPDX-License-Identifier: MIT
#include "gamemusic/psx/psf_file.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/io/whole_file.h"
#include "gamemusic/psx/psx_machine.h"
#include "platform/text.h"

namespace vorn::psx {

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxTagBytes = 50000;

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

std::string Trim(const char* b, const char* e) {
    while (b < e && static_cast<unsigned char>(*b) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(e[-1]) <= 0x20) --e;
    return std::string(b, e);
}

bool Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *error = "zlib cannot start";
        return false;
    }
    out->assign(kMaxExeBytes + 1, 0);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t made = z.total_out;
    inflateEnd(&z);
    if (made > kMaxExeBytes) {
        *error = "the program unpacks to more than 2 MB";
        return false;
    }
    if (rc != Z_STREAM_END) {
        *error = "the packed program is damaged";
        return false;
    }
    out->resize(made);
    return true;
}

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("/>");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string Identity(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string id(real);
    free(real);
    return id;
}

bool ReadContainer(const std::string& path, PsfContainer* c, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, kHeaderBytes, kMaxFileBytes, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    return ParsePsf(bytes.data(), bytes.size(), c, error);
}

// Walks a file and its libraries in load order: `visit` gets every
// container with its depth (0 for the file itself) and whether it is the
// first library of its parent.
using Visitor =
    std::function<bool(const PsfContainer&, int depth, bool mainLib, std::string* error)>;

bool WalkChain(const std::string& path, int depth, bool mainLib, std::vector<std::string>& stack,
               const Visitor& visit, std::string* error) {
    if (depth > kPsfLibDepth) {
        *error = "libraries nested deeper than 8";
        return false;
    }
    const std::string id = Identity(path);
    if (std::find(stack.begin(), stack.end(), id) != stack.end()) {
        *error = "a library names itself: " + path;
        return false;
    }
    PsfContainer c;
    if (!ReadContainer(path, &c, error)) return false;
    if (c.version != kPsfVersionPlayStation) {
        *error = "not a PlayStation PSF";
        return false;
    }
    stack.push_back(id);
    auto library = [&](const std::string& name, bool first) {
        if (name.empty() || name.find_first_of("/\\>") != std::string::npos || name == "." ||
            name == "..") {
            *error = "a library must lie beside the file: " + name;
            return false;
        }
        return WalkChain(FolderOf(path) + name, depth + 1, first, stack, visit, error);
    };
    auto lib = c.tags.find("_lib");
    if (lib != c.tags.end() && !library(lib->second, true)) return false;
    if (!visit(c, depth, mainLib, error)) return false;
    for (int n = 2; n < 100; ++n) {
        auto more = c.tags.find("_lib" + std::to_string(n));
        if (more == c.tags.end()) break;
        if (!library(more->second, false)) return false;
    }
    stack.pop_back();
    return true;
}

}  // namespace

bool ParsePsf(const uint8_t* data, size_t size, PsfContainer* out, std::string* error) {
    if (size < kHeaderBytes || memcmp(data, "PSF", 3) != 0) {
        *error = "not a PSF file";
        return false;
    }
    out->version = data[3];
    const uint64_t reserved = Le32(data + 4), packed = Le32(data + 8);
    const uint32_t crc = Le32(data + 12);
    if (kHeaderBytes + reserved + packed > size) {
        *error = "the file is cut short";
        return false;
    }
    const uint8_t* program = data + kHeaderBytes + reserved;
    out->reserved.assign(data + kHeaderBytes, program);
    out->program.clear();
    if (packed > 0) {
        if (crc32(0, program, static_cast<uInt>(packed)) != crc) {
            *error = "the program's CRC does not match";
            return false;
        }
        if (!Unpack(program, packed, &out->program, error)) return false;
    }
    const uint8_t* tag = program + packed;
    const size_t rest = size - (tag - data);
    out->tags.clear();
    if (rest >= 5 && memcmp(tag, "[TAG]", 5) == 0)
        out->tags =
            ParsePsfTags(reinterpret_cast<const char*>(tag + 5), std::min(rest - 5, kMaxTagBytes));
    return true;
}

std::map<std::string, std::string> ParsePsfTags(const char* text, size_t size) {
    std::map<std::string, std::string> tags;
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(memchr(p, '\n', end - p));
        if (!eol) eol = end;
        const char* eq = static_cast<const char*>(memchr(p, '=', eol - p));
        if (eq) {
            std::string key = Trim(p, eq);
            for (char& ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            std::string value = Trim(eq + 1, eol);
            if (!key.empty()) {
                auto [it, fresh] = tags.emplace(key, value);
                if (!fresh) it->second += "\n" + value;
            }
        }
        p = eol + 1;
    }
    return tags;
}

int ParsePsfTime(const std::string& text) {
    int64_t total = 0, part = 0, fraction = 0, scale = 0;
    bool digits = false, inFraction = false;
    int colons = 0;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            digits = true;
            if (inFraction) {
                if (scale < 1000) {
                    fraction = fraction * 10 + (ch - '0');
                    scale = scale ? scale * 10 : 10;
                }
            } else {
                part = part * 10 + (ch - '0');
                if (part > INT_MAX) return -1;
            }
        } else if (ch == ':' && !inFraction) {
            if (++colons > 2) return -1;
            total = (total + part) * 60;
            part = 0;
        } else if ((ch == '.' || ch == ',') && !inFraction) {
            inFraction = true;
        } else if (ch == ' ' || ch == '\t') {
            continue;
        } else {
            return -1;
        }
    }
    if (!digits) return -1;
    int64_t ms = (total + part) * 1000;
    if (scale) ms += fraction * 1000 / scale;
    return ms > INT_MAX ? -1 : static_cast<int>(ms);
}

PsfTags TagsFrom(const std::map<std::string, std::string>& tags) {
    PsfTags t;
    auto text = [&](const char* key) {
        auto it = tags.find(key);
        std::string v = it == tags.end() ? std::string() : LegacyToUtf8(it->second);
        v.resize(Utf8CutLength(v, 255));
        return v;
    };
    t.title = text("title");
    t.artist = text("artist");
    t.game = text("game");
    t.year = text("year");
    t.genre = text("genre");
    t.copyright = text("copyright");
    t.psfby = text("psfby");
    t.comment = text("comment");
    auto length = tags.find("length");
    if (length != tags.end()) t.lengthMs = ParsePsfTime(length->second);
    if (t.lengthMs >= 0) {
        auto fade = tags.find("fade");
        t.fadeMs = fade == tags.end() ? 0 : std::max(0, ParsePsfTime(fade->second));
    }
    return t;
}

bool ParseExe(const std::vector<uint8_t>& image, ExeInfo* info, std::string* error) {
    if (image.size() < kExeHeaderBytes || memcmp(image.data(), "PS-X EXE", 8) != 0) {
        *error = "the program is not a PS-X EXE";
        return false;
    }
    const uint8_t* h = image.data();
    info->pc = Le32(h + 0x10);
    info->gp = Le32(h + 0x14);
    info->textAddr = Le32(h + 0x18);
    info->textSize = Le32(h + 0x1C);
    const uint32_t stackBase = Le32(h + 0x30), stackSize = Le32(h + 0x34);
    info->sp = stackBase ? stackBase + stackSize : 0x801FFFF0;
    const uint32_t start = info->textAddr & 0x1FFFFFFF;
    const uint64_t size = std::min<uint64_t>(info->textSize, image.size() - kExeHeaderBytes);
    if (start >= PsxMachine::kRamBytes || start + size > PsxMachine::kRamBytes) {
        *error = "the program's text lies outside RAM";
        return false;
    }
    info->textSize = static_cast<uint32_t>(size);
    return true;
}

void LoadExeText(const std::vector<uint8_t>& image, const ExeInfo& info, uint8_t* ram) {
    memcpy(ram + (info.textAddr & 0x1FFFFFFF), image.data() + kExeHeaderBytes, info.textSize);
}

bool ReadPsfTags(const std::string& path, PsfTags* tags, std::string* error) {
    std::vector<std::string> stack;
    return WalkChain(
        path, 0, false, stack,
        [&](const PsfContainer& c, int depth, bool, std::string* err) {
            ExeInfo exe;
            if (!ParseExe(c.program, &exe, err)) return false;
            if (depth == 0) *tags = TagsFrom(c.tags);
            return true;
        },
        error);
}

bool LoadPsf(const std::string& path, PsxMachine& machine, std::string* error) {
    machine.Reset();
    std::vector<std::string> stack;
    ExeInfo start, mainLib;
    bool haveMainLib = false;
    const bool ok = WalkChain(
        path, 0, false, stack,
        [&](const PsfContainer& c, int depth, bool isMainLib, std::string* err) {
            ExeInfo exe;
            if (!ParseExe(c.program, &exe, err)) return false;
            LoadExeText(c.program, exe, machine.Ram());
            // The first library of the file itself gives the entry.
            if (depth == 1 && isMainLib) {
                mainLib = exe;
                haveMainLib = true;
            }
            if (depth == 0) start = exe;
            return true;
        },
        error);
    if (!ok) return false;
    const ExeInfo& entry = haveMainLib ? mainLib : start;
    machine.Start(entry.pc, entry.gp, entry.sp);
    return true;
}

}  // namespace vorn::psx
