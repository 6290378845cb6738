// SPDX-License-Identifier: MIT
// The selector model: the rows of one folder, archive, catalog, virtual page
// ("@:\" root, "@:\history", "@:\playlist", "@:\bookmark", "@:\favorite"),
// text view or a page a sound source built; the display order, cursor and top
// row, per-folder and per-drive memory, the incremental search, the history
// and the background title reader.
//
// Locks:
//  - "FILEINFO" (process-wide named, recursive, timed): the listing and the
//    order. Listings take it within 100 ms, the panel within 10 ms, sound
//    sources through SelectorLockListing. Network fetches happen before it.
//  - m_textLock (leaf): the current folder and search text.
//  - m_historyLock (leaf): the history records.
//  - m_placesLock (leaf): the folder and drive memories.
//  - m_loadLock: orders a worker's catalog answer against a change of
//    folder; taken before "FILEINFO" (timed) and the leaves.
//  - m_jobsLock (leaf): the worker threads and the add worker's queue.
//  - m_fetchLock (leaf): the page fetches in flight and their cancellers.
// Cursor, top row, sort and view mode and the redraw flag are atomics.
// Threads: the main thread lists and activates; the display thread and the
// window read; the title reader works on a snapshot of the listing tagged
// with its generation and writes its findings back only while the listing
// is still that generation. Online catalogs are fetched, large archives
// listed and folders and archives added by workers (the adding by one at a
// time, in the order asked): a page's rows replace
// the listing only while the folder is still the one that asked (its load
// tag); meanwhile the old rows stay, marked as loading, and cannot be
// activated. A fetch for a page the user left is cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/archive_members.h"
#include "platform/sync.h"
#include "selector/selector_entry.h"
#include "selector/title_cache.h"

namespace vorn {

class ConnectCanceller;
class TextCanvas;

// Activation modes.
enum SelectorActivateMode : int {
    kActivatePlay = 0,
    kActivateEnqueue = 1,
    kActivateText = 2,
    kActivateEnqueuePlay = 3,
    kActivateFavorite = 4,
};

// Virtual page paths.
inline constexpr const char* kRootPage = "@:\\";
inline constexpr const char* kHistoryPage = "@:\\history";
inline constexpr const char* kPlayListPage = "@:\\playlist";
inline constexpr const char* kBookmarkPage = "@:\\bookmark";
inline constexpr const char* kFavoritePage = "@:\\favorite";

// The parts of "container>member": false without '>'. The extension is the
// container's text after its last '.' (after the last separator), lower case.
bool SplitArchivePath(const std::string& path, std::string* container, std::string* member,
                      std::string* extension);

// The root page's drives: "/", the home folder and mounted media.
std::vector<std::string> SelectorDrives();
// Tests replace the drives (empty: back to the system's).
void SetSelectorDrives(const std::vector<std::string>& drives);

class FileSelector {
public:
    FileSelector();
    ~FileSelector();
    FileSelector(const FileSelector&) = delete;
    FileSelector& operator=(const FileSelector&) = delete;

    // --- listing -------------------------------------------------------
    bool List(const std::string& path);
    bool SetFolder(const std::string& path);
    // Makes `path` the current folder and lists it; when the listing fails
    // the old folder, cursor and top row come back (activation.cpp).
    bool Enter(const std::string& path);
    void Resort();
    void SetSortMode(int mode);
    void Sort(int mode);
    int MoveCursor(int delta, int page);
    // Sets and clamps; answers whether the clamp changed the position.
    bool SetCursor(int position);
    bool SwitchDrive(int delta);
    bool GoUp(int levels);
    int FindName(const std::string& name);
    // Null text clears the search (answers 0); else the matching position or -1.
    int Search(const char* text, int step);
    bool RemoveEntry(int position);
    // Lists a ".txt" file line by line (view mode 1).
    bool ListTextView(const std::string& path);
    void LeaveTextView();

    // --- archives and catalogs ----------------------------------------------
    bool ListArchive(const std::string& container, const std::string& member);
    bool ListRar(const std::string& container, const std::string& member);
    using ArchiveLister = bool (*)(const std::string&, std::vector<ArchiveMember>*,
                                   ArchiveListBounds*);
    bool ListCatalog(const std::string& descriptor, const std::string& member);
    // An archive page's bound of members (kMaxArchiveMembers; tests lower it).
    void SetArchiveBound(size_t members) { m_archiveBound.store(members); }

    // --- activation (activation.cpp) -----------------------------------
    bool Activate(const SelectorEntry& entry, int mode);
    bool ActivateCursor(int mode);

    // --- workers (selector_jobs.cpp) ----------------------------------------
    // True while a catalog's rows are fetched: the rows shown are the old
    // folder's and the current folder is the catalog.
    bool Loading() const { return m_loading.load(); }
    // Waits until no worker runs (tests, benchmarks); false on time-out.
    bool WaitJobsIdle(int ms);
    // Tells the workers to stop, cancels the page fetches and joins them all
    // within one bound of a few seconds (a worker stuck past it is left
    // behind).
    void StopJobs();
    // Runs `step` on the one add worker, after every step queued before it
    // (folders and archives handed over, Ctrl+Enter on a folder): what is
    // added arrives in the order it was asked for. `stop` rises at StopJobs,
    // which also drops the steps not yet begun.
    void QueueAdd(std::function<void(const std::atomic<bool>& stop)> step);
    // True from a QueueAdd until the worker has finished every step.
    bool AddsPending();
    // Page fetches at most in flight: a fetch for a page the user left is
    // cancelled, and a new one waits for none of them.
    static constexpr size_t kMaxPageFetches = 4;
    // StopJobs' one bound for all its workers together.
    static constexpr int kStopJobsMs = 3000;

    // --- history (selector_history.cpp) ------------------------------------
    bool LoadHistory();
    bool SaveHistory();
    int AddHistory(SelectorEntry entry);
    int RemoveHistory(const std::string& path);
    std::vector<SelectorEntry> History() const;
    int HistoryCount() const;
    bool SaveFolderTitleCache(const std::string& folder);

    // --- title reader (title_reader.cpp) ------------------------------------
    void StartTitleReader();
    void StopTitleReader();
    // Milliseconds the reader rests after each row (10; tests use 0).
    void SetTitleReaderRest(int ms) { m_readerRestMs = ms; }
    // Waits until the reader is idle (tests, benchmarks); false on time-out.
    bool WaitTitleReaderIdle(int ms);

    // --- painting (paint_entry.cpp) ------------------------------------------
    void PaintEntry(const SelectorEntry& entry, TextCanvas& canvas, int x, int y, int width) const;
    void SetToday(int year, int month, int day);

    // --- state -------------------------------------------------------------
    RecursiveTimedMutex& ListingLock() { return m_fileInfo; }
    // Under ListingLock.
    std::vector<SelectorEntry>& Listing() { return m_listing; }
    const std::vector<int>& Order() const { return m_order; }
    bool CopyRow(int position, SelectorEntry* out, int waitMs = 100);
    std::vector<SelectorEntry> RowsInOrder();
    int RowCount() const { return m_rowCount.load(); }
    int ListingCount() const { return m_listingCount.load(); }

    std::string Folder() const;
    std::string SearchText() const;
    int Cursor() const { return m_cursor.load(); }
    int TopRow() const { return m_top.load(); }
    void SetTopRow(int top) { m_top.store(top); }
    int SortMode() const { return m_sortMode.load(); }
    int ViewMode() const { return m_viewMode.load(); }
    void SetVisibleRows(int rows) { m_visibleRows.store(rows > 0 ? rows : 1); }
    std::atomic<bool>& Redraw() { return m_redraw; }
    uint64_t Generation() const { return m_generation.load(); }
    // Under ListingLock, by whoever rebuilds the rows outside the listing
    // calls: findings about the old rows are dropped.
    void NoteListingReplacedLocked() { m_generation.fetch_add(1); }
    int SeenListCount() const { return m_seenListCount.load(); }

    // The panel's row cache (under ListingLock) and title-bar copy (the
    // display thread's alone; other threads raise barDirty to repaint it).
    int rowCache[42];
    std::string lastBarText;
    std::atomic<bool> barDirty{true};
    // Set by the title reader when rows got titles (the panel repaints them).
    std::atomic<bool> titlesChanged{false};

private:
    friend struct SelectorInternals;
    bool ListFolder(const std::string& path);
    // The tracks of a disc source; false when `path` is none.
    bool ListDisc(const std::string& path);
    bool ListRoot();
    // Lists a small archive on the spot, hands a larger one to a worker.
    bool ListArchiveWith(const std::string& container, ArchiveLister lister);
    bool ListHistoryPage();
    bool ListPlayListPage(int listId);
    // The row at a display position, null outside the order or the rows
    // (under ListingLock).
    const SelectorEntry* RowAtLocked(int position) const;
    // Clears listing and order under the lock the caller holds.
    void ResetListingLocked();
    void FinishListingLocked();
    void SetFolderText(const std::string& folder);
    void NotifyWindow(int code, const std::string& text);
    void RememberPlace();
    // Sets the folder text and the cursor and top row remembered for it.
    void ShowFolder(const std::string& path);
    // Makes a page's rows on a worker (an online catalog, a large archive):
    // `fetch` answers them, false when the page cannot be listed. The old
    // rows stay meanwhile. False at once while too many fetches for pages
    // left are still ending. `what` starts the message of a failure;
    // `deadlineMs` (0: none) bounds the whole fetch: its thread's canceller
    // then counts as cancelled.
    using PageFetch = std::function<bool(std::vector<SelectorEntry>* rows)>;
    bool StartPageLoad(const std::string& path, const char* what, int deadlineMs, PageFetch fetch);
    // The rows of an online catalog, fetched (on a worker, its network reads
    // bounded and cancelled by the thread's canceller).
    bool FetchCatalogRows(const std::string& descriptor, const std::string& member,
                          std::vector<SelectorEntry>* rows);
    // The worker's answer: the rows when `ok`, installed only under `tag`.
    void FinishCatalogLoad(uint64_t tag, bool ok, std::vector<SelectorEntry> rows,
                           const char* what);
    // Cancels the page fetches the user left (every one with `all`): their
    // reads end within a poll step and their workers with them.
    void CancelLeftFetches(bool all);
    // Runs `job` on a worker thread of its own; `stop` rises at StopJobs.
    void StartJob(std::function<void(const std::atomic<bool>& stop)> job);
    void TitleReaderMain();
    void RequestTitles(const std::string& folder, uint64_t generation);

    RecursiveTimedMutex& m_fileInfo;
    std::vector<SelectorEntry> m_listing;
    std::vector<int> m_order;
    std::atomic<int> m_rowCount{0};
    std::atomic<int> m_listingCount{0};
    std::atomic<uint64_t> m_generation{0};

    mutable std::mutex m_textLock;
    std::string m_folder;
    std::string m_search;

    std::atomic<int> m_cursor{0};
    std::atomic<int> m_top{0};
    std::atomic<int> m_sortMode{1};
    std::atomic<int> m_viewMode{0};
    std::atomic<int> m_visibleRows{40};
    std::atomic<bool> m_redraw{true};
    std::atomic<int> m_seenListCount{0};
    std::atomic<size_t> m_archiveBound;

    struct Place {
        int cursor = 0;
        int top = 0;
    };
    struct DrivePlace {
        std::string folder;
        int cursor = 0;
        int top = 0;
    };
    std::mutex m_placesLock;
    std::map<std::string, Place> m_folderPlaces;
    std::map<std::string, DrivePlace> m_drivePlaces;

    mutable std::mutex m_historyLock;
    std::vector<SelectorEntry> m_history;

    std::mutex m_activationLock;
    std::mutex m_activationLockCatalogs;  // the compared set below
    std::set<std::string> m_comparedCatalogs;

    // The catalog fetch in flight. Where the user was when it started comes
    // back when it fails (under m_textLock: m_loadFrom, m_enterFrom).
    struct Spot {
        std::string folder;
        int cursor = 0;
        int top = 0;
        bool set = false;
    };
    std::mutex m_loadLock;
    std::atomic<uint64_t> m_loadTag{0};
    std::atomic<bool> m_loading{false};
    Spot m_loadFrom;
    Spot m_enterFrom;  // set by Enter around its listing

    // The page fetches in flight, each with the canceller of its thread
    // (m_fetchLock: a leaf; a cancel is made after it is let go).
    struct Fetch {
        uint64_t tag = 0;
        std::shared_ptr<ConnectCanceller> cancel;
    };
    std::mutex m_fetchLock;
    std::vector<Fetch> m_fetches;

    // Worker threads (catalog fetches, recursive adding).
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_jobsLock;
    std::condition_variable m_jobsIdle;
    std::vector<Job> m_jobs;
    int m_jobsRunning = 0;
    std::atomic<bool> m_jobsStop{false};
    // The add worker's steps (under m_jobsLock); m_addsRunning while a
    // worker takes them.
    std::deque<std::function<void(const std::atomic<bool>&)>> m_adds;
    bool m_addsRunning = false;

    int m_todayYear = 2000, m_todayMonth = 1, m_todayDay = 1;

    // Title reader.
    std::mutex m_readerLock;
    std::condition_variable m_readerWake;
    std::thread m_reader;
    std::atomic<bool> m_readerDone{false};
    bool m_readerQuit = false;
    bool m_readerBusy = false;
    std::string m_readerFolder;
    uint64_t m_readerGeneration = 0;
    bool m_readerRequested = false;
    std::atomic<int> m_readerRestMs{10};
};

// The one process-wide selector.
FileSelector& TheSelector();

// Path helpers (POSIX folders, '>' for archive members).
std::string JoinSelectorPath(const std::string& folder, const std::string& name);
std::string TrimTrailingSeparator(const std::string& path);

}  // namespace vorn
