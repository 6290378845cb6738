// SPDX-License-Identifier: MIT
#include "shell/selector_binding/selector_binding.h"

#include "display/display_state.h"
#include "engine/app_state.h"
#include "engine/io/key_value_file.h"
#include "selector/file_selector.h"
#include "selector/selector_links.h"
#include "selector/selector_panel.h"
#include "selector/services.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/main_window.h"
#include "shell/registry/format_modules.h"
#include "shell/selector_port.h"
#include "shell/selector_window/selector_window.h"

namespace vorn {
namespace {

// A path inside a ".met" descriptor whose listing needs the network (every
// kind but a local command menu); `descriptor` receives the descriptor's path.
bool IsOnlineCatalog(const std::string& path, std::string* descriptor) {
    std::string member, extension;
    if (!SplitArchivePath(path, descriptor, &member, &extension) || extension != "met")
        return false;
    KeyValueFile kv;
    std::string type;
    return !kv.Load(*descriptor) || !kv.GetString("TYPE", &type) || type != "COMMAND";
}

class RealSelector final : public SelectorPort {
public:
    void Start() override {
        SelectorStart();
        m_window = InstallSelectorWindow();
        // Keys in the window act as in the main window (its key map).
        if (m_window) {
            m_window->SetKeyForward([](QKeyEvent* e) {
                if (App* app = TheApp()) HandleWindowKey(*app, e);
            });
            // Esc in the window ends the shell's incremental search first.
            m_window->SetSearchEnder([] {
                App* app = TheApp();
                if (!app || app->Context().keys.SearchState() != 2) return false;
                app->Context().keys.SetSearchState(0);
                app->Context().keys.Clear();
                SelectorSearch(nullptr, 0);
                return true;
            });
            // On the desktop the window is the selector: one flag follows it.
            m_window->SetShownHook([](bool shown) {
                if (DisplayState().load() != DisplayMode::kShown) Flags().selectorVisible = shown;
            });
        }
        InstallSelectorPanel();
    }
    void Stop() override {
        SelectorStop();
        RemoveSelectorWindow();
        m_window = nullptr;
    }
    int AddPath(const std::string& path, const PlayRequest& play) override {
        PlayList* list = SelectorList(kListCurrent);
        if (!list) return -1;
        const int before = list->Count();
        const int answer = SelectorAddPath(path, play);
        if (answer == kAddPathQueued) return kAddQueued;
        if (answer < 0) return -1;
        return list->Count() > before ? before : -1;
    }
    bool Adding() const override { return TheSelector().AddsPending(); }
    void StopWorkers() override { TheSelector().StopJobs(); }
    void Refresh() override { SelectorRefresh(); }
    void ShowWindow(int mode) override { SelectorShowWindow(mode); }
    bool WindowShown() const override { return m_window && m_window->IsShown(); }
    bool MoveCursor(int rows, int pageSize) override {
        const bool moved = SelectorMoveCursor(rows, pageSize) != 0;
        // Moved from another window (the main window's keys, the list's
        // walk): the windowed selector draws the cursor where it went.
        if (m_window) m_window->Notify(SelectorWindow::kCursorMoved, {});
        return moved;
    }
    void Activate(int mode) override { SelectorActivate(mode); }
    void SwitchDrive(int step) override { SelectorSwitchDrive(step); }
    void GoUp(int levels) override { SelectorGoUp(levels); }
    bool OpenFolder(const std::string& folder) override { return SelectorOpenFolder(folder); }
    void FindName(const std::string& name) override { SelectorFindName(name); }
    void SetSortMode(int mode) override { SelectorSetSortMode(mode); }
    void RemoveEntry(int index) override { SelectorRemoveEntry(index); }
    bool Search(const std::string& text, int step) override {
        // "" shows the empty prompt; only ClearSearch ends the search.
        return SelectorSearch(text.c_str(), step) >= 0 && !text.empty();
    }
    void ClearSearch() override { SelectorSearch(nullptr, 0); }
    int MenuLine(int offset, int count, std::string& text) override {
        int index = 0;
        const int r = SelectorMenuLine(&index, offset, count, &text);
        if (r == 0) text.clear();
        return r;
    }
    void MenuPick(int offset, int count) override { SelectorMenuPick(offset, count); }
    std::string HistoryLine(int index, int count) override {
        std::string text;
        int entry = 0;
        return SelectorHistoryLine(&entry, index, count, &text) ? text : std::string();
    }
    void HistoryPick(int index, int count) override { SelectorHistoryPick(index, count); }
    std::string Folder() const override { return TheSelector().Folder(); }
    int Cursor() const override { return TheSelector().Cursor(); }
    bool Restore(const std::string& folder, int cursor) override {
        // A catalog that lives on a server is not fetched at start, on the
        // GUI thread: the folder of its descriptor opens, the cursor on it.
        if (std::string descriptor; IsOnlineCatalog(folder, &descriptor)) {
            const size_t slash = descriptor.rfind('/');
            if (slash == std::string::npos ||
                !SelectorOpenFolder(slash == 0 ? "/" : descriptor.substr(0, slash)))
                return SelectorOpenFolder(SelectorStartFolder());
            SelectorFindName(descriptor.substr(slash + 1));
            return true;
        }
        if (folder.empty() || !SelectorOpenFolder(folder))
            return SelectorOpenFolder(SelectorStartFolder());
        SelectorSetCursor(cursor);
        SelectorMoveCursor(0, 0);
        return true;
    }

private:
    SelectorWindow* m_window = nullptr;
};

}  // namespace

SelectorPort& RealSelectorPort() {
    static RealSelector s_port;
    return s_port;
}

// CD drives and disc images list as folders of their tracks (through the CD
// module, loaded when a disc source is first listed).
bool ListDiscTracks(const std::string& source, std::vector<SelectorDiscTrack>* tracks) {
    std::vector<CdTrackRow> rows;
    if (!ListDiscThroughModule(source, &rows)) return false;
    tracks->clear();
    for (CdTrackRow& r : rows)
        tracks->push_back({std::move(r.path), std::move(r.title), r.lengthMs});
    return true;
}

void InstallSelectorPort() {
    SetSelectorPort(&RealSelectorPort());
    GetSelectorLinks().listDisc = ListDiscTracks;
    GetSelectorLinks().discDrives = DiscDrivesThroughModule;
}

}  // namespace vorn
