// SPDX-License-Identifier: MIT
// The play list as one sound source: its three parts, and the source
// operations that reach the song that sounds.
#include "engine/sound_list.h"

#include <algorithm>

#include "engine/engine_hooks.h"

namespace vorn {

namespace {
// Holds the source lock while a caller uses the sounding source.
class SourceUse {
public:
    explicit SourceUse(std::mutex& m) : m_lock(m, std::defer_lock) {
        // A list nested in the list this thread renders never waits.
        if (DeckRenderer::InRender())
            m_lock.try_lock();
        else
            m_lock.lock();
    }
    bool owns() const { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_lock;
};
}  // namespace

SoundList::SoundList() { m_entries.SetEvents(&m_switcher); }

SoundList::~SoundList() {
    Close();
    if (m_entries.LockHeldBy(std::this_thread::get_id())) m_entries.Mutex().unlock();
}

bool SoundList::Init(int rate, int bits, int channels) {
    m_switcher.SetFormat(rate, bits, channels);
    return true;
}

void SoundList::Close() { m_switcher.Close(); }

bool SoundList::Open(const char* path) { return path && m_entries.OpenListFile(path, true); }

bool SoundList::AppendListFile(const std::string& path) {
    return m_entries.OpenListFile(path, false);
}

int SoundList::Render(void* buffer, int bytes) { return m_renderer.Render(buffer, bytes); }

void SoundList::Clear() { m_entries.Clear(); }

int SoundList::Add(const std::string& path, const char* title, int flags) {
    return m_entries.Add(path, title, flags);
}

bool SoundList::Remove(int index) { return m_entries.Remove(index); }

SoundInfo SoundList::GetCurrentInfo() const { return m_switcher.CurrentInfo(); }

std::string SoundList::GetCurrentPath() const { return m_switcher.CurrentPath(); }

void SoundList::RefreshCurrentInfo() { m_switcher.RefreshCurrentInfo(); }

void SoundList::SetCurrentTitle(const std::string& text) { m_switcher.SetCurrentTitle(text); }

void SoundList::SetSourceTitle(const XSoundFile* source, const std::string& text) {
    m_switcher.SetSourceTitle(source, text);
}

bool SoundList::SetSourceRate(const XSoundFile* source, int rate) {
    return m_switcher.SetSourceRate(source, rate);
}

bool SoundList::GetEntryPath(int index, std::string& out) const {
    return m_entries.EntryPath(index, out);
}

bool SoundList::GetEntryTitle(int index, std::string& out) const {
    return m_entries.EntryTitle(index, out);
}

std::optional<SoundInfo> SoundList::GetEntryInfo(int index) const {
    return m_entries.EntryInfo(index);
}

int SoundList::GetEntryLoadCount(int index) const { return m_entries.EntryLoadCount(index); }

void SoundList::SetPlayOrder(int v) { m_entries.SetPlayOrder(v); }

void SoundList::SetRepeatMode(int v) { m_entries.SetRepeatMode(v); }

void SoundList::SetSwitchMode(int v) { m_entries.SetSwitchMode(v); }

void SoundList::SetFadeTime(int ms) { m_entries.SetFadeTime(ms); }

bool SoundList::Save(const std::string& path) const { return m_entries.Save(path); }

void SoundList::HoldLocks() {
    if (m_entries.HoldLock()) m_switcher.Hold();
}

void SoundList::PlayIndex(int index) { m_switcher.PlayIndex(index); }

bool SoundList::PlayRelative(int step) { return m_switcher.PlayRelative(step); }

int SoundList::NextStep(int direction) const { return m_switcher.NextStep(direction); }

void SoundList::PlayNext(int direction) { m_switcher.PlayNext(direction); }

void SoundList::WaitIdle() { m_switcher.WaitIdle(); }

bool SoundList::GetInfo(SoundInfo* info) {
    SourceUse use(m_switcher.SourceLock());
    XSoundFile* cur = use.owns() ? m_renderer.Sounding() : nullptr;
    return cur ? cur->GetInfo(info) : false;
}

int SoundList::Control(int code, int a, int b) {
    if (code == kSetDisplayMode) m_entries.SetDisplayMode(a);
    int answer = 0;
    bool sounding = false;
    {
        SourceUse use(m_switcher.SourceLock());
        XSoundFile* cur = use.owns() ? m_renderer.Sounding() : nullptr;
        if (cur) answer = cur->Control(code, a, b);
        sounding = cur != nullptr;
    }
    if (!sounding) {
        if (code == kGetPosition || code == kGetElapsed) return -1;
        return code == kCanOverlap ? 1 : 0;
    }
    // Past the last song's end with nothing to follow, the sound thread still
    // asks that song for sound, and a source whose clock counts what it is
    // asked for (an MP3, a module) would run on over the silence: the place
    // shown stops at the song's length.
    if ((code == kGetPosition || code == kGetElapsed) && answer > 0 && m_switcher.Shown().ended) {
        const int length = m_switcher.CurrentInfo().lengthMs;
        if (length > 0) answer = std::min(answer, length);
    }
    // The output's list answers by what is heard: its sources run ahead of
    // the sound by what the output holds, and a seek drops that.
    if (!OutputPlaysList(this)) return answer;
    if ((code == kGetPosition || code == kGetElapsed) && answer > 0)
        answer = std::max(0, answer - OutputUnheardMs());
    // A seek the source refused moved nothing: what is ahead plays on.
    if (code == kSeek && answer != 0) OutputListSought();
    return answer;
}

void SoundList::Draw() {
    SourceUse use(m_switcher.SourceLock());
    XSoundFile* cur = use.owns() ? m_renderer.Sounding() : nullptr;
    if (cur)
        cur->Draw();
    else if (Hooks().drawVisualizer)
        Hooks().drawVisualizer(0, 108, -2);
}

int SoundList::DrawView(int viewCode) {
    SourceUse use(m_switcher.SourceLock());
    XSoundFile* cur = use.owns() ? m_renderer.Sounding() : nullptr;
    return cur ? cur->DrawView(viewCode) : 0;
}

SoundList& CurrentSoundList() {
    static SoundList s_list;
    return s_list;
}

SoundList& FavoritesList() {
    static SoundList s_list;
    return s_list;
}

SoundList& BookmarksList() {
    static SoundList s_list;
    return s_list;
}

XSoundFile* CreateSoundList() { return new SoundList; }

}  // namespace vorn
