// SPDX-License-Identifier: MIT
#include "selector/services.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "engine/command_ids.h"
#include "engine/engine_hooks.h"
#include "engine/host.h"
#include "engine/io/utils.h"
#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "selector/archive_listing.h"

namespace vorn {
namespace {

FileSelector& S() { return TheSelector(); }

std::mutex s_rectLock;
SelectorRect s_rect;

bool EndsWithNoCase(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

bool IsUrlPath(const std::string& p) {
    return IsUrl(p.c_str()) || strncasecmp(p.c_str(), "ftp://", 6) == 0;
}

// Where adding puts its entries: the list, and who hears of the first one
// (the hand-over that plays it once it is in).
struct AddTarget {
    // A worker's tries at a busy list (each waits for it a moment).
    static constexpr int kBusyTries = 100;
    PlayList& list;
    std::function<void(int index)> first;
    // A worker's: rising, it ends the adding; a busy list is waited for.
    const std::atomic<bool>* stop = nullptr;
    int added = 0;
    int Add(const std::string& path, const char* title) {
        int index = list.Add(path, title, 0);
        // The list is busy while its worker loads a song: a worker's
        // entry waits for it rather than going missing from the walk.
        for (int i = 1; index == -2 && stop && !Stopped() && i < kBusyTries; ++i)
            index = list.Add(path, title, 0);
        if (index >= 0) Arrived(index);
        return index;
    }
    bool Stopped() const { return stop && stop->load(); }
    void Arrived(int index) {
        if (added++ == 0 && first) first(index);
    }
};

// An archive's songs, up to `maxEntries` members (said on the console when
// cut).
int AddMembersTo(AddTarget& to, const std::string& path, FileSelector::ArchiveLister lister,
                 int maxEntries = kMaxAddEntries) {
    std::vector<ArchiveMember> members;
    ArchiveListBounds bounds;
    bounds.maxMembers = size_t(std::max(maxEntries, 0));
    bounds.maxNameBytes = kMaxArchiveNameBytes;
    if (to.stop) bounds.stop = [&to] { return to.Stopped(); };
    if (!lister(path, &members, &bounds)) return 0;
    if (bounds.cut && !to.Stopped())
        TheHost().ConsolePrint(
            "add: " + path + ": stopped after " + std::to_string(members.size()) + " entries\n",
            0xFFFFFF);
    int added = 0;
    for (const ArchiveMember& m : members) {
        if (to.Stopped()) break;
        if (ProbeSoundFormat(MakeMatchNames(m.name).c_str()) < 0) continue;
        if (to.Add(path + ">" + m.name, nullptr) >= 0) ++added;
    }
    return added;
}

struct FolderWalk {
    AddTarget& to;
    std::set<std::pair<dev_t, ino_t>> visited;
    int entriesLeft;   // directory entries still to look at
    bool cut = false;  // an entry was left unseen for the bound
};

int AddFolder(FolderWalk& w, const std::string& path, int depth) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // A link back to a folder on the way down would recurse for ever.
    if (!w.visited.insert({st.st_dev, st.st_ino}).second) return 0;
    auto items = ListDirectory(path);
    if (!items) return 0;
    std::sort(items->begin(), items->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    TitleMap titles;
    bool titlesLoaded = false;
    int handled = 0;
    const std::string base = path == "/" ? path : path + "/";
    const auto& registry = SoundFormatRegistry();
    for (const DirEntry& d : *items) {
        if (w.entriesLeft <= 0) {
            w.cut = true;
            break;
        }
        if (w.to.Stopped()) break;
        --w.entriesLeft;
        const std::string full = base + d.name;
        if (d.isDirectory()) {
            if (depth + 1 < kMaxAddDepth) {
                AddFolder(w, full, depth + 1);
                ++handled;
            }
            continue;
        }
        if (EndsWithNoCase(d.name, ".zip")) {
            handled += AddMembersTo(w.to, full, ListZipMembersWithin);
            continue;
        }
        const std::string names = MakeMatchNames(d.name, full);
        int format = -1;
        for (size_t i = 0; i < registry.size(); ++i)
            if (registry[i].match && registry[i].match(names.c_str())) {
                format = int(i);
                break;
            }
        // Browse-only entries (archives, containers) are not played as files.
        if (format < 0 || QuerySoundFormat(format, kQueryAttributes) == kKindArchive) continue;
        if (!titlesLoaded) {
            LoadFolderTitleCache(titles, path);
            titlesLoaded = true;
        }
        auto t = titles.find(d.name);
        const char* title =
            t != titles.end() && !t->second.title.empty() ? t->second.title.c_str() : nullptr;
        w.to.Add(full, title);
        ++handled;
    }
    return handled;
}

// The selector row shown on a menu line (lines around the cursor).
int MenuRow(int line, int lines) {
    const int rows = S().RowCount();
    int f = S().Cursor();
    if (f + lines >= rows) f = rows - lines;
    return line + (f - lines / 2 < 0 ? lines / 2 : f);
}

// The play-list item of a menu line, and the base of the lines.
int MenuItem(PlayList& list, int line, int lines, int* base) {
    const int n = list.Count();
    const int c = list.CurrentIndex();
    int b = c + lines / 2 < n ? c : n - lines / 2;
    if (b < lines / 2) b = lines / 2;
    *base = b;
    return line + b;
}

int HistoryEntryOf(int line, int lines, int h) {
    int e = line;
    if (lines / 2 <= 0 && lines >= h) e += h - lines;
    return e;
}

// Adds every audio track of a disc source; -1 when `path` is none.
int AddDiscTo(AddTarget& to, const std::string& path) {
    auto lister = GetSelectorLinks().listDisc;
    std::vector<SelectorDiscTrack> tracks;
    if (!lister || !lister(path, &tracks)) return -1;
    int added = 0;
    for (const SelectorDiscTrack& t : tracks)
        if (to.Add(t.path, nullptr) >= 0) ++added;
    return added;
}

int AddFolderTo(AddTarget& to, const std::string& path, int maxEntries) {
    if (int added = AddDiscTo(to, path); added >= 0) return added;
    std::string container, member, ext;
    if (SplitArchivePath(path, &container, &member, &ext))
        return ext == "zip" || ext == "mp3"
                   ? AddMembersTo(to, container, ListZipMembersWithin, maxEntries)
                   : 0;
    FolderWalk w{to, {}, maxEntries};
    const int handled = AddFolder(w, path, 0);
    if (w.cut)
        TheHost().ConsolePrint(
            "add: " + path + ": stopped after " + std::to_string(maxEntries) + " entries\n",
            0xFFFFFF);
    return handled;
}

// Paths whose songs may be many (a drive's folders, an archive's members):
// only the add worker takes them.
bool IsWalked(const std::string& full) {
    return EndsWithNoCase(full, ".zip") || EndsWithNoCase(full, ".rar") || IsDirectory(full);
}

// SelectorAddPath's adding of an absolute path or a URL, on any thread.
int AddPathTo(AddTarget& to, const std::string& full, bool url) {
    PlayList& list = to.list;
    if (!url) {
        const int before = list.Count();
        if (AddDiscTo(to, full) >= 0) return before;
        if (EndsWithNoCase(full, ".zip")) {
            AddMembersTo(to, full, ListZipMembersWithin);
            return before;
        }
        // A RAR archive given by name adds its songs too: as one entry it
        // could never play.
        if (EndsWithNoCase(full, ".rar")) {
            AddMembersTo(to, full, ListRarMembers);
            return before;
        }
        if (IsDirectory(full)) {
            AddFolderTo(to, full, kMaxAddEntries);
            return before;
        }
    }
    const size_t cut = url ? std::string::npos : full.rfind('/');
    const std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    const std::string folder = cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
    const int format = ProbeSoundFormat(MakeMatchNames(name, full).c_str());
    if (format < 0) return -1;
    int answer;
    if (format == kFormatPlayList) {
        answer = list.Count();
        if (!list.Open(full)) return -1;
        if (list.Count() > answer) to.Arrived(answer);
    } else {
        answer = to.Add(full, nullptr);
    }
    SelectorEntry e = MakeEntry();
    if (e.SetName(name) && e.SetFolder(folder)) {
        e.format = format;
        e.kind =
            QuerySoundFormat(format, kQueryAttributes) == kKindArchive ? kKindArchive : kKindFile;
        if (!url)
            if (auto st = StatPath(full)) {
                e.attributes = st->attributes;
                e.SetSize(st->size);
                e.SetCreated(st->creationTime);
            }
        S().AddHistory(e);
    }
    return answer;
}

}  // namespace

int AddZipToPlayList(PlayList& list, const std::string& path, const std::atomic<bool>* stop,
                     int maxEntries) {
    AddTarget to{list, nullptr, stop};
    return AddMembersTo(to, path, ListZipMembersWithin, maxEntries);
}

int AddFolderToPlayList(PlayList& list, const std::string& path, const std::atomic<bool>* stop,
                        int maxEntries) {
    AddTarget to{list, nullptr, stop};
    return AddFolderTo(to, path, maxEntries);
}

int SelectorAddPath(const std::string& path, const PlayRequest& play) {
    PlayList* list = SelectorList(kListCurrent);
    if (!list || path.empty()) return -1;
    std::string full = path;
    const bool url = IsUrlPath(path);
    if (!url) {
        std::error_code ec;
        full = std::filesystem::absolute(path, ec).lexically_normal().string();
        if (ec || full.empty()) return -1;
        if (full.size() > 1 && full.back() == '/') full.pop_back();
    }
    // A path given while the worker still adds waits its turn behind it:
    // what is handed over arrives in the order it was given.
    if (!S().AddsPending() && (url || !IsWalked(full))) {
        AddTarget to{*list, nullptr};
        return AddPathTo(to, full, url);
    }
    S().QueueAdd([list, full, url, play](const std::atomic<bool>& stop) {
        // An entry that starts an empty list plays by itself.
        AddTarget to{*list,
                     [play](int index) {
                         if (play && play->exchange(false) && index > 0)
                             TheHost().PostCommand(cmd::kPlayIndex, index);
                     },
                     &stop};
        AddPathTo(to, full, url);
        if (to.added == 0 && !stop.load()) TheHost().CannotPlay(full);
    });
    return kAddPathQueued;
}

bool SelectorStart() {
    S().StartTitleReader();
    S().LoadHistory();
    TheSelectorView().Show(0);
    Hooks().selectorForgetHistory = [](const char* path) {
        if (path) TheSelector().RemoveHistory(path);
    };
    Hooks().selectorRefresh = SelectorRefresh;
    return true;
}

bool SelectorStop() {
    Hooks().selectorForgetHistory = nullptr;
    Hooks().selectorRefresh = nullptr;
    S().StopJobs();
    S().StopTitleReader();
    const bool saved = S().SaveHistory();
    TheSelectorView().Show(0);
    return saved;
}

bool SelectorOpenFolder(const std::string& path) {
    // A folder that cannot be listed is never shown under its name.
    return S().Enter(path);
}
namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_MUSIC_DIR="$HOME/Music" in the user-dirs.dirs format: a quoted value
// that may start with $HOME.
std::string MusicDirFromUserDirs(const std::string& home) {
    std::string config;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/')
        config = c;
    else if (!home.empty())
        config = home + "/.config";
    else
        return {};
    const auto text = ReadWholeFile(config + "/user-dirs.dirs", 1 << 20);
    std::istringstream in(text.value_or(std::string()));
    std::string line;
    static const std::string kKey = "XDG_MUSIC_DIR=";
    while (std::getline(in, line)) {
        if (line.compare(0, kKey.size(), kKey) != 0) continue;
        std::string v = line.substr(kKey.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
        return v;
    }
    return {};
}

}  // namespace

std::string SelectorStartFolder() {
    const char* h = std::getenv("HOME");
    const std::string home = h && h[0] == '/' ? TrimTrailingSeparator(h) : std::string();
    if (const char* m = std::getenv("XDG_MUSIC_DIR"); m && IsFolder(m))
        return TrimTrailingSeparator(m);
    if (std::string m = MusicDirFromUserDirs(home); IsFolder(m)) return TrimTrailingSeparator(m);
    return IsFolder(home) ? home : std::string("/");
}

bool SelectorRefresh() { return S().List(S().Folder()); }
int SelectorGetRowCount() { return S().RowCount(); }
int SelectorGetListingCount() { return S().ListingCount(); }
int SelectorMoveCursor(int delta, int page) { return S().MoveCursor(delta, page); }
int SelectorGetCursor() { return S().Cursor(); }
int SelectorGetTopRow() { return S().TopRow(); }
int SelectorSetCursor(int position) { return S().SetCursor(position) ? 1 : 0; }
bool SelectorSwitchDrive(int delta) { return S().SwitchDrive(delta); }
bool SelectorActivate(int mode) { return S().ActivateCursor(mode); }
bool SelectorGoUp(int levels) { return S().GoUp(levels); }

bool SelectorLockListing(std::vector<SelectorEntry>** listing) {
    if (!TryLockFor(S().ListingLock(), 100)) return false;
    // The holder may replace every row: what the title reader copied is stale.
    S().NoteListingReplacedLocked();
    if (listing) *listing = &S().Listing();
    return true;
}

int SelectorUnlockListing() {
    // The order is rebuilt before anyone else may index the new rows through it.
    S().Resort();
    S().ListingLock().unlock();
    return 1;
}

int SelectorGetFolder(std::string* out) {
    *out = S().Folder();
    return int(out->size()) + 1;
}
int SelectorSetFolder(const std::string& path) { return S().SetFolder(path) ? 1 : 0; }
int SelectorResort() {
    S().Resort();
    return 1;
}
int SelectorSortBy(int mode) {
    S().Sort(mode);
    return 1;
}
bool SelectorRemoveEntry(int position) { return S().RemoveEntry(position); }
int SelectorForgetHistory(const std::string& path) { return S().RemoveHistory(path); }
int SelectorSetSortMode(int mode) {
    S().SetSortMode(mode);
    return S().SortMode();
}
int SelectorFindName(const std::string& name) { return S().FindName(name); }
void SelectorSetVisibleRows(int rows) { S().SetVisibleRows(rows); }
int SelectorSearch(const char* text, int step) { return S().Search(text, step); }

bool SelectorPaintRow(int position, TextCanvas& canvas, int x, int y, int width) {
    SelectorEntry row;
    if (!S().CopyRow(position, &row, 50)) return false;
    S().PaintEntry(row, canvas, x, y, width);
    return true;
}

int SelectorShowWindow(int show) { return TheSelectorView().Show(show); }

void SelectorSetWindowRect(const SelectorRect& r) {
    std::lock_guard<std::mutex> g(s_rectLock);
    s_rect = r;
}

SelectorRect SelectorGetWindowRect() {
    std::lock_guard<std::mutex> g(s_rectLock);
    return s_rect;
}

int SelectorMenuLine(int* index, int line, int lines, std::string* text) {
    PlayList* list = SelectorList(kListCurrent);
    const char* kNone = "--- no entry---";
    if (!list || list->Count() < 2) {
        SelectorEntry row;
        if (!S().CopyRow(MenuRow(line, lines), &row)) {
            *text = kNone;
            return 0;
        }
        *text = row.title[0] ? row.Title() : row.Name();
        if (index) *index = MenuRow(line, lines);
        return 1;
    }
    int base = 0;
    const int item = MenuItem(*list, line, lines, &base);
    std::string path, title;
    if (item < 0 || !list->EntryPath(item, path)) {
        *text = kNone;
        return 0;
    }
    list->EntryTitle(item, title);
    if (title.empty()) title = GetFileNamePart(path.c_str());
    if (title.empty()) title = "---no title---";
    *text = title;
    if (index) *index = base;
    return item == list->CurrentIndex() ? -(base + line + 32) : item + 32;
}

int SelectorMenuPick(int line, int lines) {
    PlayList* list = SelectorList(kListCurrent);
    if (!list || list->Count() < 2) {
        S().SetCursor(MenuRow(line, lines));
        S().ActivateCursor(kActivatePlay);
        return 0;
    }
    int base = 0;
    const int item = MenuItem(*list, line, lines, &base);
    if (item >= 0 && item < list->Count()) list->PlayIndex(item);
    return 1;
}

int SelectorHistoryLine(int* index, int line, int lines, std::string* text) {
    const std::vector<SelectorEntry> h = S().History();
    const int e = HistoryEntryOf(line, lines, int(h.size()));
    if (e < 0 || e >= int(h.size())) {
        *text = "--- no entry---";
        return 0;
    }
    *text = h[size_t(e)].title[0] ? h[size_t(e)].Title() : h[size_t(e)].Name();
    if (index) *index = e;
    return 1;
}

int SelectorHistoryPick(int line, int lines) {
    const std::vector<SelectorEntry> h = S().History();
    const int e = HistoryEntryOf(line, lines, int(h.size()));
    if (e < 0 || e >= int(h.size())) return 0;
    return S().Activate(h[size_t(e)], kActivateEnqueuePlay) ? 1 : 0;
}

}  // namespace vorn
