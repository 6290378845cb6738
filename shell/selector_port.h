// SPDX-License-Identifier: MIT
// Every call the shell makes into the file selector goes through this one
// interface. Until the selector installs itself (SetSelectorPort), a small
// fallback answers: it does nothing, except that SelectorAddPath adds a file
// or the entries of a play-list file to the current play list, so files from
// the command line, drops and a second instance still play.
//
// Threads: GUI thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace vorn {

class PlayList;

class SelectorPort {
public:
    virtual ~SelectorPort() = default;
    // Starts the worker and window (history loaded); Stop writes the history.
    virtual void Start() {}
    virtual void Stop() {}
    // What AddPath answers when the selector's add worker takes the path (a
    // folder or an archive, or any path given while the worker has work):
    // its entries arrive later, in the order the paths were given, and a
    // path that adds nothing is reported through the host's CannotPlay.
    static constexpr int kAddQueued = -2;
    // Raised: the first entry a queued hand-over adds plays when it arrives.
    // The paths of one hand-over share it, so one entry plays; a caller that
    // plays an entry itself lowers it.
    using PlayRequest = std::shared_ptr<std::atomic<bool>>;
    // Adds a file, folder, list file or URL to the current play list; the
    // index of the first added entry, kAddQueued, or another negative value
    // when nothing was added. The first entry of an empty list starts
    // playing.
    virtual int AddPath(const std::string& path, const PlayRequest& play = nullptr) = 0;
    // True while the selector's worker still adds what was handed over.
    virtual bool Adding() const { return false; }
    // Ends the selector's workers (adding, page fetches) within a few
    // seconds; what waited is dropped. Before the lists they fill close.
    virtual void StopWorkers() {}
    virtual void Refresh() {}
    // Shows (1), hides (0) or toggles (-1) the selector window.
    virtual void ShowWindow(int /*mode*/) {}
    virtual bool WindowShown() const { return false; }
    // Moves the cursor by `rows`; false when it could not move.
    virtual bool MoveCursor(int /*rows*/, int /*pageSize*/) { return false; }
    // 0 play replacing the list, 1 enqueue, 4 add to the favorites.
    virtual void Activate(int /*mode*/) {}
    virtual void SwitchDrive(int /*step*/) {}
    virtual void GoUp(int /*levels*/) {}
    virtual bool OpenFolder(const std::string& /*folder*/) { return false; }
    virtual void FindName(const std::string& /*name*/) {}
    virtual void SetSortMode(int /*mode*/) {}
    virtual void RemoveEntry(int /*index*/) {}
    // Searches titles for `text` from the cursor in `step` direction (0: from
    // the cursor itself); true when an entry matched. An empty text shows the
    // empty search prompt (a search just started).
    virtual bool Search(const std::string& /*text*/, int /*step*/) { return false; }
    // Ends the search: the prompt goes away.
    virtual void ClearSearch() {}
    // Menu lines: the value returned by MenuLine numbers the line (see the
    // popup menu); the text comes back in `text`. Empty text: no line.
    virtual int MenuLine(int /*offset*/, int /*count*/, std::string& text) {
        text.clear();
        return 0;
    }
    virtual void MenuPick(int /*offset*/, int /*count*/) {}
    virtual std::string HistoryLine(int /*index*/, int /*count*/) { return {}; }
    virtual void HistoryPick(int /*index*/, int /*count*/) {}
    virtual std::string Folder() const { return {}; }
    virtual int Cursor() const { return 0; }
    // The settings' folder and cursor at start, or the user's music folder when
    // none is stored or it cannot be listed; false when that fails too.
    virtual bool Restore(const std::string& /*folder*/, int /*cursor*/) { return false; }
};

// A raised play request for one hand-over.
inline SelectorPort::PlayRequest NewPlayRequest() {
    return std::make_shared<std::atomic<bool>>(true);
}

// The installed selector (the fallback until one is set). Never null.
SelectorPort& Selector();
// Installs `port` (null: back to the fallback). The port must outlive its use.
void SetSelectorPort(SelectorPort* port);
// The list the fallback adds to (the current play list; set at start).
void SetFallbackSelectorList(PlayList* list);

// The fallback's rule, for tests: an existing regular file is added (a list
// file ".m3u"/".pls" is opened into the list), a URL is added as it is; a
// folder or a missing file adds nothing (-1).
int FallbackAddPath(PlayList& list, const std::string& path);

}  // namespace vorn
