// SPDX-License-Identifier: MIT
// What the selector drives and tells: the three play lists (behind a small
// interface, so tests use fakes), the windowed view and the machine's discs.
// Start-up fills them; the defaults bind the engine's process-wide lists.
// Commands and status lines go up through the host (engine/host.h).
//
// Threads: links are set before any selector thread starts and read
// afterwards without a lock.
#pragma once

#include <string>
#include <vector>

#include "selector/selector_entry.h"

namespace vorn {

class SoundList;

// One track of a disc source (a CD drive or a disc image), as a row.
struct SelectorDiscTrack {
    std::string path;   // "SOURCE/TrackNN.cda"
    std::string title;  // "NN" or "NN - title"
    int lengthMs = 0;
};

// One play list as the selector sees it.
class SelectorPlayList {
public:
    virtual ~SelectorPlayList() = default;
    virtual int Count() const = 0;
    virtual int CurrentIndex() const = 0;
    // -1 empty path, -2 busy, else the new index.
    virtual int Add(const std::string& path, const char* title, int flags) = 0;
    // Reads a play-list file into the list.
    virtual bool Open(const std::string& path) = 0;
    virtual void Clear() = 0;
    virtual bool Remove(int index) = 0;
    virtual void PlayIndex(int index) = 0;
    virtual bool PlayRelative(int step) = 0;
    virtual int Control(int code, int a, int b) = 0;
    virtual void SetCurrentTitle(const std::string& text) = 0;
    virtual bool EntryPath(int index, std::string& out) const = 0;
    virtual bool EntryTitle(int index, std::string& out) const = 0;
    virtual int EntryLoadCount(int index) const = 0;
};

// Adapter over an engine play list.
class SoundListPlayList final : public SelectorPlayList {
public:
    explicit SoundListPlayList(SoundList& list) : m_list(list) {}
    int Count() const override;
    int CurrentIndex() const override;
    int Add(const std::string& path, const char* title, int flags) override;
    bool Open(const std::string& path) override;
    void Clear() override;
    bool Remove(int index) override;
    void PlayIndex(int index) override;
    bool PlayRelative(int step) override;
    int Control(int code, int a, int b) override;
    void SetCurrentTitle(const std::string& text) override;
    bool EntryPath(int index, std::string& out) const override;
    bool EntryTitle(int index, std::string& out) const override;
    int EntryLoadCount(int index) const override;

private:
    SoundList& m_list;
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
    SelectorPlayList* lists[3] = {nullptr, nullptr, nullptr};  // by SelectorListId
    // The audio tracks of a disc source; false when `source` is none (a
    // plain file or folder). Null: no disc support.
    bool (*listDisc)(const std::string& source, std::vector<SelectorDiscTrack>* tracks) = nullptr;
    // The CD drives of the machine, shown on the root page.
    std::vector<std::string> (*discDrives)() = nullptr;
};

// The links in use; the first call binds the engine's lists.
SelectorLinks& GetSelectorLinks();
SelectorPlayList* SelectorList(int id);

// WM_COMMAND ids a command-menu row may post (no exit, no dialog, no URL).
bool IsAllowedMenuCommand(int id);

}  // namespace vorn
