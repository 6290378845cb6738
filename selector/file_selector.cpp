// SPDX-License-Identifier: MIT
#include "selector/file_selector.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "engine/command_ids.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "selector/archive_listing.h"
#include "selector/handler_registry.h"
#include "selector/selector_links.h"
#include "selector/selector_sort.h"

namespace vorn {
namespace {

constexpr int kListingWaitMs = 100;
constexpr int kTextViewMaxBytes = 65536;

std::mutex s_drivesLock;
std::vector<std::string> s_driveOverride;

bool IsVirtual(const std::string& p) { return !p.empty() && p[0] == '@'; }

// Disc images list like folders of their tracks, when discs are supported.
bool OpensAsDisc(const std::string& name) {
    return GetSelectorLinks().listDisc && IsDiscImageName(name);
}

// Index of the drive holding `folder` (the longest matching root), -1 for
// virtual pages and relative paths.
int DriveIndexOf(const std::string& folder, const std::vector<std::string>& drives) {
    if (folder.empty() || folder[0] != '/') return -1;
    int best = -1;
    size_t bestLen = 0;
    for (size_t i = 0; i < drives.size(); ++i) {
        const std::string& d = drives[i];
        const bool match = d == "/" || folder == d ||
                           (folder.size() > d.size() && folder.compare(0, d.size(), d) == 0 &&
                            (folder[d.size()] == '/' || folder[d.size()] == '>'));
        if (match && (best < 0 || d.size() > bestLen)) {
            best = int(i);
            bestLen = d.size();
        }
    }
    return best;
}

// Cuts the last element of a path; false when nothing is left to cut.
bool CutLastElement(std::string& p) {
    while (p.size() > 1 && p.back() == '>') p.pop_back();
    const char* seps = IsVirtual(p) ? "/>\\" : "/>";
    const size_t pos = p.find_last_of(seps);
    if (pos == std::string::npos) return false;
    if (p[pos] == '>') {
        p.resize(pos + 1);  // the archive's root listing
    } else if (IsVirtual(p) && pos == 2 && p[pos] == '\\') {
        // The separator after the drive colon stays: the root page is "@:\".
        if (p.size() == 3) return false;
        p.resize(3);
    } else if (pos == 0) {
        if (p == "/") return false;
        p = "/";
    } else {
        p.resize(pos);
    }
    return true;
}

bool AlnumUpperPrefix(const std::string& text, const std::string& wanted) {
    size_t k = 0;
    for (char ch : text) {
        if (k == wanted.size()) break;
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) || c >= 0x80) continue;
        if (char(std::toupper(c)) != wanted[k]) return false;
        ++k;
    }
    return k == wanted.size();
}

// The cached title of `name`, met by walking `titles` forward: the names
// asked for must come in ascending order. Null when it has none.
const TitleRecord* NextTitle(const SortedTitles* titles, size_t& at, const std::string& name) {
    if (!titles) return nullptr;
    while (at < titles->size() && (*titles)[at].name < name) ++at;
    return at < titles->size() && (*titles)[at].name == name ? &(*titles)[at] : nullptr;
}

}  // namespace

std::string TrimTrailingSeparator(const std::string& path) {
    std::string p = path;
    if (p.size() > 1 && (p.back() == '/' || p.back() == '\\') && p != kRootPage) p.pop_back();
    return p;
}

std::string JoinSelectorPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '/' || last == '>' || last == '\\') return folder + name;
    return folder + "/" + name;
}

bool SplitArchivePath(const std::string& path, std::string* container, std::string* member,
                      std::string* extension) {
    const int sep = FindArchiveSeparator(path.c_str());
    if (sep < 0) return false;
    std::string c = path.substr(0, size_t(sep));
    const size_t slash = c.find_last_of("/\\");
    const size_t dot = c.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = c.substr(dot + 1);
    if (ext.size() >= 32) ext.clear();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (container) *container = c;
    if (member) *member = path.substr(size_t(sep) + 1);
    if (extension) *extension = ext;
    return true;
}

std::vector<std::string> SelectorDrives() {
    {
        std::lock_guard<std::mutex> g(s_drivesLock);
        if (!s_driveOverride.empty()) return s_driveOverride;
    }
    std::vector<std::string> drives{"/"};
    if (const char* home = std::getenv("HOME");
        home && home[0] == '/' && std::strcmp(home, "/") != 0)
        drives.push_back(TrimTrailingSeparator(home));
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point.rfind("/media/", 0) == 0 || point.rfind("/run/media/", 0) == 0 ||
            point.rfind("/mnt/", 0) == 0)
            if (std::find(drives.begin(), drives.end(), point) == drives.end())
                drives.push_back(point);
    }
    return drives;
}

void SetSelectorDrives(const std::vector<std::string>& drives) {
    std::lock_guard<std::mutex> g(s_drivesLock);
    s_driveOverride = drives;
}

FileSelector& TheSelector() {
    static FileSelector s_selector;
    return s_selector;
}

FileSelector::FileSelector() : m_fileInfo(NamedMutex("FILEINFO")) {
    m_archiveBound.store(kMaxArchiveMembers);
    std::fill(std::begin(rowCache), std::end(rowCache), -1);
    m_history.reserve(256);
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    SetToday(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

FileSelector::~FileSelector() {
    StopJobs();
    StopTitleReader();
}

void FileSelector::SetToday(int year, int month, int day) {
    m_todayYear = year;
    m_todayMonth = month;
    m_todayDay = day;
}

std::string FileSelector::Folder() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return m_folder;
}

std::string FileSelector::SearchText() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return m_search;
}

void FileSelector::SetFolderText(const std::string& folder) {
    std::lock_guard<std::mutex> g(m_textLock);
    m_folder = folder;
}

void FileSelector::NotifyWindow(int code, const std::string& text) {
    TheSelectorView().Notify(code, text);
}

void FileSelector::ResetListingLocked() {
    m_listing.clear();
    m_order.clear();
    m_generation.fetch_add(1);
    // The new rows are the folder's own: a catalog answer still on its way
    // is late.
    m_loadTag.fetch_add(1);
    m_loading.store(false);
}

void FileSelector::FinishListingLocked() {
    m_listingCount.store(int(m_listing.size()));
    Resort();
}

bool FileSelector::List(const std::string& path) {
    if (path.empty()) return false;
    m_redraw.store(true);
    NotifyWindow(1, path);
    if (IsVirtual(path)) {
        const std::string rest = path.substr(1);
        bool ok;
        if (rest == ":\\history")
            ok = ListHistoryPage();
        else if (rest == ":\\playlist")
            ok = ListPlayListPage(kListCurrent);
        else if (rest == ":\\bookmark")
            ok = ListPlayListPage(kListBookmarks);
        else if (rest == ":\\favorite")
            ok = ListPlayListPage(kListFavorites);
        else
            ok = ListRoot();
        if (ok) MoveCursor(0, 0);
        return ok;
    }
    std::string container, member, ext;
    if (SplitArchivePath(path, &container, &member, &ext)) {
        bool ok = false;
        bool handled = true;
        if (ext == "mp3" || ext == "zip")
            ok = ListArchive(container, member);
        else if (ext == "rar")
            ok = ListRar(container, member);
        else if (ext == "met")
            ok = ListCatalog(container, member);
        else
            handled = false;
        if (handled) {
            if (ok) {
                m_viewMode.store(0);
                MoveCursor(0, 0);
            }
            return ok;
        }
    }
    if (ListDisc(path)) return true;
    return ListFolder(path);
}

bool FileSelector::ListDisc(const std::string& path) {
    auto lister = GetSelectorLinks().listDisc;
    std::vector<SelectorDiscTrack> tracks;
    if (!lister || !lister(TrimTrailingSeparator(path), &tracks)) return false;
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return false;
    ResetListingLocked();
    m_viewMode.store(0);
    m_listing.push_back(MakeParentRow());
    for (const SelectorDiscTrack& t : tracks) {
        SelectorEntry e = MakeEntry();
        const size_t cut = t.path.rfind('/');
        if (cut == std::string::npos || !e.SetName(t.path.substr(cut + 1))) continue;
        e.SetTitle(t.title);
        e.kind = kKindFile;
        e.format = kFormatCdTrack;
        e.flags = kEntryTitleKnown | kEntryNoLookup;
        m_listing.push_back(e);
    }
    FinishListingLocked();
    MoveCursor(0, 0);
    return true;
}

bool FileSelector::ListFolder(const std::string& path) {
    auto items = ListDirectory(path);
    if (!items) return false;
    // Directory order is arbitrary: list by name so "file order" is stable.
    std::sort(items->begin(), items->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::unordered_set<std::string> names;
    for (const DirEntry& d : *items)
        if (!d.isDirectory()) names.insert(d.name);
    const std::shared_ptr<const SortedTitles> titles = SharedFolderTitleCache(path);
    size_t titleAt = 0;  // both in name order: one walk meets every cached title

    uint64_t gen = 0;
    {
        TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
        if (!lock) return false;
        ResetListingLocked();
        m_viewMode.store(0);
        if (TrimTrailingSeparator(path) != "/") m_listing.push_back(MakeParentRow());
        m_listing.reserve(items->size() + 1);
        for (const DirEntry& d : *items) {
            SelectorEntry e = MakeEntry();
            if (!e.SetName(d.name)) continue;
            e.attributes = d.attributes;
            e.SetSize(d.size);
            e.SetCreated(d.creationTime);
            e.SetLastUse(d.accessTime);
            e.kind = kKindFile;
            if (d.isDirectory()) {
                e.flags = kEntryNoLookup;
            } else {
                if (OpensAsDisc(d.name)) {
                    // A disc image opens like a folder of its tracks.
                    e.attributes |= kEntryAttrDirectory;
                    e.flags = kEntryNoLookup;
                    m_listing.push_back(e);
                    continue;
                }
                e.format = ProbeSoundFormat(MakeMatchNames(d.name).c_str());
                if (e.format < 0) continue;
                e.kind = QuerySoundFormat(e.format, kQueryAttributes) == kKindArchive ? kKindArchive
                                                                                      : kKindFile;
                const TitleRecord* cached = NextTitle(titles.get(), titleAt, d.name);
                if (cached) {
                    e.SetTitle(cached->title);
                    e.flags |= kEntryTitleKnown | kEntryNoLookup;
                }
                const size_t dot = d.name.rfind('.');
                const std::string stem = dot == std::string::npos ? d.name : d.name.substr(0, dot);
                if (names.count(stem + ".txt")) e.flags |= kEntryHasText;
            }
            m_listing.push_back(e);
        }
        FinishListingLocked();
        gen = m_generation.load();
    }
    MoveCursor(0, 0);
    RequestTitles(TrimTrailingSeparator(path), gen);
    return true;
}

bool FileSelector::ListRoot() {
    const std::vector<std::string> drives = SelectorDrives();
    std::vector<std::string> present;
    for (const std::string& d : drives)
        if (ListDirectory(d)) present.push_back(d);
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return false;
    ResetListingLocked();
    m_viewMode.store(0);
    for (const char* page : {"history", "playlist", "bookmark", "favorite"}) {
        SelectorEntry e = MakeEntry();
        e.SetName(page);
        e.attributes = kEntryAttrDirectory;
        e.flags = kEntryNoLookup;
        m_listing.push_back(e);
    }
    if (auto drives = GetSelectorLinks().discDrives)
        for (const std::string& d : drives()) present.push_back(d);
    for (const std::string& d : present) {
        SelectorEntry e = MakeEntry();
        if (!e.SetFolder(d)) continue;
        e.SetTitle(d);
        e.attributes = kEntryAttrDirectory;
        e.flags = kEntryNoLookup;
        m_listing.push_back(e);
    }
    FinishListingLocked();
    return true;
}

bool FileSelector::ListHistoryPage() {
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return false;
    ResetListingLocked();
    m_viewMode.store(0);
    m_listing.push_back(MakeParentRow());
    {
        std::lock_guard<std::mutex> g(m_historyLock);
        for (size_t i = 0; i < m_history.size(); ++i) {
            m_history[i].historyIndex = int32_t(i);
            m_listing.push_back(m_history[i]);
        }
    }
    FinishListingLocked();
    return true;
}

bool FileSelector::ListPlayListPage(int listId) {
    PlayList* list = SelectorList(listId);
    if (!list) return false;
    struct Item {
        std::string path, title;
        int loads;
    };
    std::vector<Item> items;
    const int count = list->Count();
    for (int i = 0; i < count; ++i) {
        Item it;
        if (!list->EntryPath(i, it.path)) break;
        list->EntryTitle(i, it.title);
        it.loads = list->EntryLoadCount(i);
        items.push_back(std::move(it));
    }
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return false;
    ResetListingLocked();
    m_viewMode.store(0);
    m_listing.push_back(MakeParentRow());
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        SelectorEntry e = MakeEntry();
        e.flags = kEntryListItem;
        const size_t cut = it.path.find_last_of("/>\\");
        const std::string folder =
            cut == std::string::npos ? std::string() : it.path.substr(0, cut + 1);
        const std::string name = cut == std::string::npos ? it.path : it.path.substr(cut + 1);
        if (!e.SetName(name) || !e.SetFolder(folder)) e.SetTitle(it.path);
        if (!IsUrl(it.path.c_str()) && it.path.find('>') == std::string::npos)
            if (auto st = StatPath(it.path)) e.attributes = st->attributes;
        if (!it.title.empty()) e.SetTitle(it.title);
        e.level = it.loads < 0 ? 0 : it.loads;
        e.format = ProbeSoundFormat(MakeMatchNames(name, it.path).c_str());
        e.param1 = int32_t(i);
        e.param2 = listId;
        if (QuerySoundFormat(e.format, kQueryAttributes) == kKindArchive)
            e.kind = kKindArchive;
        else
            e.kind = listId == kListCurrent ? kKindListItem : kKindFile;
        m_listing.push_back(e);
    }
    if (listId == kListCurrent) m_seenListCount.store(count);
    FinishListingLocked();
    return true;
}

bool FileSelector::ListTextView(const std::string& path) {
    VFilePtr f(VFile::Open(path));
    if (!f) return false;
    std::string text(kTextViewMaxBytes, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const int n = VFile::Read(f.get(), text.data() + got, int(text.size() - got));
        if (n <= 0) break;
        got += size_t(n);
    }
    text.resize(got);
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return false;
    ResetListingLocked();
    m_viewMode.store(1);
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos;
         start = lf + 1, lf = text.find('\n', start)) {
        std::string line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SelectorEntry e = MakeEntry();
        e.flags = kEntryNoLookup;
        const std::string utf8 = LegacyToUtf8(line);
        e.SetTitle(std::string_view(utf8).substr(0, Utf8CutLength(utf8, 255)));
        if (m_listing.empty()) e.SetName(path);
        m_listing.push_back(e);
    }
    m_listingCount.store(int(m_listing.size()));
    Sort(kSortNull);
    m_cursor.store(m_listing.empty() ? -1 : 0);
    m_top.store(0);
    NotifyWindow(0, {});
    return true;
}

void FileSelector::LeaveTextView() {
    m_viewMode.store(0);
    List(Folder());
}

void FileSelector::Resort() {
    const std::string folder = Folder();
    int mode = m_sortMode.load();
    if (folder == kHistoryPage)
        mode = kSortAccess;
    else if (folder == kPlayListPage || folder == kBookmarkPage || folder == kFavoritePage)
        mode = kSortNull;
    Sort(mode);
    // The title bar's copy belongs to the display thread: only the flag is
    // raised here, from whichever thread re-sorts.
    barDirty.store(true);
    NotifyWindow(0, {});
}

void FileSelector::Sort(int mode) {
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return;
    SortListing(m_listing, m_order, mode);
    m_rowCount.store(int(m_order.size()));
    m_listingCount.store(int(m_listing.size()));
    std::fill(std::begin(rowCache), std::end(rowCache), -1);
    m_redraw.store(true);
}

void FileSelector::SetSortMode(int mode) {
    const int cur = m_sortMode.load();
    if (mode == -1)
        mode = (cur + 1) % kSortModes;
    else if (mode == -2)
        mode = (cur + kSortModes - 1) % kSortModes;
    else if (mode < 0 || mode >= kSortModes)
        mode = ((mode % kSortModes) + kSortModes) % kSortModes;
    m_sortMode.store(mode);
    Resort();
}

int FileSelector::MoveCursor(int delta, int page) {
    const int count = m_rowCount.load();
    if (page <= 0) page = m_visibleRows.load();
    const int margin = m_viewMode.load() == 1 ? page / 2 - 2 : 4;
    const int old = m_cursor.load();
    int cursor = count <= 0 ? -1 : std::clamp(old + delta, 0, count - 1);
    int top = m_top.load();
    if (cursor < top + margin) top = cursor - margin;
    if (cursor - top >= page - margin) top = cursor + margin - page + 1;
    if (count < page + top) top = count - page;
    if (top < 0) top = 0;
    m_cursor.store(cursor);
    m_top.store(top);
    m_redraw.store(true);
    return cursor - old;
}

bool FileSelector::SetCursor(int position) {
    const int count = m_rowCount.load();
    const int c = count <= 0 ? -1 : std::clamp(position, 0, count - 1);
    m_cursor.store(c);
    m_redraw.store(true);
    return c != position;
}

void FileSelector::RememberPlace() {
    const std::string cur = TrimTrailingSeparator(Folder());
    std::lock_guard<std::mutex> g(m_placesLock);
    if (!cur.empty()) m_folderPlaces[cur] = Place{m_cursor.load(), m_top.load()};
}

bool FileSelector::SetFolder(const std::string& path) {
    bool wasLoading;
    {
        // Leaving the folder drops the answer of a catalog fetch for it.
        std::lock_guard<std::mutex> g(m_loadLock);
        m_loadTag.fetch_add(1);
        wasLoading = m_loading.exchange(false);
    }
    CancelLeftFetches(false);
    // While a catalog loaded, the cursor stood on another folder's rows.
    if (!wasLoading) RememberPlace();
    ShowFolder(path);
    if (wasLoading) NotifyWindow(1, Folder());
    return true;
}

void FileSelector::ShowFolder(const std::string& path) {
    const std::string next = TrimTrailingSeparator(path);
    SetFolderText(next);
    std::lock_guard<std::mutex> g(m_placesLock);
    auto it = m_folderPlaces.find(next);
    m_cursor.store(it != m_folderPlaces.end() ? it->second.cursor : 0);
    m_top.store(it != m_folderPlaces.end() ? it->second.top : 0);
}

bool FileSelector::SwitchDrive(int delta) {
    if (m_viewMode.load() == 1) {
        LeaveTextView();
        return true;
    }
    const std::vector<std::string> drives = SelectorDrives();
    const int n = int(drives.size());
    const std::string folder = Folder();
    const int cur = DriveIndexOf(folder, drives);
    if (cur >= 0) {
        std::lock_guard<std::mutex> g(m_placesLock);
        m_drivePlaces[drives[size_t(cur)]] = DrivePlace{folder, m_cursor.load(), m_top.load()};
    }
    if (delta == 0 || n == 0) return true;
    const int step = delta > 0 ? 1 : -1;
    int d = cur < 0 ? (delta > 0 ? 0 : n - 1) : ((cur + delta) % n + n) % n;
    for (int tries = 0; tries < n; ++tries, d = ((d + step) % n + n) % n) {
        DrivePlace place{drives[size_t(d)], 0, 0};
        {
            std::lock_guard<std::mutex> g(m_placesLock);
            if (auto it = m_drivePlaces.find(drives[size_t(d)]); it != m_drivePlaces.end())
                place = it->second;
        }
        std::string p = place.folder;
        for (;;) {
            // The folder is set before listing, so the place left is stored
            // under its own name, not under the new listing's.
            if (Enter(p)) {
                if (p == place.folder) {
                    m_cursor.store(place.cursor);
                    m_top.store(place.top);
                }
                Resort();
                MoveCursor(0, 0);
                return true;
            }
            if (!CutLastElement(p)) break;
        }
    }
    return false;
}

bool FileSelector::GoUp(int levels) {
    if (m_viewMode.load() == 1) {
        LeaveTextView();
        return true;
    }
    std::string p = TrimTrailingSeparator(Folder());
    if (levels >= 260) {
        const std::vector<std::string> drives = SelectorDrives();
        const int d = DriveIndexOf(p, drives);
        p = d >= 0 ? drives[size_t(d)] : std::string("/");
    } else {
        for (int i = 0; i < levels; ++i) {
            SelectorEntry first;
            SelectorEntryHandler handler = nullptr;
            // While a catalog loads, the rows are another folder's.
            if (!m_loading.load() && CopyRow(0, &first) && first.Name() == ".." &&
                (handler = FindSelectorHandler(first.kind))) {
                std::vector<SelectorEntry>* listing = &m_listing;
                std::string path = p;
                const int flags = handler(*listing, first, path);
                SetFolder(path);
                if (flags & 0x1) Resort();
                return true;
            }
            if (!CutLastElement(p)) break;
        }
    }
    return Enter(p);
}

int FileSelector::FindName(const std::string& name) {
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return -1;
    const int count = int(m_order.size());
    if (count == 0) return -1;
    const int cursor = std::max(0, m_cursor.load());
    for (int k = 1; k <= count; ++k) {
        const int pos = (cursor + k) % count;
        const SelectorEntry* e = RowAtLocked(pos);
        if (e && strcasecmp(e->name, name.c_str()) == 0) {
            m_cursor.store(pos);
            MoveCursor(0, 0);
            return pos;
        }
    }
    return -1;
}

int FileSelector::Search(const char* text, int step) {
    if (!text) {
        {
            std::lock_guard<std::mutex> g(m_textLock);
            m_search.clear();
        }
        NotifyWindow(cmd::kSelectorSearchText, {});
        m_redraw.store(true);
        return 0;
    }
    std::string s = std::string("  Search:") + text;
    s.resize(Utf8CutLength(s, 255));
    {
        std::lock_guard<std::mutex> g(m_textLock);
        m_search = s;
    }
    NotifyWindow(cmd::kSelectorSearchText, s);
    m_redraw.store(true);
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return -1;
    const int count = int(m_order.size());
    if (count == 0) return -1;
    const std::string wanted = s.substr(9);
    const int st = step == 0 ? 1 : step;
    const int cursor = std::max(0, m_cursor.load());
    const int start = step == 0 ? 0 : ((cursor + step) % count + count) % count;
    for (int k = 0; k < count; ++k) {
        const int pos = int(((int64_t(start) + int64_t(k) * st) % count + count) % count);
        const SelectorEntry* e = RowAtLocked(pos);
        if (!e) continue;
        const std::string label = e->title[0] ? e->Title() : e->Name();
        if (AlnumUpperPrefix(label, wanted)) {
            m_cursor.store(pos);
            MoveCursor(0, 0);
            return pos;
        }
    }
    return -1;
}

bool FileSelector::RemoveEntry(int position) {
    if (m_loading.load()) return false;  // the rows are another folder's
    if (position == -1) position = m_cursor.load();
    SelectorEntry row;
    if (!CopyRow(position, &row)) return false;
    const std::string folder = Folder();
    if (folder == kHistoryPage) {
        {
            std::lock_guard<std::mutex> g(m_historyLock);
            if (row.historyIndex < 0 || size_t(row.historyIndex) >= m_history.size()) return false;
            m_history.erase(m_history.begin() + row.historyIndex);
        }
        return List(folder);
    }
    if (row.flags & kEntryListItem) {
        PlayList* list = SelectorList(row.param2);
        if (!list || !list->Remove(row.param1)) return false;
        return List(folder);
    }
    {
        TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
        if (!lock || !RowAtLocked(position)) return false;
        m_listing.erase(m_listing.begin() + m_order[size_t(position)]);
        m_generation.fetch_add(1);
        FinishListingLocked();
    }
    MoveCursor(0, 0);
    return true;
}

const SelectorEntry* FileSelector::RowAtLocked(int position) const {
    if (position < 0 || position >= int(m_order.size())) return nullptr;
    const int index = m_order[size_t(position)];
    if (index < 0 || index >= int(m_listing.size())) return nullptr;
    return &m_listing[size_t(index)];
}

bool FileSelector::CopyRow(int position, SelectorEntry* out, int waitMs) {
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, waitMs);
    if (!lock) return false;
    const SelectorEntry* row = RowAtLocked(position);
    if (!row) return false;
    *out = *row;
    return true;
}

std::vector<SelectorEntry> FileSelector::RowsInOrder() {
    std::vector<SelectorEntry> rows;
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, kListingWaitMs);
    if (!lock) return rows;
    rows.reserve(m_order.size());
    for (int i : m_order)
        if (i >= 0 && size_t(i) < m_listing.size()) rows.push_back(m_listing[size_t(i)]);
    return rows;
}

}  // namespace vorn
