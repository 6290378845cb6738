// SPDX-License-Identifier: MIT
#include "engine/play_list.h"

#include "engine/sound_list.h"

namespace vorn {

// Each method forwards to the bound engine list and keeps no state of its own beyond that
// reference, so results, locking and blocking are the engine list's.
int SoundListPlayList::Count() const { return m_list.GetCount(); }
int SoundListPlayList::CurrentIndex() const { return m_list.GetCurrentIndex(); }
// The engine list marks a missing song or a half-filled record by a size field other than
// kSoundInfoSize; such a record becomes nullopt, so callers never read partial fields.
std::optional<SoundInfo> SoundListPlayList::CurrentInfo() const {
    SoundInfo info = m_list.GetCurrentInfo();
    if (info.size != kSoundInfoSize) return std::nullopt;
    return info;
}
std::string SoundListPlayList::CurrentPath() const { return m_list.GetCurrentPath(); }
bool SoundListPlayList::EntryPath(int i, std::string& out) const {
    return m_list.GetEntryPath(i, out);
}
bool SoundListPlayList::EntryTitle(int i, std::string& out) const {
    return m_list.GetEntryTitle(i, out);
}
int SoundListPlayList::EntryLoadCount(int i) const { return m_list.GetEntryLoadCount(i); }
void SoundListPlayList::SetCurrentTitle(const std::string& text) { m_list.SetCurrentTitle(text); }
int SoundListPlayList::Add(const std::string& path, const char* title, int flags) {
    return m_list.Add(path, title, flags);
}
bool SoundListPlayList::Remove(int i) { return m_list.Remove(i); }
void SoundListPlayList::Clear() { m_list.Clear(); }
bool SoundListPlayList::Save(const std::string& path) const { return m_list.Save(path); }
// The engine list's Open is given a C string, so the path is read only up to its first NUL
// character.
bool SoundListPlayList::Open(const std::string& path) { return m_list.Open(path.c_str()); }
void SoundListPlayList::PlayIndex(int i) { m_list.PlayIndex(i); }
bool SoundListPlayList::PlayRelative(int step) { return m_list.PlayRelative(step); }
void SoundListPlayList::PlayNext(int direction) { m_list.PlayNext(direction); }
void SoundListPlayList::SeekBy(int deltaMs) { m_list.SeekBy(deltaMs); }
void SoundListPlayList::SeekTo(int ms) { m_list.SeekTo(ms); }
int SoundListPlayList::Control(int code, int a, int b) { return m_list.Control(code, a, b); }
void SoundListPlayList::Draw() { m_list.Draw(); }
int SoundListPlayList::DrawView(int code) { return m_list.DrawView(code); }
bool SoundListPlayList::IsBusy() const { return m_list.IsBusy(); }
Transition SoundListPlayList::TransitionState() const { return m_list.GetTransitionState(); }
int SoundListPlayList::RepeatMode() const { return m_list.GetRepeatMode(); }
void SoundListPlayList::SetRepeatMode(int v) { m_list.SetRepeatMode(v); }
int SoundListPlayList::PlayOrder() const { return m_list.GetPlayOrder(); }
void SoundListPlayList::SetPlayOrder(int v) { m_list.SetPlayOrder(v); }
// The engine list keeps its own type for the switch mode; it crosses the interface as a plain
// number (0, 1 or 2 in the test).
int SoundListPlayList::SwitchMode() const { return static_cast<int>(m_list.GetSwitchMode()); }
// The raw number goes to the engine list unchecked; the engine wraps it, as the test shows with 3
// giving 0 and -1 giving 2.
void SoundListPlayList::SetSwitchMode(int v) { m_list.SetSwitchMode(v); }

// A function-local static is built once, on the first call, with thread-safe initialisation, and
// lives until exit; every call returns that same wrapper, so the engine list it references must
// outlive it.
PlayList& CurrentPlayList() {
    static SoundListPlayList list(CurrentSoundList());
    return list;
}
// The same single wrapper pattern, bound to the bookmarks engine list.
PlayList& BookmarksPlayList() {
    static SoundListPlayList list(BookmarksList());
    return list;
}
// The same single wrapper pattern, bound to the favorites engine list.
PlayList& FavoritesPlayList() {
    static SoundListPlayList list(FavoritesList());
    return list;
}

}  // namespace vorn
