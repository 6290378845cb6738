// SPDX-License-Identifier: MIT
#include "selector/selector_links.h"

#include <atomic>

#include "engine/command_ids.h"

namespace vorn {

namespace {

class NoView final : public SelectorView {
public:
    void Notify(int, const std::string&) override {}
    int Show(int) override { return 0; }
};

NoView s_noView;
std::atomic<SelectorView*> s_view{&s_noView};

}  // namespace

SelectorView& TheSelectorView() { return *s_view.load(std::memory_order_acquire); }
void InstallSelectorView(SelectorView* view) {
    s_view.store(view ? view : &s_noView, std::memory_order_release);
}

SelectorLinks& GetSelectorLinks() {
    static SelectorLinks s_links = [] {
        SelectorLinks l;
        l.lists[kListCurrent] = &CurrentPlayList();
        l.lists[kListBookmarks] = &BookmarksPlayList();
        l.lists[kListFavorites] = &FavoritesPlayList();
        return l;
    }();
    return s_links;
}

PlayList* SelectorList(int id) {
    if (id < 0 || id > 2) return nullptr;
    return GetSelectorLinks().lists[id];
}

bool IsAllowedMenuCommand(int id) {
    // Player, list and selector commands. Left out: close, the lyrics search
    // that opens a browser, dialogs and casting to a server.
    if (id >= cmd::kNextDrive && id <= cmd::kPaletteRow) return true;
    switch (id) {
        case cmd::kRefresh:
        case cmd::kDspEdit:
        case cmd::kDspAssign:
        case cmd::kVisualMode:
        case cmd::kOpenFavorites:
        case cmd::kAddFavorite:
        case cmd::kSelectDspBus:
        case cmd::kSearchStep:
        case cmd::kSystemVolume:
        case cmd::kOneSongToggle:
        case cmd::kFadeOutToggle:
            return true;
        default:
            return id >= cmd::kSequence && id <= cmd::kRecordStop;
    }
}

}  // namespace vorn
