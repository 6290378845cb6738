// SPDX-License-Identifier: MIT
#include "gamemusic/psx/psf_file.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/io/whole_file.h"
#include "gamemusic/psx/psx_machine.h"
#include "platform/files.h"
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
    // Grows with what the data really unpacks to, up to one byte past the limit.
    out->resize(std::min<size_t>(kMaxExeBytes + 1, std::max<size_t>(size * 4, 64 * 1024)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    for (;;) {
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(out->size() - z.total_out);
        rc = inflate(&z, Z_FINISH);
        if (rc != Z_BUF_ERROR || z.avail_out != 0 || out->size() > kMaxExeBytes) break;
        out->resize(std::min<size_t>(kMaxExeBytes + 1, out->size() * 2));
    }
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
    out->shrink_to_fit();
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

bool ReadContainer(const std::string& path, PsfContainer* c, size_t* bytes, std::string* error) {
    std::vector<uint8_t> data;
    if (!ReadWholeVFile(path, kHeaderBytes, kMaxFileBytes, &data)) {
        *error = "cannot read " + path;
        return false;
    }
    *bytes = data.size();
    return ParsePsf(data.data(), data.size(), c, error);
}

// A library named as another system wrote it: the exact name, else the one
// file of that folder whose name matches without case.
std::string LibraryPath(const std::string& folder, const std::string& name) {
    const std::string exact = folder + name;
    if (FileExists(exact) || folder.find('>') != std::string::npos) return exact;
    const auto found = FindFileIgnoringCase(folder, name);
    return found ? folder + *found : exact;
}

// Reads a file and its libraries in load order, each file once: a library
// reached again by another route is already loaded; one that names a file
// on its own path is refused.
class ChainWalk {
public:
    explicit ChainWalk(PsfImage* image) : m_image(image) {}

    bool Walk(const std::string& path, int depth, bool mainLib, std::string* error) {
        if (depth > kPsfLibDepth) {
            *error = "libraries nested deeper than 8";
            return false;
        }
        const std::string id = Identity(path);
        if (std::find(m_stack.begin(), m_stack.end(), id) != m_stack.end()) {
            *error = "a library names itself: " + path;
            return false;
        }
        if (!m_seen.insert(id).second) return true;
        if (m_seen.size() > kMaxPsfChainFiles) {
            *error = "the libraries are more than " + std::to_string(kMaxPsfChainFiles) + " files";
            return false;
        }
        PsfContainer c;
        size_t fileBytes = 0;
        if (!ReadContainer(path, &c, &fileBytes, error)) return false;
        if (c.version != kPsfVersionPlayStation) {
            *error = "not a PlayStation PSF";
            return false;
        }
        m_bytes += fileBytes + c.program.size();
        if (m_bytes > kMaxPsfChainBytes) {
            *error = "the file and its libraries hold more than " +
                     std::to_string(kMaxPsfChainBytes >> 20) + " MB";
            return false;
        }
        ExeInfo exe;
        if (!ParseExe(c.program, &exe, error)) return false;
        m_stack.push_back(id);
        auto library = [&](const std::string& name, bool first) {
            if (name.empty() || name.find_first_of("/\\>") != std::string::npos || name == "." ||
                name == "..") {
                *error = "a library must lie beside the file: " + name;
                return false;
            }
            return Walk(LibraryPath(FolderOf(path), name), depth + 1, first, error);
        };
        auto lib = c.tags.find("_lib");
        if (lib != c.tags.end() && !library(lib->second, true)) return false;
        if (depth == 0) m_image->tags = TagsFrom(c.tags);
        // The first library of the file itself gives the entry.
        if (depth == 0 && !m_haveMainLib) m_image->entry = exe;
        if (depth == 1 && mainLib) {
            m_image->entry = exe;
            m_haveMainLib = true;
        }
        m_image->programs.push_back({exe, std::move(c.program)});
        for (int n = 2; n < 100; ++n) {
            auto more = c.tags.find("_lib" + std::to_string(n));
            if (more == c.tags.end()) break;
            if (!library(more->second, false)) return false;
        }
        m_stack.pop_back();
        return true;
    }

private:
    PsfImage* m_image;
    std::vector<std::string> m_stack;
    std::set<std::string> m_seen;
    size_t m_bytes = 0;
    bool m_haveMainLib = false;
};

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

bool ReadPsfImage(const std::string& path, PsfImage* image, std::string* error) {
    *image = PsfImage{};
    if (ChainWalk(image).Walk(path, 0, false, error)) return true;
    *image = PsfImage{};
    return false;
}

void LoadPsfImage(const PsfImage& image, PsxMachine& machine) {
    machine.Reset();
    for (const PsfImage::Program& p : image.programs) LoadExeText(p.text, p.exe, machine.Ram());
    machine.Start(image.entry.pc, image.entry.gp, image.entry.sp);
}

}  // namespace vorn::psx
