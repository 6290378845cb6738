// SPDX-License-Identifier: MIT
#include "formats/cddb.h"

#include <cstdio>
#include <cstdlib>

#include "engine/io/http_client.h"
#include "engine/io/key_value_file.h"
#include "engine/io/vfile.h"
#include "formats/xmcd_entry.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "platform/text.h"

namespace vorn {

namespace {

// This limit caps both a fetched answer and a cached entry read back from disk.
constexpr int kMaxAnswerBytes = 65536;
// Titles are cut at a UTF-8 boundary to at most this many bytes.
constexpr size_t kMaxTitleBytes = 80;

std::string Hex(uint32_t id) {
    char buf[16];
    // Eight lowercase zero-padded hex digits; for example, 0x1a2b gives "00001a2b". Used in both
    // the query and the cache file name.
    snprintf(buf, sizeof buf, "%08x", id);
    return buf;
}

// The body of a GET, at most kMaxAnswerBytes; nullopt when it fails.
bool FetchText(const std::string& url, std::string* body) {
    VFilePtr f(VFile::OpenHttp(url, true));
    if (!f) return false;
    body->clear();
    char buf[4096];
    // Reads in 4 KiB pieces until Read returns 0 or less. The answer fails as soon as it grows
    // past kMaxAnswerBytes, so exactly 65536 bytes still pass. An empty body counts as a failure.
    for (;;) {
        int got = VFile::Read(f.get(), buf, sizeof buf);
        if (got <= 0) break;
        body->append(buf, static_cast<size_t>(got));
        if (body->size() > kMaxAnswerBytes) return false;
    }
    return !body->empty();
}

// Lines of a protocol answer without their CR.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A last piece without a newline is still a line, and a trailing newline adds no empty line.
    // For example, "a\r\nb" gives "a" and "b".
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

std::string Title(const std::string& raw) {
    // Converted to UTF-8 first, so the cut never splits a character.
    std::string text = LegacyToUtf8(raw);
    return text.substr(0, Utf8CutLength(text, kMaxTitleBytes));
}

bool Names(const XmcdEntry& entry, uint32_t id) {
    for (uint32_t named : entry.DiscIds())
        if (named == id) return true;
    return false;
}

// The cache file is named by the disc id under dat/cddb in the program folder.
std::string CachePath(uint32_t id) { return ProgramFolder() + "dat/cddb/" + Hex(id); }

// An entry of an inexact match carries the matched disc's id, so the server's
// entries are taken as they parse; a cached one must name this disc, since
// its file name alone could have been written for another.
// `named` tells whether the entry names the disc.
bool FromEntry(const std::string& text, const CddbDisc& disc, bool cached, CddbTitles* out,
               std::string* why, bool* named = nullptr) {
    XmcdEntry entry(text);
    if (!entry.Parse()) {
        *why = "the entry breaks the xmcd rules";
        return false;
    }
    // Computed even for server entries, so the caller can decide whether to cache.
    const bool ours = Names(entry, disc.id);
    if (named) *named = ours;
    if (cached && !ours) {
        *why = "the entry is for another disc id";
        return false;
    }
    out->artist = Title(entry.Artist());
    out->album = Title(entry.DiscTitle());
    // An empty genre keeps the value already in out, such as the query's category.
    if (!entry.Genre().empty()) out->genre = Title(entry.Genre());
    out->year = entry.Year();
    out->tracks.clear();
    for (int i = 0; i < entry.TrackCount(); ++i) out->tracks.push_back(Title(entry.TrackTitle(i)));
    return true;
}

}  // namespace

CddbServer LoadCddbServer() {
    CddbServer server;
    const std::string path = ProgramFolder() + "cddb.txt";
    // Host and port come from ReadServerSetting. The path is taken only when it is non-empty and
    // starts with "/"; otherwise CddbServer's own path stays.
    ReadServerSetting(path, &server.host, &server.port);
    KeyValueFile file;
    std::string text;
    if (file.Load(path) && file.GetString("path", &text) && !text.empty() && text[0] == '/')
        server.path = text;
    return server;
}

std::string CddbQueryUrl(const CddbServer& server, const CddbDisc& disc) {
    // For example, id 0x12345678 with tracks at 150 and 225 and a lead-out at 450 gives
    // "cddb+query+12345678+2+150+225+6". The last number is whole seconds, because the division by
    // 75 is integer division.
    std::string cmd = "cddb+query+" + Hex(disc.id) + "+" + std::to_string(disc.startsLba.size());
    for (int32_t lba : disc.startsLba) cmd += "+" + std::to_string(lba);
    cmd += "+" + std::to_string(disc.leadOutLba / 75);
    return "http://" + server.host + ":" + std::to_string(server.port) + server.path +
           "?cmd=" + cmd + "&hello=user+localhost+vorn+0.1&proto=5";
}

bool LastCddbMatch(const std::string& answer, std::string* category, std::string* id,
                   std::string* title) {
    const std::vector<std::string> lines = Lines(answer);
    if (lines.empty()) return false;
    const std::string& status = lines[0];
    auto split = [&](const std::string& line) {
        // "category discid artist / title"
        size_t a = line.find(' ');
        if (a == std::string::npos) return false;
        size_t b = line.find(' ', a + 1);
        if (b == std::string::npos) return false;
        *category = line.substr(0, a);
        *id = line.substr(a + 1, b - a - 1);
        *title = line.substr(b + 1);
        return !category->empty() && !id->empty();
    };
    // A 200 answer holds one match after the code, such as "rock 12345678 Artist / Album".
    if (status.compare(0, 4, "200 ") == 0) return split(status.substr(4));
    if (status.compare(0, 3, "210") != 0 && status.compare(0, 3, "211") != 0) return false;
    bool found = false;
    // For 210 or 211, each listed line up to "." is split in turn into the same outputs. found
    // becomes true once any line yields both a category and an id.
    for (size_t i = 1; i < lines.size() && lines[i] != "."; ++i) found = split(lines[i]) || found;
    return found;
}

bool CddbReadBody(const std::string& answer, std::string* entry) {
    const std::vector<std::string> lines = Lines(answer);
    // Only a 210 answer carries an entry. Its lines are joined with "\n" until ".". An answer with
    // no terminating "." or no lines before it fails.
    if (lines.empty() || lines[0].compare(0, 3, "210") != 0) return false;
    entry->clear();
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == ".") return !entry->empty();
        *entry += lines[i] + "\n";
    }
    return false;  // no terminating "."
}

bool LookupCddb(const CddbServer& server, const CddbDisc& disc, CddbTitles* out, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    // A cached entry that does not parse or names another disc falls through to the network.
    if (auto cached = ReadWholeFile(CachePath(disc.id), kMaxAnswerBytes))
        if (FromEntry(*cached, disc, true, out, why)) return true;
    // Without a host, only the cache can answer.
    if (server.host.empty()) {
        *why = "no CDDB server is set";
        return false;
    }
    std::string answer, category, id, title;
    if (!FetchText(CddbQueryUrl(server, disc), &answer) ||
        !LastCddbMatch(answer, &category, &id, &title)) {
        *why = "the query found no match";
        return false;
    }
    // The query's own texts stand until the entry arrives.
    const size_t slash = title.find(" / ");
    out->artist = Title(slash == std::string::npos ? title : title.substr(0, slash));
    out->album = Title(slash == std::string::npos ? title : title.substr(slash + 3));
    out->genre = Title(category);
    // Category and id come from the server, so both are escaped before they go into the request.
    const std::string readUrl = "http://" + server.host + ":" + std::to_string(server.port) +
                                server.path + "?cmd=cddb+read+" + EscapeRequestTarget(category) +
                                "+" + EscapeRequestTarget(id) +
                                "&hello=user+localhost+vorn+0.1&proto=5";
    std::string entry;
    if (!FetchText(readUrl, &answer) || !CddbReadBody(answer, &entry)) {
        *why = "the read failed";
        // Still true: the query's artist, album and genre stay in out, and why tells what failed.
        return true;
    }
    bool named = false;
    if (!FromEntry(entry, disc, false, out, why, &named)) return true;
    // Only an entry that names this disc can be found again in the cache.
    if (named) {
        MakeFolders(ProgramFolder() + "dat/cddb");
        // Written atomically with mode 0644 under the disc's id, where the next lookup reads it
        // first.
        WriteFileAtomic(CachePath(disc.id), entry, 0644);
    }
    return true;
}

}  // namespace vorn
