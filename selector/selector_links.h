// SPDX-License-Identifier: MIT
// What the selector drives and tells: the three play lists (behind the
// play-list interface, so tests use fakes), the windowed view and the machine's discs.
// Start-up fills them; the defaults bind the engine's process-wide lists.
// Commands and status lines go up through the host (engine/host.h).
//
// Threads: links are set before any selector thread starts and read
// afterwards without a lock.
#pragma once

#include <string>
#include <vector>

#include "engine/play_list.h"
#include "selector/selector_entry.h"

namespace vorn {

// One track of a disc source (a CD drive or a disc image), as a row.
struct SelectorDiscTrack {
    std::string path;   // "SOURCE/TrackNN.cda"
    std::string title;  // "NN" or "NN - title"
    int lengthMs = 0;
};

// List ids kept in param2 of play-list rows (never a pointer).
enum SelectorListId : int { kListCurrent = 0, kListBookmarks = 1, kListFavorites = 2 };

// Main-window message numbers a row may post.
constexpr int kMsgCommand = 0x111;  // WM_COMMAND: wParam is the command id

// The selector's windowed view, which the shell makes.
class SelectorView {
public:
    virtual ~SelectorView() = default;
    // A change: 0 refresh, 1 folder text, cmd::kSelectorSearchText search
    // text. Any thread: the view posts to the GUI thread and never waits.
    virtual void Notify(int code, const std::string& text) = 0;
    // The shown flag changes (show 1, 0, -1 toggle); answers the new state.
    virtual int Show(int show) = 0;
};

// The installed view, or none: a selector without its window (tests, a
// program before the shell made it) tells nobody and shows nothing.
SelectorView& TheSelectorView();
// Installs `view` (not owned); nullptr takes it out.
void InstallSelectorView(SelectorView* view);

struct SelectorLinks {
    PlayList* lists[3] = {nullptr, nullptr, nullptr};  // by SelectorListId
    // The audio tracks of a disc source; false when `source` is none (a
    // plain file or folder). Null: no disc support.
    bool (*listDisc)(const std::string& source, std::vector<SelectorDiscTrack>* tracks) = nullptr;
    // The CD drives of the machine, shown on the root page.
    std::vector<std::string> (*discDrives)() = nullptr;
};

// The links in use; the first call binds the engine's lists.
SelectorLinks& GetSelectorLinks();
PlayList* SelectorList(int id);

// WM_COMMAND ids a command-menu row may post (no exit, no dialog, no URL).
bool IsAllowedMenuCommand(int id);

}  // namespace vorn
