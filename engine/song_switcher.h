// SPDX-License-Identifier: MIT
// The song switcher: the play list's loader worker, the only place that
// decides what plays. Song requests (play an entry, next, previous, an entry
// added to play, an edit) and the sound thread's reports (a preparation due,
// a song's end or its length reached, a change made, a tail faded) reach it
// through its queue in the order they were posted; it alone loads, prepares
// the next song, repeats or stops at the end, asks the host for a walk of
// the selector when the list has nothing to step to, and publishes what the
// sound thread plays as a deck. A load never holds up the sound.
//
// Locks (after the list mutex; the record, retire and seek locks are leaves, the
// record lock also taken inside the source lock, never the other way):
//  - the source lock: held by callers on other threads while they use the
//    sounding source. The worker, which alone frees sources, uses its own
//    without it and takes it once, empty, before it deletes what left play
//    (no user of an old source remains): it never holds it while a source
//    closes or answers, since a source's code, or a selector handler it
//    serves, may take locks of its own and then call into the list.
//  - m_recordLock (short, a leaf): the current and prepared sources, the
//    records that travel with them, and the state the getters show.
//  - m_retireLock (short, a leaf): what left play and waits to be freed.
//
// Threads: one long-lived worker per list, started by the first edit or
// request, never on the sound thread; it walks the entries one load at a
// time and looks for its end between two loads. Close (and the destructor)
// ends and joins it; only a load stuck inside a library for 5 s is left
// behind, and a load holds its own copy of what it loads, never a pointer
// into the list, so the list can go meanwhile.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/deck_renderer.h"
#include "engine/list_entries.h"
#include "engine/lyrics.h"
#include "engine/switch_queue.h"

namespace vorn {

class SoundList;

// What the getters show, as the worker last published it.
struct SwitchShown {
    bool changePending = false;  // a change waits for the sound thread (or runs)
    bool preparedAhead = false;  // the next song is prepared ahead
    bool preparing = false;      // a preparation loads
    bool ended = false;          // the last song ended and nothing follows it
    bool busy = false;           // a song change loads
};

class SongSwitcher final : public ListEvents {
public:
    // `owner`: the list it plays, known to the play state's writer.
    SongSwitcher(const SoundList* owner, ListEntries& entries, SwitchQueue& queue,
                 DeckRenderer& renderer);
    ~SongSwitcher() override;

    // The output format every source of the list is initialised with.
    void SetFormat(int rate, int bits, int channels);
    // Ends and joins the worker, then closes and deletes every source once
    // no render uses them. The entries stay.
    void Close();
    // No song starts any more (a list whose lock is held for good).
    void Hold();

    // --- ListEvents ----------------------------------------------------
    void Edited(bool start) override;
    void Added(int index) override;
    void Play(int index) override { PlayIndex(index); }

    // --- requests (any thread but the sound thread) -----------------------
    // Carried out in the order they were asked, never lost nor refused while
    // the list plays. Entry `index` (-1: the current one again); of chosen
    // entries waiting together only the latest plays, and one asked while
    // the change that brings it loads is left to that change.
    void PlayIndex(int index);
    // The entry current + step; +1 and -1 follow the play order. False only
    // when the list takes no requests.
    bool PlayRelative(int step);
    // The user's next (+1) or previous (-1): a step through the list (two
    // entries or more) or a walk of the selector asked of the host.
    void PlayNext(int direction);
    int NextStep(int direction) const;
    // A seek of the song heard: by `deltaMs` from the place heard, or to
    // `ms`. Asked on the caller's thread, carried out by the worker (a
    // stream's seek reopens it); seeks asked before the worker takes them
    // add up. Only a seek the source made drops what the output has ahead.
    void SeekBy(int deltaMs);
    void SeekTo(int ms);
    // Waits (tests, shutdown) until the worker has no job, the sound
    // thread's reports included.
    void WaitIdle();

    // --- what plays (copies, any thread) ---------------------------------
    SoundInfo CurrentInfo() const;
    std::string CurrentPath() const;
    void RefreshCurrentInfo();
    void SetCurrentTitle(const std::string& text);
    // A title a source learned while playing goes to the record that
    // travels with that source; a source the list does not hold changes
    // nothing.
    void SetSourceTitle(const XSoundFile* source, const std::string& text);
    // The rate a source the list holds needs from now on; the worker takes
    // it into the next deck. False when the list does not hold the source.
    bool SetSourceRate(const XSoundFile* source, int rate);
    SwitchShown Shown() const;
    std::mutex& SourceLock() { return m_sourceLock; }
    Lyrics& GetLyrics() { return m_lyrics; }
    const Lyrics& GetLyrics() const { return m_lyrics; }

    static constexpr int kWorkerJoinMs = 5000;
    static int LoadsLeftBehind();

private:
    struct LoaderLink;
    struct LoadOrder;
    enum class LoadEnd { Loaded, Quit, LeftBehind };
    // What the prepared source is for: nothing prepared, the next song
    // prepared ahead (it follows the current one without a gap), or a change
    // asked for (it runs at the sound thread's next block).
    enum class Role : int { None, Ahead, Change };

    // One song change or preparation, as a walk over the entries: Begin* sets
    // it up, Next*Target picks the entry of the next load (false: the walk is
    // over), Take*Load applies a load's result (true: the walk is over). Each
    // step takes the list mutex for itself; the load runs without it.
    // `chosen` >= 0: that entry becomes the current index first. `asked`:
    // the user's request, heard at once (what the output rendered ahead of
    // the old song is dropped).
    bool RunSwitch(const std::shared_ptr<LoaderLink>& link, int s, int chosen = -1,
                   bool asked = false);
    bool RunPrepare(const std::shared_ptr<LoaderLink>& link);
    bool BeginSwitch(int s, int chosen, LoadOrder& order);
    bool NextSwitchTarget(LoadOrder& order);
    bool TakeSwitchLoad(LoadOrder& order);
    bool BeginPrepare(LoadOrder& order);
    bool NextPrepareTarget(LoadOrder& order);
    bool TakePrepareLoad(LoadOrder& order);
    // Fills the order's copy of entry `index` and what its load needs.
    bool CopyForLoad(int index, LoadOrder& order);
    // The order's entry failed at its last load.
    static bool FailedBefore(const LoadOrder& order);
    // Writes a load's result back into its entry (found again by path); a
    // source it brought takes the entry as its record.
    int StoreLoadedEntry(LoadOrder& order);
    // Runs the order's load with no pointer into the list; LeftBehind when
    // the list was closed meanwhile (the worker must not touch it again).
    static LoadEnd LoadDetached(LoaderLink& link, LoadOrder& order);
    // The source a load brought becomes the prepared one for `role`.
    void SetPrepared(LoadOrder& order, int index, Role role);
    // Takes the prepared source out of play (list mutex held).
    void DropPrepared();
    // The prepared source becomes the current one (list mutex held): the
    // sources, their records, rates and the current index together.
    // `replaced`: the song it ends was replaced by a request.
    void MakePreparedCurrent(bool replaced);
    // The source that left play fades out in the tail when it sounded at
    // the change, else it is deleted once no render uses it.
    void RetireSource(XSoundFile* src, uint64_t id, bool replaced, bool fades);
    // A change asked while another fades: what sounds fades out from where
    // it is (list mutex held).
    void InterruptSwitch();
    void TailFaded(uint64_t tag);
    // The playing source took entry `index` over as a change of its own
    // track: the entry becomes current without a switch (list mutex held).
    void TakeOverEntry(int index, const SoundInfo& playedInfo);
    // RefreshCurrentInfo; on the worker without the source lock.
    void RefreshInfo(bool onWorker);
    void ReportCannotPlay(int index);
    // The seek asked last (worker), and the start of a song in repeat-one
    // that the sound thread found at its end.
    void RunSeek();
    void RepeatSong(uint64_t song);
    // Publishes a new deck from the worker's state; the one it replaces is
    // deleted once no render can use it.
    void PublishDeck();
    // The output stops at the end of the current song: nothing can follow.
    bool NothingFollows() const;
    // What left play: deleted once no render and no caller can use it.
    // (A source replaced by a request is told so before it closes.)
    struct Retired {
        std::vector<const Deck*> decks;
        std::vector<std::pair<XSoundFile*, bool>> sources;
        bool empty() const { return decks.empty() && sources.empty(); }
    };
    void Retire(XSoundFile* src, bool replaced);
    void RetireDeck(const Deck* deck);
    // Deletes what left play once the render that began before has returned
    // (worker or Close, no lock held); kept for a later pass while that
    // render still runs.
    void FreeRetired();
    void FreeBatch(Retired batch);
    bool EnsureWorker();
    // False when the worker was left behind inside a load.
    bool WorkerLoop(const std::shared_ptr<LoaderLink>& link);
    bool RunJobs(const std::shared_ptr<LoaderLink>& link);
    bool RunReport(const std::shared_ptr<LoaderLink>& link, const Report& report);
    bool RunRequest(const std::shared_ptr<LoaderLink>& link, Request r, bool laterEntry);
    // After each job: what left play is freed, lyrics are read.
    void FinishJob();
    void ChangeMade(uint64_t deck);
    bool SongEnded(const std::shared_ptr<LoaderLink>& link, uint64_t song);
    // A song of known length plays on past it (its source loops): it has
    // ended by its length, and the next one is asked for like the user's next.
    bool LengthReached(const std::shared_ptr<LoaderLink>& link, uint64_t song);
    // Asks the host for a walk of the selector once per song.
    void WalkSelectorOnce(int direction);
    bool PrepareDue(const std::shared_ptr<LoaderLink>& link, uint64_t song);
    void ListEdited();
    // The rates sources asked for since the last deck.
    void ApplySourceRates();
    // True when the pending change, or else the playing song, is entry `index`.
    bool BringsEntry(int index) const;
    void Ask(RequestKind kind, int arg);
    void StopWorker();
    // Changes the shown state under the record lock.
    template <class Change>
    void Show(Change change) {
        std::lock_guard<std::mutex> g(m_recordLock);
        change(m_shown);
    }
    void SetBusy(bool v) {
        Show([v](SwitchShown& s) { s.busy = v; });
    }

    const SoundList* m_owner;
    ListEntries& m_entries;
    SwitchQueue& m_queue;
    DeckRenderer& m_renderer;
    int m_rate = 44100, m_bits = 16, m_channels = 2;

    // --- the state machine: the worker's alone (Close joins the worker
    // before it touches it). The sources are written under the record lock
    // and read there by other threads; the worker alone replaces them.
    XSoundFile* m_current = nullptr;
    XSoundFile* m_prepared = nullptr;
    uint64_t m_currentId = 0, m_preparedId = 0;  // never reused: the sound
    uint64_t m_nextSourceId = 0;                 // thread knows a source by it
    Role m_role = Role::None;
    int m_step = 1;                 // the step the prepared source was loaded for
    int m_preparedRate = 0;         // rate the prepared source asks for (0: none)
    int m_currentRate = 0;          // rate the current source asked for (0: none)
    int m_preparedIndex = -1;       // the entry the prepared source was loaded from
    int m_currentSourceIndex = -1;  // the entry the current source was loaded from
    int m_currentLengthMs = 0;
    // The sound thread reported the current song's end: a change now is a
    // cut, and a step may start it again.
    bool m_currentEnded = false;
    bool m_endHandled = false;  // the end of the current song was logged
    // The selector walk at the end of the current song was asked for.
    bool m_walkAsked = false;
    // A song change found nothing that could play while nothing played: the
    // next entry added to play (not only to queue) is tried.
    bool m_nothingPlayable = false;
    bool m_saidNothingPlays = false;  // told the user; reset when a song plays
    bool m_lyricsDue = false;         // the song that became current wants its lyrics
    // Sources fading out under what plays (see Deck::tail), oldest first,
    // and the highest source id the sound thread reported silent.
    std::vector<std::pair<XSoundFile*, uint64_t>> m_tail;
    uint64_t m_tailFadedTag = 0;
    bool m_currentFades = false;  // see Deck::currentFades
    uint64_t m_deckSerial = 0;
    std::mutex m_retireLock;
    Retired m_retired;             // m_retireLock
    bool m_publishedStop = false;  // nothing follows the song of the deck out
    int m_publishedRepeat = kRepeatNone;
    uint64_t m_declinedDeck = 0;  // the deck whose preparation was declined

    std::mutex m_sourceLock;
    mutable std::mutex m_recordLock;
    // Seeks asked and not yet taken by the worker (m_seekLock, a leaf).
    struct SeekAsk {
        bool asked = false;
        bool absolute = false;  // to `ms`, else by `ms` from the place heard
        int64_t ms = 0;
    };
    std::mutex m_seekLock;
    SeekAsk m_seekAsk;
    SoundListEntry m_currentEntry;  // record lock
    // Raised (record lock) whenever the current song or its entry changes:
    // a refresh writes only what it asked of the same song.
    uint64_t m_currentSerial = 0;
    SoundListEntry m_preparedEntry;  // the entry of the prepared source
    // Rates asked by sources (record lock); a source that leaves play takes
    // its asks with it.
    std::vector<std::pair<const XSoundFile*, int>> m_rateAsks;
    SwitchShown m_shown;  // record lock

    // --- the worker ------------------------------------------------------
    std::mutex m_workerLock;  // starting and ending the worker
    std::thread m_worker;
    // Shared with the worker; outlives the list when a load is left behind.
    std::shared_ptr<LoaderLink> m_link;
    std::atomic<bool> m_workerRunning{false};
    std::atomic<bool> m_workerQuit{false};
    bool m_held = false;  // worker lock
    Lyrics m_lyrics;
};

}  // namespace vorn
