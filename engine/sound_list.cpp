// SPDX-License-Identifier: MIT
// The play list as data: entries, editing, getters, modes, forwarding of the
// source operations. The playing side is song_switch.cpp, the list files
// sound_list_files.cpp. Lock order and threads: see sound_list.h.
#include "engine/sound_list.h"

#include <cstring>

#include "engine/engine_hooks.h"
#include "engine/io/debug_log.h"
#include "engine/sound_list_deck.h"
#include "engine/transition_mixer.h"
#include "platform/program_host.h"
#include "platform/text.h"

namespace vorn {

// The chain of open list files of the load that runs on this thread: a list
// file opened while it loads (a nested list) inherits it.
thread_local const ListFileChain* t_loadingChain = nullptr;

// Inside SoundList::Render (a nested list asked by its outer list on the
// sound thread): the prepared lock is only tried, never waited for.
thread_local int t_renderDepth = 0;

namespace {
// Holds the prepared lock while a caller uses the current source.
class SourceUse {
public:
    explicit SourceUse(std::mutex& m) : m_lock(m, std::defer_lock) {
        if (t_renderDepth > 0)
            m_lock.try_lock();
        else
            m_lock.lock();
    }
    bool owns() const { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_lock;
};

SoundListEntry MakeEntry(const std::string& path, const char* title) {
    SoundListEntry e;
    e.path = path;
    memset(&e.info, 0, sizeof e.info);
    if (title) CopyToField(e.info.title, sizeof e.info.title, title);
    e.loadCount = 0;
    return e;
}

void LogListFull(size_t refused) {
    GlobalLog().Write("play list full (" + std::to_string(kMaxListEntries) + " entries), " +
                      std::to_string(refused) + " refused\n");
}
}  // namespace

SoundList::SoundList() {
    memset(&m_currentEntry.info, 0, sizeof m_currentEntry.info);
    memset(&m_preparedEntry.info, 0, sizeof m_preparedEntry.info);
    if (t_loadingChain) {
        m_fileChain = t_loadingChain->files;
        m_depth = t_loadingChain->depth;
    }
}

SoundList::~SoundList() {
    Close();
    if (m_locksHeld && m_holder == std::this_thread::get_id()) m_listMutex.unlock();
}

bool SoundList::Init(int rate, int bits, int channels) {
    m_rate = rate > 0 ? rate : 44100;
    m_bits = bits;
    m_channels = channels;
    return true;
}

void SoundList::Close() {
    // The worker is joined (or left behind in a load that owns only what it
    // loads): the state machine is this thread's now.
    StopWorker();
    std::lock_guard<std::mutex> g(m_workerLock);
    const Deck* deck = m_deck.exchange(nullptr, std::memory_order_seq_cst);
    if (deck) m_retiredDecks.push_back(deck);
    for (std::atomic<XSoundFile*>* slot : {&m_current, &m_prepared})
        if (XSoundFile* src = slot->exchange(nullptr)) m_retiredSources.push_back({src, false});
    for (const auto& [src, id] : m_tail) m_retiredSources.push_back({src, true});
    m_tail.clear();
    m_currentFades = false;
    FreeRetired();
    m_role = Role::None;
    m_shownRole = Role::None;
    m_shownEnded = false;
    m_currentId = m_preparedId = 0;
    m_currentRate = m_preparedRate = 0;
    m_currentEnded = false;
    m_walkAsked = false;
    m_currentSourceIndex = -1;
    m_preparedIndex = -1;
}

void SoundList::SetCount() {
    m_count.store(static_cast<int>(m_entries.size()), std::memory_order_release);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

void SoundList::Clear() {
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 500);
    if (!lock) return;
    m_busy = true;
    {
        std::lock_guard<std::mutex> g(m_entriesLock);
        m_entries.clear();
        SetCount();
    }
    m_currentIndex = -1;
    m_prepareBlockedIndex = kNoIndex;
    m_busy = false;
    NoticeEdit();
}

int SoundList::Add(const std::string& path, const char* title, int flags) {
    if (path.empty()) return -1;
    int index;
    {
        TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
        if (!lock) return -2;
        std::lock_guard<std::mutex> g(m_entriesLock);
        if (m_entries.size() >= static_cast<size_t>(kMaxListEntries)) {
            LogListFull(1);
            return -3;
        }
        m_entries.push_back(MakeEntry(path, title));
        SetCount();
        index = static_cast<int>(m_entries.size()) - 1;
        m_prepareBlockedIndex = kNoIndex;
    }
    if (!EnsureWorker()) return index;
    // The worker decides whether it plays: the first entry does, and so does
    // one added after nothing in the list could play.
    if (!(flags & kAddEnqueueOnly))
        PostRequest(RequestKind::Added, index);
    else
        NoticeEdit();
    return index;
}

bool SoundList::AddEntries(const std::vector<std::pair<std::string, std::string>>& items,
                           int waitMs) {
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, waitMs);
    if (!lock) return false;
    std::lock_guard<std::mutex> g(m_entriesLock);
    size_t refused = 0;
    for (const auto& [path, title] : items) {
        if (path.empty()) continue;
        if (m_entries.size() >= static_cast<size_t>(kMaxListEntries)) {
            ++refused;
            continue;
        }
        m_entries.push_back(MakeEntry(path, title.empty() ? nullptr : title.c_str()));
    }
    if (refused) LogListFull(refused);
    SetCount();
    m_prepareBlockedIndex = kNoIndex;
    EnsureWorker();
    NoticeEdit();
    return true;
}

bool SoundList::Remove(int index) {
    if (index >= GetCount()) return false;
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
    if (!lock) return false;
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0) {
        m_entries.clear();
        m_currentIndex = -1;
    } else {
        if (index >= static_cast<int>(m_entries.size())) return false;
        m_entries.erase(m_entries.begin() + index);
    }
    SetCount();
    m_prepareBlockedIndex = kNoIndex;
    NoticeEdit();
    return true;
}

SoundInfo SoundList::GetCurrentInfo() const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    return m_currentEntry.info;
}

std::string SoundList::GetCurrentPath() const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    return m_currentEntry.path;
}

void SoundList::RefreshCurrentInfo() {
    SoundInfo info = GetCurrentInfo();
    {
        std::lock_guard<std::mutex> g(m_preparedLock);
        XSoundFile* cur = m_current.load();
        if (!cur) return;
        cur->GetInfo(&info);
    }
    info.title[sizeof info.title - 1] = '\0';
    info.comment[sizeof info.comment - 1] = '\0';
    std::lock_guard<std::mutex> g(m_entriesLock);
    m_currentEntry.info = info;
    int index = m_currentIndex.load();
    if (index >= 0 && index < static_cast<int>(m_entries.size()))
        m_entries[static_cast<size_t>(index)].info = info;
}

void SoundList::SetCurrentTitle(const std::string& text) {
    int index = m_currentIndex.load();
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    CopyToField(m_currentEntry.info.title, sizeof m_currentEntry.info.title, text);
}

void SoundList::SetSourceTitle(const XSoundFile* source, const std::string& text) {
    if (!source) return;
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (source == m_current.load())
        CopyToField(m_currentEntry.info.title, sizeof m_currentEntry.info.title, text);
    else if (source == m_prepared.load())
        CopyToField(m_preparedEntry.info.title, sizeof m_preparedEntry.info.title, text);
}

bool SoundList::GetEntryPath(int index, std::string& out) const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return false;
    out = m_entries[static_cast<size_t>(index)].path;
    return true;
}

bool SoundList::GetEntryTitle(int index, std::string& out) const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return false;
    const SoundInfo& info = m_entries[static_cast<size_t>(index)].info;
    out = FieldText(info.title, sizeof info.title);
    return true;
}

std::optional<SoundInfo> SoundList::GetEntryInfo(int index) const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return std::nullopt;
    return m_entries[static_cast<size_t>(index)].info;
}

int SoundList::GetEntryLoadCount(int index) const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return -1;
    return m_entries[static_cast<size_t>(index)].loadCount;
}

std::vector<std::string> SoundList::GetPaths() const {
    std::lock_guard<std::mutex> g(m_entriesLock);
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const SoundListEntry& e : m_entries) out.push_back(e.path);
    return out;
}

void SoundList::SetPlayOrder(int v) {
    if (v >= 0) m_playOrder = v % 3;
}

void SoundList::SetRepeatMode(int v) {
    if (v == -1)
        m_repeatMode = m_repeatMode.load() == kRepeatNone ? kRepeatSong : kRepeatNone;
    else
        m_repeatMode = (v % 3 + 3) % 3;
    NoticeEdit();
}

void SoundList::NoticeEdit() {
    if (m_workerRunning.load(std::memory_order_acquire)) PostNotice(m_editDue, 0);
}

void SoundList::SetSwitchMode(int v) { m_switchMode = static_cast<SwitchMode>((v % 3 + 3) % 3); }

void SoundList::SetFadeTime(int ms) { m_fadeMs = ms < 1 ? 1 : ms > kMaxFadeMs ? kMaxFadeMs : ms; }

Transition SoundList::GetTransitionState() const { return m_transition.load(); }

void SoundList::HoldLocks() {
    if (m_listMutex.try_lock()) {
        std::lock_guard<std::mutex> g(m_workerLock);
        m_locksHeld = true;
        m_holder = std::this_thread::get_id();
    }
}

XSoundFile* SoundList::SoundingSource() const {
    // The song the sound thread made current before the worker took the
    // change in: what is heard is what callers ask about.
    const Deck* deck = m_deck.load(std::memory_order_acquire);
    if (deck && deck->prepared && m_soundingDeck.load(std::memory_order_acquire) == deck->serial)
        return deck->prepared;
    return m_current.load();
}

bool SoundList::GetInfo(SoundInfo* info) {
    SourceUse use(m_preparedLock);
    XSoundFile* cur = use.owns() ? SoundingSource() : nullptr;
    return cur ? cur->GetInfo(info) : false;
}

int SoundList::Control(int code, int a, int b) {
    if (code == kSetDisplayMode) m_displayMode = a;
    SourceUse use(m_preparedLock);
    XSoundFile* cur = use.owns() ? SoundingSource() : nullptr;
    if (cur) return cur->Control(code, a, b);
    if (code == kGetPosition || code == kGetElapsed) return -1;
    if (code == kCanOverlap) return 1;
    return 0;
}

void SoundList::Draw() {
    SourceUse use(m_preparedLock);
    XSoundFile* cur = use.owns() ? SoundingSource() : nullptr;
    if (cur)
        cur->Draw();
    else if (Hooks().drawVisualizer)
        Hooks().drawVisualizer(0, 108, -2);
}

int SoundList::DrawView(int viewCode) {
    SourceUse use(m_preparedLock);
    XSoundFile* cur = use.owns() ? SoundingSource() : nullptr;
    return cur ? cur->DrawView(viewCode) : 0;
}

SoundList& CurrentSoundList() {
    VORN_CALL_PROGRAM(kCurrentSoundList, CurrentSoundList);
    static SoundList s_list;
    return s_list;
}
VORN_SHARE(kCurrentSoundList, CurrentSoundList);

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
