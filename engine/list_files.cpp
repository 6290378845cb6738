// SPDX-License-Identifier: MIT
// Play-list files: reading M3U, PLS and the program's own "#VORN PLAYLIST"
// lists, and writing the own format.
//
// A list file is outside input: lines are cut to 1024 bytes, a NUL ends a
// line, numbers are range-checked, and a list that includes itself (directly
// or through other lists) is refused by the nested list that would open it
// again.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "engine/io/debug_log.h"
#include "engine/io/unread_files.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "engine/list_entries.h"
#include "engine/save_report.h"
#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vorn {

namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxTitle = 255;
constexpr size_t kMaxListFileBytes = 64u << 20;
// Nested lists deeper than this are refused even without a cycle.
constexpr int kMaxNesting = 16;
// How long reading a list waits for a busy list before giving up.
constexpr int kAppendWaitMs = 2000;

bool IsAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string CanonicalPath(const std::string& path) {
    if (IsUrl(path.c_str())) return path;
    int sep = FindArchiveSeparator(path.c_str());
    std::string file = sep >= 0 ? path.substr(0, static_cast<size_t>(sep)) : path;
    char* real = realpath(file.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    free(real);
    return sep >= 0 ? out + path.substr(static_cast<size_t>(sep)) : out;
}

// The folder entries are relative to: for an archive member the member's
// folder inside the archive ('/' or '\\' there), else the file's folder.
std::string BaseFolder(const std::string& path) {
    if (IsUrl(path.c_str())) return {};
    int sep = FindArchiveSeparator(path.c_str());
    size_t cut = path.rfind('/');
    if (sep >= 0) {
        size_t inside = path.find_last_of("/\\");
        cut = inside != std::string::npos && inside > static_cast<size_t>(sep)
                  ? inside
                  : static_cast<size_t>(sep);
    }
    if (cut != std::string::npos) return path.substr(0, cut + 1);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    std::string base = cwd;
    if (base.empty() || base.back() != '/') base.push_back('/');
    return base;
}

// The whole text of a list: files, archive members and URLs through the file
// layer. A stream that is still open but has no line yet gets up to 50 waits
// of 100 ms.
std::optional<std::string> ReadListText(const std::string& path) {
    VFilePtr f(VFile::Open(path));
    if (!f) return std::nullopt;
    std::string text;
    if (f->kind() == VFileKind::HttpStream) {
        int budget = 50;
        std::vector<char> line(kMaxLine + 1);
        while (text.size() < kMaxListFileBytes) {
            int got = VFile::ReadLine(f.get(), line.data(), static_cast<int>(line.size()));
            if (got > 0) {
                text.append(line.data());
                text.push_back('\n');
                continue;
            }
            if (!VFile::IsOpen(f.get()) || budget-- <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // What came after the last complete line.
        std::vector<char> rest(65536);
        int n = VFile::ReadAvailable(f.get(), rest.data(), static_cast<int>(rest.size()));
        if (n > 0) text.append(rest.data(), static_cast<size_t>(n));
        return text;
    }
    std::vector<char> chunk(65536);
    for (;;) {
        int n = VFile::Read(f.get(), chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        text.append(chunk.data(), static_cast<size_t>(n));
        if (text.size() > kMaxListFileBytes) return std::nullopt;
    }
    return text;
}

// Hands each line to `take` until it answers false. Splits at CR, LF or
// CR LF; a NUL ends the line; each line is cut to kMaxLine bytes and turned
// into UTF-8. One line at a time: a list of millions of lines is never held
// twice.
//
// A list whose first line ends in CR LF was written on Windows, where '\\'
// separates folders: its lines get '/' instead (after the CP932 conversion,
// whose second bytes may be '\\'). PLS titles keep their text.
template <typename Take>
void ForEachLine(const std::string& text, Take take) {
    const size_t firstEnd = text.find_first_of("\r\n");
    const bool windows = firstEnd != std::string::npos && text.compare(firstEnd, 2, "\r\n") == 0;
    auto isTitle = [](const std::string& l) {
        return l.size() > 5 && strncasecmp(l.c_str(), "Title", 5) == 0 && l[5] >= '0' &&
               l[5] <= '9';
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        std::string line = text.substr(i, std::min(end - i, kMaxLine));
        size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        line = Cp932TextToUtf8(line);
        if (windows && !isTitle(line)) std::replace(line.begin(), line.end(), '\\', '/');
        if (!take(line)) return;
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        i = end + 1;
    }
}

// A decimal number after optional blanks, clamped to the int range.
bool ParseNumber(const char* p, int* out) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    if (end == p) return false;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *out = static_cast<int>(v);
    return true;
}

std::string TitleCut(const std::string& t) { return t.substr(0, Utf8CutLength(t, kMaxTitle)); }

// "Title<digits>" or "File<digits>" (case ignored): the word and the number.
bool PlsItem(const std::string& line, const char* word, int* number) {
    size_t n = strlen(word);
    if (line.size() <= n || strncasecmp(line.c_str(), word, n) != 0) return false;
    if (line[n] < '0' || line[n] > '9') return false;
    return ParseNumber(line.c_str() + n, number);
}

std::string ValueAfterEquals(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

bool IsHttpLine(const std::string& path) { return strncasecmp(path.c_str(), "http://", 7) == 0; }

bool AnyFormatMatches(const std::string& path) {
    std::string names = MakeMatchNames(path);
    for (const SoundFormatEntry& e : SoundFormatRegistry())
        if (e.match && e.match(names.c_str())) return true;
    return false;
}

}  // namespace

bool ListEntries::OpenListFile(const std::string& p, bool playWhenEmpty) {
    if (p.empty()) return false;
    std::string canonical = CanonicalPath(p);
    {
        std::lock_guard<std::mutex> g(m_lock);
        bool includesItself = false;
        for (const std::string& outer : m_fileChain) includesItself |= outer == canonical;
        if (includesItself || m_depth > kMaxNesting) {
            DebugLog& log = GlobalLog();
            log.Write("play list includes itself: ");
            log.Write(p);
            log.Write("\n");
            return false;
        }
    }
    try {
        std::optional<std::string> text = ReadListText(p);
        // A local list that is there but unreadable (no permission, not a
        // regular file, too large) is never saved over with what this list
        // holds. A link to a missing file names no list: its save is tried,
        // and its failure said.
        if (!IsUrl(p.c_str()) && FindArchiveSeparator(p.c_str()) < 0) {
            struct stat st {};
            if (text || (stat(p.c_str(), &st) != 0 && errno == ENOENT))
                NoteFileRead(p);
            else
                NoteUnreadFile(p, "cannot be read");
        }
        if (!text) return false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_ownFiles.push_back(canonical);
        }
        return ReadListFile(p, *text, playWhenEmpty);
    } catch (const std::bad_alloc&) {
        GlobalLog().Write("out of memory reading play list: " + p + "\n");
        return false;
    }
}

bool ListEntries::ReadListFile(const std::string& path, const std::string& text,
                               bool playWhenEmpty) {
    const std::string base = BaseFolder(path);
    auto resolve = [&](const std::string& value) {
        return IsUrl(value.c_str()) || IsAbsolute(value) ? value : base + value;
    };
    const bool wasEmpty = Count() == 0;

    // Entries beyond what the list can still hold are not even collected.
    const size_t room = static_cast<size_t>(std::max(0, kMaxListEntries - Count()));
    bool full = false;
    std::vector<std::pair<std::string, std::string>> items;
    bool inPls = false;
    int pendingNumber = -1;
    bool havePending = false;
    std::string pendingPath, pendingTitle;
    int start = -1;
    auto keep = [&](const std::string& entryPath, const std::string& title) {
        if (items.size() >= room) {
            full = true;
            return;
        }
        items.emplace_back(entryPath, title);
    };
    auto flushPending = [&] {
        if (havePending && !pendingPath.empty()) keep(pendingPath, TitleCut(pendingTitle));
        pendingPath.clear();
        pendingTitle.clear();
    };

    ForEachLine(text, [&](const std::string& line) {
        if (full) return false;
        if (line.empty()) return true;
        if (line[0] == '#') {
            static const char kPosition[] = "PLAYING POSITION IS";
            if (line.compare(1, sizeof kPosition - 1, kPosition) == 0)
                ParseNumber(line.c_str() + sizeof kPosition, &start);
            return true;
        }
        if (strcasecmp(line.c_str(), "[playlist]") == 0) {
            inPls = true;
            return true;
        }
        if (inPls) {
            int n = 0;
            bool isTitle = PlsItem(line, "Title", &n);
            bool isFile = !isTitle && PlsItem(line, "File", &n);
            if (!isTitle && !isFile) return true;  // NumberOfEntries, Length, Version, ...
            if (!havePending || n != pendingNumber) {
                flushPending();
                pendingNumber = n;
                havePending = true;
            }
            std::string value = ValueAfterEquals(line);
            if (isTitle)
                pendingTitle = TitleCut(value);
            else if (!value.empty())
                pendingPath = resolve(value);
            return true;
        }
        std::string entry = resolve(line);
        // An http:// line is a stream, as in PLS, whatever its name ends in
        // (a station's address often has no extension at all).
        if (IsHttpLine(entry) || FileExists(entry) || IsDirectory(entry) || AnyFormatMatches(entry))
            keep(entry, std::string());
        return true;
    });
    if (inPls) flushPending();
    if (full)
        GlobalLog().Write("play list full (" + std::to_string(kMaxListEntries) +
                          " entries), the rest of " + path + " refused\n");

    if (!items.empty() && !AddEntries(items, kAppendWaitMs)) return false;
    if (wasEmpty && playWhenEmpty && m_events) m_events->Play(start >= 0 ? start : 0);
    if (wasEmpty && !playWhenEmpty && start >= 0 && start < Count()) SetCurrentIndex(start);
    return true;
}

int ListEntries::SavedPosition() const {
    // Never an entry that failed to play: the next start would fail again.
    // The first entry after it that has not failed, else the first at all.
    std::lock_guard<std::mutex> g(m_lock);
    const int count = static_cast<int>(m_entries.size());
    const int index = m_currentIndex;
    if (index < 0 || index >= count || m_entries[static_cast<size_t>(index)].info.size != -1)
        return index;
    for (int i = 1; i < count; ++i) {
        int k = (index + i) % count;
        if (m_entries[static_cast<size_t>(k)].info.size != -1) return k;
    }
    return -1;
}

bool ListEntries::Save(const std::string& path) const {
    if (!MaySaveOver(path, "play list")) return false;
    std::string text = "#VORN PLAYLIST\n";
    text += "#PLAYING POSITION IS " + std::to_string(SavedPosition()) + "\n";
    for (const std::string& p : Paths()) text += p + "\n";
    return SaveAndSay(path, text, "Play list");
}

}  // namespace vorn
