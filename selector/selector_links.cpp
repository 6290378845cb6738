// SPDX-License-Identifier: MIT
#include "selector/selector_links.h"

#include <atomic>

#include "engine/command_ids.h"
#include "engine/sound_list.h"

namespace vorn {

int SoundListPlayList::Count() const { return m_list.GetCount(); }
int SoundListPlayList::CurrentIndex() const { return m_list.GetCurrentIndex(); }
int SoundListPlayList::Add(const std::string& path, const char* title, int flags) {
    return m_list.Add(path, title, flags);
}
bool SoundListPlayList::Open(const std::string& path) { return m_list.Open(path.c_str()); }
void SoundListPlayList::Clear() { m_list.Clear(); }
bool SoundListPlayList::Remove(int index) { return m_list.Remove(index); }
void SoundListPlayList::PlayIndex(int index) { m_list.PlayIndex(index); }
bool SoundListPlayList::PlayRelative(int step) { return m_list.PlayRelative(step); }
int SoundListPlayList::Control(int code, int a, int b) { return m_list.Control(code, a, b); }
void SoundListPlayList::SetCurrentTitle(const std::string& text) { m_list.SetCurrentTitle(text); }
bool SoundListPlayList::EntryPath(int index, std::string& out) const {
    return m_list.GetEntryPath(index, out);
}
bool SoundListPlayList::EntryTitle(int index, std::string& out) const {
    return m_list.GetEntryTitle(index, out);
}
int SoundListPlayList::EntryLoadCount(int index) const { return m_list.GetEntryLoadCount(index); }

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
        static SoundListPlayList current(CurrentSoundList());
        static SoundListPlayList bookmarks(BookmarksList());
        static SoundListPlayList favorites(FavoritesList());
        SelectorLinks l;
        l.lists[kListCurrent] = &current;
        l.lists[kListBookmarks] = &bookmarks;
        l.lists[kListFavorites] = &favorites;
        return l;
    }();
    return s_links;
}

SelectorPlayList* SelectorList(int id) {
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
