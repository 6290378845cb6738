// SPDX-License-Identifier: MIT
// The entries of a play list: editing, the current index, the user's modes
// and the play-list files (M3U, PLS and "#VORN PLAYLIST").
//
// Locks (taken in this order):
//  - the list mutex (recursive, timed): every change to the entries and the
//    current index. Editors wait 50 ms (Clear 500 ms); the loader worker
//    takes it for each step of a walk, never across a load. The sound thread
//    never takes it.
//  - m_lock (short, a leaf): everything below; held only to copy, never
//    across a load, so getters on any thread never wait for a loader.
//
// Every edit is told to the one who plays the list (ListEvents).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/deck_renderer.h"
#include "engine/load_sound_file.h"
#include "platform/sync.h"

namespace vorn {

enum PlayOrder : int { kPlaySequence = 0, kPlayShuffle = 1, kPlayReverse = 2 };

// Flags of ListEntries::Add.
constexpr int kAddEnqueueOnly = 1;

// The most entries a list holds; what would go beyond is refused (one log
// line per refused batch), so a huge or hostile list file cannot exhaust
// memory.
constexpr int kMaxListEntries = 100000;

// The list files open above a list being loaded (for refusing a list that
// includes itself): a copy travels with each load.
struct ListFileChain {
    std::vector<std::string> files;
    int depth = 0;
};

// The user's modes, read together.
struct ListModes {
    int playOrder = kPlaySequence;
    int repeat = kRepeatNone;
    SwitchMode switchMode = SwitchMode::CrossFade;
    int fadeMs = 1000;
    int displayMode = 0;
};

// What the entry list tells the one who plays it.
class ListEvents {
public:
    virtual ~ListEvents() = default;
    // The entries or the repeat mode changed; `start`: the worker starts for
    // it when it does not run yet.
    virtual void Edited(bool start) = 0;
    // Entry `index` was added to play (not only to queue).
    virtual void Added(int index) = 0;
    // A list file opened into an empty list plays from entry `index`.
    virtual void Play(int index) = 0;
};

class ListEntries {
public:
    // A list created while a list file loads (a nested list) inherits the
    // chain of files open above it.
    ListEntries();
    void SetEvents(ListEvents* events) { m_events = events; }

    // --- editing (any thread) -----------------------------------------
    // Removes every entry (500 ms wait); the playing source keeps playing.
    void Clear();
    // -1 for an empty path, -2 when the list is busy, -3 when it is full
    // (kMaxListEntries); else the new index.
    int Add(const std::string& path, const char* title, int flags);
    // Negative: removes everything. False for a bad index or a busy list.
    bool Remove(int index);
    void SetCurrentIndex(int index);
    // Takes the list mutex for good (favorites and bookmarks lists): only
    // the calling thread can edit the list afterwards. False when busy.
    bool HoldLock();
    bool LockHeldBy(std::thread::id id) const { return m_locksHeld && m_holder == id; }
    RecursiveTimedMutex& Mutex() const { return m_listMutex; }

    // --- list files ----------------------------------------------------
    // Reads a play-list file and appends its entries; it plays (ListEvents::
    // Play) when `playWhenEmpty` and the list was empty. False when the file
    // cannot be read, or when it is already open higher up in the chain of
    // nested lists (a list that includes itself).
    bool OpenListFile(const std::string& path, bool playWhenEmpty);
    // Writes "#VORN PLAYLIST", the playing position and one path a line.
    // The position never names an entry that failed to play. False when it
    // cannot be written, and for a file that was there but could not be
    // read when a list loaded it (it is kept as it is).
    bool Save(const std::string& path) const;
    int SavedPosition() const;
    // The chain a load of one of this list's entries carries.
    ListFileChain ChainForLoad() const;

    // --- getters (copies, any thread) ---------------------------------
    int Count() const;
    int CurrentIndex() const;
    // Moves on at every change of the entries or of the current index.
    uint64_t Generation() const;
    bool EntryPath(int index, std::string& out) const;
    bool EntryTitle(int index, std::string& out) const;
    std::optional<SoundInfo> EntryInfo(int index) const;
    int EntryLoadCount(int index) const;  // -1 for a bad index
    std::vector<std::string> Paths() const;
    bool CopyEntry(int index, SoundListEntry& out) const;

    // --- the loader worker's writes --------------------------------------
    // Writes a load's result back into its entry, found by path when it
    // moved meanwhile; answers where it is (-1: gone).
    int StoreEntry(const SoundListEntry& entry, int index);
    // The entry at the current index takes `info` (a refresh of what plays)
    // if it still holds `path`.
    void SetCurrentEntryInfo(const SoundInfo& info, const std::string& path);
    // The entry at `index` plays again: its load count goes up; answers a
    // copy (nullopt for a bad index).
    std::optional<SoundListEntry> PlayedAgain(int index);
    // Gives entry `index` back `info` if it still holds `path`.
    void RestoreInfo(int index, const std::string& path, const SoundInfo& info);
    void Touch();  // the current song changed
    // A preparation that found no loadable entry is not retried until the
    // current index or the entries change (no endless reload loop).
    void BlockPrepareAt(int index);
    bool PrepareBlockedAt(int index) const;

    // --- modes ---------------------------------------------------------
    ListModes Modes() const;
    void SetPlayOrder(int v);
    void SetRepeatMode(int v);  // -1 toggles between 0 and 1
    void SetSwitchMode(int v);
    void SetFadeTime(int ms);
    void SetDisplayMode(int v);

private:
    static constexpr int kNoIndex = -0x7fffffff;
    // Appends (path, title) items under one wait for the list mutex, as many
    // as fit below kMaxListEntries.
    bool AddEntries(const std::vector<std::pair<std::string, std::string>>& items, int waitMs);
    bool ReadListFile(const std::string& path, const std::string& text, bool playWhenEmpty);
    // After an edit of the entries (m_lock held).
    void EditedLocked();
    void Tell(bool start) const {
        if (m_events) m_events->Edited(start);
    }

    mutable RecursiveTimedMutex m_listMutex;
    bool m_locksHeld = false;
    std::thread::id m_holder;
    ListEvents* m_events = nullptr;

    mutable std::mutex m_lock;
    std::vector<SoundListEntry> m_entries;
    int m_currentIndex = 0;
    uint64_t m_generation = 0;
    int m_prepareBlockedIndex = kNoIndex;
    ListModes m_modes;
    // List files open in the lists this one is nested in (m_fileChain) and
    // here (m_ownFiles), for refusing a list that includes itself.
    std::vector<std::string> m_fileChain;
    std::vector<std::string> m_ownFiles;
    int m_depth = 0;
};

}  // namespace vorn
