// SPDX-License-Identifier: MIT
// The entries of a play list: editing, getters and modes. The list files
// are list_files.cpp. Locks: see list_entries.h.
#include "engine/list_entries.h"

#include <cstring>

#include "engine/io/debug_log.h"
#include "engine/transition_mixer.h"
#include "platform/text.h"

namespace vorn {

// The chain of open list files of the load that runs on this thread: a list
// file opened while it loads (a nested list) inherits it.
thread_local const ListFileChain* t_loadingChain = nullptr;

namespace {

// The info is zeroed, so a new entry has size 0 and not the -1 that SavedPosition treats as a
// failed play; a null title leaves the title field empty.
SoundListEntry MakeEntry(const std::string& path, const char* title) {
    SoundListEntry e;
    e.path = path;
    memset(&e.info, 0, sizeof e.info);
    if (title) CopyToField(e.info.title, sizeof e.info.title, title);
    e.loadCount = 0;
    return e;
}

// Add reports one refused entry and AddEntries a whole batch's count, so a large list file logs
// one line instead of one per entry.
void LogListFull(size_t refused) {
    GlobalLog().Write("play list full (" + std::to_string(kMaxListEntries) + " entries), " +
                      std::to_string(refused) + " refused\n");
}

// Reads the live vector, so callers hold m_lock; -1 and kNoIndex are out of range.
bool InRange(int index, const std::vector<SoundListEntry>& entries) {
    return index >= 0 && index < static_cast<int>(entries.size());
}

}  // namespace

// The depth is copied unchanged because ChainForLoad has already added one for this level.
ListEntries::ListEntries() {
    if (t_loadingChain) {
        m_fileChain = t_loadingChain->files;
        m_depth = t_loadingChain->depth;
    }
}

// Every edit of the entries moves the generation and lifts the prepare block, so a preparation
// refused earlier is tried again on the edited list.
void ListEntries::EditedLocked() {
    ++m_generation;
    m_prepareBlockedIndex = kNoIndex;
}

// Tell runs after m_lock is released because m_lock is a plain mutex, and a listener calling a
// getter from Edited would otherwise deadlock.
void ListEntries::Clear() {
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 500);
    if (!lock) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_entries.clear();
        m_currentIndex = -1;
        EditedLocked();
    }
    Tell(false);
}

int ListEntries::Add(const std::string& path, const char* title, int flags) {
    if (path.empty()) return -1;
    int index;
    {
        // The new index is read inside this block; the listeners are told afterwards with no lock
        // held, so they may read or edit the list again.
        TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
        if (!lock) return -2;
        std::lock_guard<std::mutex> g(m_lock);
        if (m_entries.size() >= static_cast<size_t>(kMaxListEntries)) {
            LogListFull(1);
            return -3;
        }
        m_entries.push_back(MakeEntry(path, title));
        index = static_cast<int>(m_entries.size()) - 1;
        EditedLocked();
    }
    // The player decides whether it plays: the first entry does, and so
    // does one added after nothing in the list could play.
    if (!m_events) return index;
    // Enqueue-only only asks for the worker to start; otherwise the player gets the index and
    // judges whether it plays.
    if (flags & kAddEnqueueOnly)
        m_events->Edited(true);
    else
        m_events->Added(index);
    return index;
}

bool ListEntries::AddEntries(const std::vector<std::pair<std::string, std::string>>& items,
                             int waitMs) {
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, waitMs);
    if (!lock) return false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        size_t refused = 0;
        for (const auto& [path, title] : items) {
            // Empty paths are skipped and not counted as refused. The generation still moves and
            // listeners are still told when nothing went in.
            if (path.empty()) continue;
            if (m_entries.size() >= static_cast<size_t>(kMaxListEntries)) {
                ++refused;
                continue;
            }
            m_entries.push_back(MakeEntry(path, title.empty() ? nullptr : title.c_str()));
        }
        if (refused) LogListFull(refused);
        EditedLocked();
    }
    Tell(true);
    return true;
}

bool ListEntries::Remove(int index) {
    if (index >= Count()) return false;
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
    if (!lock) return false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (index < 0) {
            m_entries.clear();
            m_currentIndex = -1;
        } else {
            // Count ran before the list mutex was taken, so the index is checked again in case the
            // list shrank in between.
            if (index >= static_cast<int>(m_entries.size())) return false;
            m_entries.erase(m_entries.begin() + index);
        }
        EditedLocked();
    }
    Tell(false);
    return true;
}

// Takes only m_lock. Setting the same index again leaves the generation alone, so readers polling
// Generation see no change.
void ListEntries::SetCurrentIndex(int index) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_currentIndex == index) return;
    m_currentIndex = index;
    ++m_generation;
}

// The recursive mutex is kept after try_lock: the holding thread still passes the editors' timed
// locks, while other threads time out.
bool ListEntries::HoldLock() {
    if (!m_listMutex.try_lock()) return false;
    m_locksHeld = true;
    m_holder = std::this_thread::get_id();
    return true;
}

// Example: a top-level list (depth 0) that opened /a.m3u gives loads {/a.m3u} and depth 1; a list
// nested there that opens /b.m3u gives {/a.m3u, /b.m3u} and depth 2.
ListFileChain ListEntries::ChainForLoad() const {
    std::lock_guard<std::mutex> g(m_lock);
    ListFileChain chain;
    chain.files = m_fileChain;
    chain.files.insert(chain.files.end(), m_ownFiles.begin(), m_ownFiles.end());
    chain.depth = m_depth + 1;
    return chain;
}

int ListEntries::Count() const {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(m_entries.size());
}

int ListEntries::CurrentIndex() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_currentIndex;
}

uint64_t ListEntries::Generation() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_generation;
}

bool ListEntries::EntryPath(int index, std::string& out) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (!InRange(index, m_entries)) return false;
    out = m_entries[static_cast<size_t>(index)].path;
    return true;
}

bool ListEntries::EntryTitle(int index, std::string& out) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (!InRange(index, m_entries)) return false;
    const SoundInfo& info = m_entries[static_cast<size_t>(index)].info;
    out = FieldText(info.title, sizeof info.title);
    return true;
}

std::optional<SoundInfo> ListEntries::EntryInfo(int index) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (!InRange(index, m_entries)) return std::nullopt;
    return m_entries[static_cast<size_t>(index)].info;
}

int ListEntries::EntryLoadCount(int index) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (!InRange(index, m_entries)) return -1;
    return m_entries[static_cast<size_t>(index)].loadCount;
}

std::vector<std::string> ListEntries::Paths() const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const SoundListEntry& e : m_entries) out.push_back(e.path);
    return out;
}

bool ListEntries::CopyEntry(int index, SoundListEntry& out) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (!InRange(index, m_entries)) return false;
    out = m_entries[static_cast<size_t>(index)];
    return true;
}

// Example: the worker loaded index 5, then entry 3 was removed; index 5 now holds another path,
// the scan finds this one at 4 and stores there. With duplicate paths the first match wins. The
// generation does not move.
int ListEntries::StoreEntry(const SoundListEntry& entry, int index) {
    // The entry may have moved while the list was open: find it again.
    std::lock_guard<std::mutex> g(m_lock);
    const int count = static_cast<int>(m_entries.size());
    if (index < 0 || index >= count || m_entries[static_cast<size_t>(index)].path != entry.path) {
        index = -1;
        for (int i = 0; i < count && index < 0; ++i)
            if (m_entries[static_cast<size_t>(i)].path == entry.path) index = i;
    }
    if (index >= 0) m_entries[static_cast<size_t>(index)] = entry;
    return index;
}

// The path check keeps a refresh from landing on another song after an edit or a move of the
// current index.
void ListEntries::SetCurrentEntryInfo(const SoundInfo& info, const std::string& path) {
    std::lock_guard<std::mutex> g(m_lock);
    if (InRange(m_currentIndex, m_entries) &&
        m_entries[static_cast<size_t>(m_currentIndex)].path == path)
        m_entries[static_cast<size_t>(m_currentIndex)].info = info;
}

// The copy is taken after the increment, so it carries the new load count.
std::optional<SoundListEntry> ListEntries::PlayedAgain(int index) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!InRange(index, m_entries)) return std::nullopt;
    ++m_entries[static_cast<size_t>(index)].loadCount;
    return m_entries[static_cast<size_t>(index)];
}

void ListEntries::RestoreInfo(int index, const std::string& path, const SoundInfo& info) {
    std::lock_guard<std::mutex> g(m_lock);
    if (InRange(index, m_entries) && m_entries[static_cast<size_t>(index)].path == path)
        m_entries[static_cast<size_t>(index)].info = info;
}

// Moves the generation without an edit, so the prepare block stays.
void ListEntries::Touch() {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_generation;
}

void ListEntries::BlockPrepareAt(int index) {
    std::lock_guard<std::mutex> g(m_lock);
    m_prepareBlockedIndex = index;
}

bool ListEntries::PrepareBlockedAt(int index) const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_prepareBlockedIndex == index;
}

ListModes ListEntries::Modes() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_modes;
}

// Values wrap, so 4 becomes 1 (shuffle); negatives are ignored, and no listener is told.
void ListEntries::SetPlayOrder(int v) {
    if (v < 0) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_modes.playOrder = v % 3;
}

// -1 turns any mode other than none into none, and none into song. Other values wrap into 0..2: -2
// gives (-2 % 3 + 3) % 3 = 1. Listeners are told as for an edit.
void ListEntries::SetRepeatMode(int v) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (v == -1)
            m_modes.repeat = m_modes.repeat == kRepeatNone ? kRepeatSong : kRepeatNone;
        else
            m_modes.repeat = (v % 3 + 3) % 3;
    }
    Tell(false);
}

void ListEntries::SetSwitchMode(int v) {
    std::lock_guard<std::mutex> g(m_lock);
    // Wraps any int into 0..2 before the cast, so -4 gives 2.
    m_modes.switchMode = static_cast<SwitchMode>((v % 3 + 3) % 3);
}

void ListEntries::SetFadeTime(int ms) {
    std::lock_guard<std::mutex> g(m_lock);
    // Example: 0 or a negative becomes 1 ms.
    m_modes.fadeMs = ms < 1 ? 1 : ms > kMaxFadeMs ? kMaxFadeMs : ms;
}

void ListEntries::SetDisplayMode(int v) {
    std::lock_guard<std::mutex> g(m_lock);
    m_modes.displayMode = v;
}

}  // namespace vorn
