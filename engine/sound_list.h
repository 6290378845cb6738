// SPDX-License-Identifier: MIT
// The play list: the ordered entries, the playing and the prepared source,
// the song changes, and the play-list files. It is itself a sound source:
// the sound thread renders the current list, and a list file inside a list
// plays as one entry of it (registry entry 7).
//
// Locks (taken in this order; the entries lock is a leaf):
//  - m_listMutex (recursive, timed): every change to the entries and the
//    current index. Editors wait 50 ms (Clear 500 ms); the loader worker
//    takes it for each step of a walk, never across a load. The sound
//    thread never takes it.
//  - m_requestLock (short, plain mutex): the queue of song requests; only
//    held to push or take one, never by the sound thread.
//  - m_preparedLock: held by callers on other threads while they use the
//    current source, and by the worker while it deletes a source.
//  - m_entriesLock (short, plain mutex): the entries vector and the copies of
//    the current and prepared entries. Held only to copy; never across a
//    load, so getters on any thread never wait for a loader.
//
// Threads: any thread edits and reads; the sound thread calls Render; one
// long-lived loader worker per list owns the song changes. Every request
// (play an entry, next, previous, an entry added to play) is a message with
// a serial on its queue, and the sound thread's reports (a preparation due,
// a song's end, a change made) carry serials too; the worker applies them in
// that order and alone decides what loads, what is prepared and what plays.
// What the sound thread plays is a deck the worker publishes whole (current
// and prepared source, the kind of change, the fade's length); Render takes
// it with one atomic load, mixes, and reports back without a lock. A source
// or deck taken out of play is deleted once the render that may still use it
// has returned (the render gate). The worker starts with the first edit or
// song request, never on the sound thread. A job walks the entries one load
// at a time and looks for the end of the worker between two loads. Close
// (and the destructor) ends the worker and joins it; only a load stuck
// inside a library for 5 s is left behind, and a load holds its own copy of
// what it loads, never a pointer into the list, so the list can go meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/app_state.h"
#include "engine/load_sound_file.h"
#include "engine/lyrics.h"
#include "engine/sound_file.h"
#include "platform/sync.h"

namespace vorn {

enum PlayOrder : int { kPlaySequence = 0, kPlayShuffle = 1, kPlayReverse = 2 };
enum RepeatMode : int { kRepeatNone = 0, kRepeatSong = 1, kStopAfterSong = 2 };
// The way the list changes songs, chosen by the user.
enum class SwitchMode : int { Cut = 0, CrossFade = 1, FadeOut = 2 };

// Flags of SoundList::Add.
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
    // nothing. Fewer bytes only when the song ended and nothing follows it
    // (stop-after-song, or a list with nothing else to play).
    int Render(void* buffer, int bytes) override;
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
    int GetCount() const { return m_count.load(std::memory_order_acquire); }
    int GetCurrentIndex() const { return m_currentIndex.load(std::memory_order_acquire); }
    SoundInfo GetCurrentInfo() const;
    std::string GetCurrentPath() const;
    void RefreshCurrentInfo();
    void SetCurrentTitle(const std::string& text);
    // A title a source learned while playing (a radio's stream title) goes to
    // the record that travels with that source: a song that already sounds
    // in a cross-fade keeps it, and the song fading out keeps its own. A
    // source the list does not hold changes nothing.
    void SetSourceTitle(const XSoundFile* source, const std::string& text);
    bool GetEntryPath(int index, std::string& out) const;
    bool GetEntryTitle(int index, std::string& out) const;
    std::optional<SoundInfo> GetEntryInfo(int index) const;
    int GetEntryLoadCount(int index) const;  // -1 for a bad index
    std::vector<std::string> GetPaths() const;

    // --- modes ---------------------------------------------------------
    void SetPlayOrder(int v);
    int GetPlayOrder() const { return m_playOrder.load(); }
    void SetRepeatMode(int v);  // -1 toggles between 0 and 1
    int GetRepeatMode() const { return m_repeatMode.load(); }
    void SetSwitchMode(int v);
    SwitchMode GetSwitchMode() const { return m_switchMode.load(); }
    void SetFadeTime(int ms);
    int GetFadeTime() const { return m_fadeMs.load(); }
    bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }
    Transition GetTransitionState() const;

    // Writes "#VORN PLAYLIST", the playing position and one path a line.
    // The position never names an entry that failed to play.
    bool Save(const std::string& path) const;
    int SavedPosition() const;
    // Moves on at every change of the entries or of the current index: the
    // shell saves the list a few seconds after it changed.
    uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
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

    // State for tests and the display, as the loader worker last published
    // it: a change waits for the sound thread (or runs), the next song is
    // prepared ahead, a preparation loads.
    bool IsSwitchPending() const { return m_shownRole.load() == Role::Change; }
    bool IsPreparedValid() const { return m_shownRole.load() == Role::Ahead; }
    bool IsPreparing() const { return m_shownPreparing.load(); }
    // The last song ended and nothing follows it (an offline render ends
    // there); false again once a song is asked for or added to follow.
    bool HasEnded() const { return m_shownEnded.load(); }
    // Frames of the running fade, as the sound thread last rendered it.
    int GetTransitionProgress() const { return m_transitionProgress.load(); }
    // Waits (for tests and shutdown) until the loader worker has no job,
    // the sound thread's reports included.
    void WaitIdle();
    // How long Close waits for the loader worker.
    static constexpr int kWorkerJoinMs = 5000;

    // Loads left behind by Close (stuck inside a library) that have not
    // returned yet.
    static int LoadsLeftBehind();

    // The lyrics of the current song, loaded on the loader worker at every
    // song that becomes current.
    Lyrics& GetLyrics() { return m_lyrics; }
    const Lyrics& GetLyrics() const { return m_lyrics; }

private:
    struct LoaderLink;
    struct LoadOrder;
    struct Deck;
    enum class LoadEnd { Loaded, Quit, LeftBehind };
    // What the prepared source is for: nothing prepared, the next song
    // prepared ahead (it follows the current one without a gap), or a change
    // asked for (it runs at the sound thread's next block).
    enum class Role : int { None, Ahead, Change };

    // One song change or preparation, as a walk over the entries: Begin* sets
    // it up, Next*Target picks the entry of the next load (false: the walk is
    // over), Take*Load applies a load's result (true: the walk is over). Each
    // step takes the list mutex for itself; the load runs without it.
    // `chosen` >= 0: that entry becomes the current index first.
    bool RunSwitch(const std::shared_ptr<LoaderLink>& link, int s, int chosen = -1);
    bool RunPrepare(const std::shared_ptr<LoaderLink>& link);
    bool BeginSwitch(int s, int chosen, LoadOrder& order);
    bool NextSwitchTarget(LoadOrder& order);
    bool TakeSwitchLoad(LoadOrder& order);
    bool BeginPrepare(LoadOrder& order);
    bool NextPrepareTarget(LoadOrder& order);
    bool TakePrepareLoad(LoadOrder& order);
    // Fills the order's copy of entry `index` and what its load needs.
    bool CopyForLoad(int index, LoadOrder& order);
    // Writes a load's result back into its entry, found again by path.
    int StoreLoadedEntry(LoadOrder& order);
    // Runs the order's load with no pointer into the list; LeftBehind when
    // the list was closed meanwhile (the worker must not touch it again).
    static LoadEnd LoadDetached(LoaderLink& link, LoadOrder& order);
    // The source a load brought becomes the prepared one for `role`.
    void SetPrepared(LoadOrder& order, int index, Role role);
    // Takes the prepared source out of play (worker, list mutex held).
    void DropPrepared();
    // The prepared source becomes the current one (worker, list mutex held):
    // the sources, their entries, rates and the current index together.
    // `replaced`: the song it ends was replaced by a request.
    void MakePreparedCurrent(bool replaced);
    // The source that left play fades out in the tail when it sounded at
    // the change, else it is deleted once no render uses it.
    void RetireSource(XSoundFile* src, uint64_t id, bool replaced, bool fades);
    // A change asked while another fades: what sounds fades out from where
    // it is (worker, list mutex held).
    void InterruptSwitch();
    // The sound thread has faded the tail out up to source id `tag`.
    void TailFaded(uint64_t tag);
    // The playing source took entry `index` over as a change of its own
    // track: the entry becomes current without a switch (list mutex held).
    void TakeOverEntry(int index, const SoundInfo& playedInfo);
    void ReportCannotPlay(int index);
    // Publishes a new deck from the worker's state; the one it replaces is
    // deleted once no render can use it.
    void PublishDeck();
    // The output stops at the end of the current song: nothing can follow.
    bool NothingFollows() const;
    // Deletes what left play once the render that began before has returned
    // (worker or Close, no list lock held).
    void FreeRetired();
    bool EnsureWorker();
    // False when the worker was left behind inside a load.
    bool WorkerLoop(const std::shared_ptr<LoaderLink>& link);
    bool RunJobs(const std::shared_ptr<LoaderLink>& link);
    // After each job: what left play is freed, lyrics are read.
    void FinishJob();
    // The sound thread's reports and the editors' notices, on the worker.
    bool RunNotice(const std::shared_ptr<LoaderLink>& link, std::atomic<uint64_t>* slot,
                   uint64_t value);
    void ChangeMade(uint64_t deck);
    bool SongEnded(const std::shared_ptr<LoaderLink>& link, uint64_t song);
    // A song of known length plays on past it (its source loops): it has
    // ended by its length, and the next one is asked for like the user's next.
    bool LengthReached(const std::shared_ptr<LoaderLink>& link, uint64_t song);
    // Asks the host for a walk of the selector once per song.
    void WalkSelectorOnce(int direction);
    bool PrepareDue(const std::shared_ptr<LoaderLink>& link, uint64_t song);
    void ListEdited();
    // Editors: tells a running worker that the entries or the repeat mode
    // changed (no lock).
    void NoticeEdit();
    // The source that sounds (prepared lock held): the current one, or the
    // prepared one once the sound thread made the change.
    XSoundFile* SoundingSource() const;
    // True when the pending change, or else the playing song, is entry `index`.
    bool BringsEntry(int index) const;
    // A song request from any thread but the sound thread.
    enum class RequestKind { Step, Entry, Added, Next };
    void PostRequest(RequestKind kind, int arg);
    // A report or notice (no lock, any thread): due once until the worker
    // takes it, about `what` (a deck's serial, a song's source id), at the
    // serial it was posted with (a report about something else takes a new
    // serial).
    void PostNotice(std::atomic<uint64_t>& slot, uint64_t what);
    // Runs the request with the lowest serial; false when none waits.
    bool RunRequest(const std::shared_ptr<LoaderLink>& link, bool* leftBehind);
    void StopWorker();
    void WaitRenderReturned();
    // Appends (path, title) items under one wait for the list mutex, as many
    // as fit below kMaxListEntries.
    bool AddEntries(const std::vector<std::pair<std::string, std::string>>& items, int waitMs);
    // True when the rate of the new current source was queued for a restart.
    static bool ApplyWantedRate(int rate);
    // Sound thread: the deck's change is made (the prepared source sounds
    // from here on); true when the output restarts at the new song's rate.
    bool TakeChange(const Deck& deck);
    // Sound thread: the new song mixed into `out` (the old song's block) at
    // `weight`, in pieces of the deck's scratch block.
    static void MixCrossFade(const Deck& deck, int16_t* out, int frames, int weight);
    void MaybeAskPreparation(const Deck& deck);
    void MaybeReportLength(const Deck& deck, XSoundFile* cur, uint64_t curId);
    // Sound thread: the main part of a block (the songs and their change),
    // then the tail voices added on top.
    int RenderSongs(const Deck& deck, int16_t* out, int bytes);
    void AdoptVoices(const Deck& deck);
    bool VoicesSound() const { return m_render.voiceCount > 0; }
    bool WaitsForTail(const Deck& deck) const;
    void MixVoices(const Deck& deck, int16_t* out, int frames);
    // Sound thread: a cut's ramp, in the block and the next ones if short.
    void RenderCut(const Deck& deck, int16_t* out, int frames);
    void NoteSounding(uint64_t idA, int weightA, uint64_t idB = 0, int weightB = 0);
    static void FinishRest(int16_t* out, int fromByte, int bytes);
    void SetCount();
    bool OpenListFile(const std::string& path, bool playWhenEmpty);
    bool ReadListFile(const std::string& path, const std::string& text, bool playWhenEmpty);

    // --- the entries (list mutex; the vector under the entries lock too) ---
    int32_t m_rate = 44100, m_bits = 16, m_channels = 2;
    std::atomic<int> m_currentIndex{0};
    std::vector<SoundListEntry> m_entries;
    std::atomic<int> m_count{0};
    std::atomic<uint64_t> m_generation{0};
    // A preparation that found no loadable entry is not retried until the
    // current index or the entries change (no endless reload loop). Written
    // by the worker and by editors, both under the list mutex.
    static constexpr int kNoIndex = -0x7fffffff;
    std::atomic<int> m_prepareBlockedIndex{kNoIndex};
    mutable RecursiveTimedMutex m_listMutex;
    std::mutex m_preparedLock;
    mutable std::mutex m_entriesLock;
    SoundListEntry m_currentEntry;   // entries lock
    SoundListEntry m_preparedEntry;  // the entry of the prepared source

    // --- settings (any thread writes, read where they apply) -------------
    std::atomic<int> m_playOrder{kPlaySequence};
    // Published in the deck: the sound thread repeats a song at the sample
    // where it ended (only it can), the worker decides the rest.
    std::atomic<int> m_repeatMode{kRepeatNone};
    std::atomic<SwitchMode> m_switchMode{SwitchMode::CrossFade};
    std::atomic<int> m_fadeMs{1000};
    std::atomic<int> m_displayMode{0};

    // --- the state machine: the loader worker's alone (Close joins the
    // worker before it touches them). Sources are read by other threads
    // only under the prepared lock; the worker alone replaces them.
    std::atomic<XSoundFile*> m_current{nullptr};
    std::atomic<XSoundFile*> m_prepared{nullptr};
    uint64_t m_currentId = 0, m_preparedId = 0;  // never reused: the sound
    uint64_t m_nextSourceId = 0;                 // thread knows a source by it
    Role m_role = Role::None;
    int m_step = 1;                 // the step the prepared source was loaded for
    int m_preparedRate = 0;         // rate the prepared source asks for (0: none)
    int m_currentRate = 0;          // rate the current source asked for (0: none)
    int m_preparedIndex = -1;       // the entry the prepared source was loaded from
    int m_currentSourceIndex = -1;  // the entry the current source was loaded from
    // The sound thread reported the current song's end: a change now is a
    // cut, and a step may start it again.
    bool m_currentEnded = false;
    bool m_endHandled = false;  // the end of the current song was logged
    // The selector walk at the end of the current song was asked for.
    bool m_walkAsked = false;
    // A song change found nothing that could play while nothing played: the
    // next entry added to play (not only to queue) is tried.
    bool m_nothingPlayable = false;
    bool m_lyricsDue = false;  // the song that became current wants its lyrics
    // Sources fading out under what plays (see Deck::tail), oldest first,
    // and the highest source id the sound thread reported silent.
    std::vector<std::pair<XSoundFile*, uint64_t>> m_tail;
    uint64_t m_tailFadedTag = 0;
    bool m_currentFades = false;  // see Deck::currentFades
    uint64_t m_deckSerial = 0;
    // What left play, deleted once no render can use it.
    // (A source replaced by a request is told so before it closes.)
    std::vector<const Deck*> m_retiredDecks;
    std::vector<std::pair<XSoundFile*, bool>> m_retiredSources;
    bool m_publishedStop = false;  // nothing follows the song of the deck out
    int m_publishedRepeat = kRepeatNone;
    uint64_t m_declinedDeck = 0;  // the deck whose preparation was declined
    // Mirrors of the worker's state for getters (written by the worker only).
    std::atomic<Role> m_shownRole{Role::None};
    std::atomic<bool> m_shownPreparing{false};
    std::atomic<bool> m_shownEnded{false};
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_currentLengthMs{0};

    // --- the published deck: the worker stores, the sound thread loads ---
    std::atomic<const Deck*> m_deck{nullptr};
    // Odd while Render runs: what left play is deleted only once the render
    // that began before has returned.
    std::atomic<uint32_t> m_renderGate{0};

    // --- the sound thread's own (Render only) ------------------------------
    static constexpr int kMaxVoices = 5;  // the tail and a fading current song
    struct RenderState {
        uint64_t deck = 0;     // the deck the fields below belong to
        bool changed = false;  // its change is made: the prepared source sounds
        bool fading = false;
        bool crossFade = false;     // the fade mixes the new song in
        int progress = 0;           // frames of the fade
        uint64_t endedId = 0;       // the source that rendered short
        uint64_t askedPrepare = 0;  // the deck a preparation was asked for
        uint64_t askedEnd = 0;      // the deck whose song's end was reported
        uint64_t askedLength = 0;   // the deck whose song's length was reported
        int pastLength = 0;         // full blocks rendered at or past the length
        bool cut = false;           // the fade is a cut's short ramp
        int lastWeight = 0;         // the new song's weight in the last fade block
        // What the last block sounded, outside the tail: source ids and their
        // weights, where a tail voice of a cut-short change starts from.
        uint64_t soundId[2] = {0, 0};
        int soundWeight[2] = {0, 0};
        struct Voice {
            uint64_t id = 0;
            int64_t gain = 0;  // 1/4096 << 16
        } voices[kMaxVoices];
        int voiceCount = 0;
        uint64_t askedTail = 0;  // the deck whose silent tail was reported
    } m_render;
    // Telemetry the sound thread publishes: the fade it renders, and the
    // deck whose change it made (its prepared song sounds).
    std::atomic<Transition> m_transition{Transition::None};
    std::atomic<int> m_transitionProgress{0};
    std::atomic<uint64_t> m_soundingDeck{0};

    // --- the loader worker, its queue of requests and the slots of the
    // reports; a wake-up count lets the sound thread post without a lock.
    struct Request {
        RequestKind kind;
        int arg;
        uint64_t serial;
        bool whileBusy;  // asked while the worker had work in hand
    };
    std::mutex m_workerLock;  // starting and ending the worker
    std::thread m_worker;
    // Shared with the worker; outlives the list when a load is left behind.
    std::shared_ptr<LoaderLink> m_link;
    std::counting_semaphore<0x7fff> m_wake{0};
    std::atomic<bool> m_workerRunning{false};
    std::atomic<bool> m_workerQuit{false};
    std::mutex m_requestLock;
    std::deque<Request> m_requests;
    bool m_inJob = false;  // the worker carries one out (request lock)
    std::atomic<uint64_t> m_serial{0};
    // Report slots: (serial << 20) | deck, 0 when none is due. The sound
    // thread posts the first three, editors the last.
    std::atomic<uint64_t> m_prepareDue{0};  // the current song nears its end
    std::atomic<uint64_t> m_endDue{0};      // it ended with nothing to follow
    std::atomic<uint64_t> m_lengthDue{0};   // it plays on past its length
    std::atomic<uint64_t> m_tailDue{0};     // the tail faded out
    std::atomic<uint64_t> m_changeDue{0};   // the deck's change was made
    std::atomic<uint64_t> m_editDue{0};     // the entries or the repeat mode changed
    std::atomic<int> m_jobs{0};             // posted and not yet finished
    bool m_locksHeld = false;
    std::thread::id m_holder;

    // List files open in the lists this one is nested in (m_fileChain) and
    // here (m_ownFiles), for refusing a list that includes itself.
    std::vector<std::string> m_fileChain;
    std::vector<std::string> m_ownFiles;
    int m_depth = 0;
    Lyrics m_lyrics;
    // Frames of a deck's scratch block: longer blocks are mixed in pieces,
    // so the sound thread never allocates.
    static constexpr int kScratchFrames = 4096;
};

// The three process-wide lists.
SoundList& CurrentSoundList();

// The one writer of the play state: the user's play, pause and stop go
// through it, and so do the play list's own stop after a song and its resume
// when a song is asked for after that stop. The sound thread never writes
// the play state; GetPlayState reads it from any thread.
void RequestPlayState(PlayState s);
SoundList& FavoritesList();
SoundList& BookmarksList();

// Registry entry 7.
XSoundFile* CreateSoundList();

}  // namespace vorn
