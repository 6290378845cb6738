// SPDX-License-Identifier: MIT
// The play list: a sound source made of three parts. The entry list holds
// the entries, the modes and the list files (list_entries.h); the song
// switcher is the loader worker that alone decides what plays
// (song_switcher.h); the deck renderer is what the sound thread plays
// (deck_renderer.h). The sound thread renders the current list, and a list
// file inside a list plays as one entry of it (registry entry 7).
//
// Threads: any thread edits and reads; the sound thread calls Render.
// Callers that use the sounding source (GetInfo, Control, Draw) hold the
// switcher's source lock meanwhile; inside a Render on this thread (a nested
// list) it is only tried, never waited for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/app_state.h"
#include "engine/deck_renderer.h"
#include "engine/list_entries.h"
#include "engine/list_output.h"
#include "engine/lyrics.h"
#include "engine/song_switcher.h"
#include "engine/sound_file.h"
#include "engine/switch_queue.h"

namespace vorn {

class SoundList final : public XSoundFile {
public:
    SoundList();
    ~SoundList() override;

    // --- XSoundFile ---------------------------------------------------
    // The output format every source of this list is initialised with.
    bool Init(int rate, int bits, int channels) override;
    // Ends and joins the loader worker, then closes and deletes both
    // sources once no render uses them. The list's entries stay.
    void Close() override;
    // Reads a play-list file (M3U, PLS or "#VORN PLAYLIST") and appends its
    // entries; starts playing when the list was empty. False when the file
    // cannot be read, or when it is already open higher up in the chain of
    // nested lists (a list that includes itself).
    bool Open(const char* path) override;
    // Reads a play-list file like Open but never starts playing (the saved
    // list that files from the command line are added to).
    bool AppendListFile(const std::string& path);
    // Sound thread: one block of the published deck, with cuts, cross-fades,
    // fade-outs and the change at a song's end; takes no lock, allocates
    // nothing. Fewer bytes only at the exact end of a song in
    // stop-after-song; a list with nothing else to play runs on in silence.
    int Render(void* buffer, int bytes) override;
    // Sound thread: the output dropped the last `frames` it rendered, unheard;
    // the song that sounds gives them again (see DeckRenderer::PutBack).
    void PutBack(int frames) { m_renderer.PutBack(frames); }
    bool GetInfo(SoundInfo* info) override;
    int Control(int code, int a, int b) override;
    void Draw() override;
    int DrawView(int viewCode) override;

    // --- editing (any thread) -----------------------------------------
    // Removes every entry (500 ms wait); the playing source keeps playing.
    void Clear();
    // -1 for an empty path, -2 when the list is busy, -3 when it is full
    // (kMaxListEntries); else the new index.
    // Without kAddEnqueueOnly, the only entry of a list starts playing.
    int Add(const std::string& path, const char* title = nullptr, int flags = 0);
    // Negative: removes everything. False for a bad index or a busy list.
    bool Remove(int index);

    // --- getters (copies, any thread) ---------------------------------
    int GetCount() const { return m_entries.Count(); }
    int GetCurrentIndex() const { return m_entries.CurrentIndex(); }
    SoundInfo GetCurrentInfo() const;
    std::string GetCurrentPath() const;
    void RefreshCurrentInfo();
    void SetCurrentTitle(const std::string& text);
    // A title a source learned while playing (a radio's stream title) goes to
    // the record that travels with that source: a song that already sounds
    // in a cross-fade keeps it, and the song fading out keeps its own. A
    // source the list does not hold changes nothing.
    void SetSourceTitle(const XSoundFile* source, const std::string& text);
    // A source that needs another output rate after its load (a game list
    // whose new board runs at its own rate) asks the list, which asks the
    // output whenever that source sounds. False when the list does not hold
    // the source (nobody will change the rate for it).
    bool SetSourceRate(const XSoundFile* source, int rate);
    bool GetEntryPath(int index, std::string& out) const;
    bool GetEntryTitle(int index, std::string& out) const;
    std::optional<SoundInfo> GetEntryInfo(int index) const;
    int GetEntryLoadCount(int index) const;  // -1 for a bad index

    // --- modes ---------------------------------------------------------
    void SetPlayOrder(int v);
    int GetPlayOrder() const { return m_entries.Modes().playOrder; }
    void SetRepeatMode(int v);  // -1 toggles between 0 and 1
    int GetRepeatMode() const { return m_entries.Modes().repeat; }
    void SetSwitchMode(int v);
    SwitchMode GetSwitchMode() const { return m_entries.Modes().switchMode; }
    void SetFadeTime(int ms);
    int GetFadeTime() const { return m_entries.Modes().fadeMs; }
    bool IsBusy() const { return m_switcher.Shown().busy; }
    Transition GetTransitionState() const { return m_renderer.TransitionState(); }

    // Writes "#VORN PLAYLIST", the playing position and one path a line.
    // The position never names an entry that failed to play.
    bool Save(const std::string& path) const;
    // Moves on at every change of the entries or of the current index: the
    // shell saves the list a few seconds after it changed.
    uint64_t Generation() const { return m_entries.Generation(); }
    // Takes the list's lock for good (favorites and bookmarks lists): only
    // the calling thread can edit the list afterwards, and no song starts.
    void HoldLocks();

    // --- song changes --------------------------------------------------
    // Requests go to the loader worker's queue and are carried out in the
    // order they were asked, never lost nor refused while the list plays.
    // Plays entry `index` (-1: the current index again). Of chosen entries
    // waiting together only the latest plays; an entry asked while the
    // change that brings it loads is left to that change.
    void PlayIndex(int index);
    // Asks for the entry current + step; +1 and -1 follow the play order.
    // A request during a cross-fade or fade-out cuts the running change
    // short (the fading song ends there) before the new song is loaded.
    // False only when the list takes no requests (its locks held for good).
    bool PlayRelative(int step);
    int NextStep(int direction) const;
    // The user's next (+1) or previous (-1) song: the loader worker decides
    // between a step through the list (two entries or more) and a walk of
    // the selector, which it asks of the host.
    void PlayNext(int direction);
    // A seek of the song heard, by `deltaMs` from the place heard or to
    // `ms`: the loader worker carries it out, so the caller never waits on
    // the source (a stream's seek opens it anew); seeks asked before the
    // worker takes them add up. Clamped at the song's start.
    void SeekBy(int deltaMs) { m_switcher.SeekBy(deltaMs); }
    void SeekTo(int ms) { m_switcher.SeekTo(ms); }

    // State for tests and the display, as the loader worker last published
    // it: a change waits for the sound thread (or runs), the next song is
    // prepared ahead, a preparation loads.
    bool IsSwitchPending() const { return m_switcher.Shown().changePending; }
    bool IsPreparedValid() const { return m_switcher.Shown().preparedAhead; }
    bool IsPreparing() const { return m_switcher.Shown().preparing; }
    // The last song ended and nothing follows it (an offline render ends
    // there); false again once a song is asked for or added to follow.
    bool HasEnded() const { return m_switcher.Shown().ended; }
    // Waits (for tests and shutdown) until the loader worker has no job,
    // the sound thread's reports included.
    void WaitIdle();

    // Loads left behind by Close (stuck inside a library) that have not
    // returned yet.
    static int LoadsLeftBehind() { return SongSwitcher::LoadsLeftBehind(); }

    // The lyrics of the current song, loaded on the loader worker at every
    // song that becomes current.
    Lyrics& GetLyrics() { return m_switcher.GetLyrics(); }
    const Lyrics& GetLyrics() const { return m_switcher.GetLyrics(); }

private:
    ListEntries m_entries;
    SwitchQueue m_queue;
    DeckRenderer m_renderer{m_queue};
    SongSwitcher m_switcher{this, m_entries, m_queue, m_renderer};
};

// The three process-wide lists.
SoundList& CurrentSoundList();
SoundList& FavoritesList();
SoundList& BookmarksList();

// Registry entry 7.
XSoundFile* CreateSoundList();

}  // namespace vorn
