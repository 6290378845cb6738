// SPDX-License-Identifier: MIT
// The song switcher: the play list's loader worker and the songs it loads,
// prepares, changes and retires (the deck it publishes and the freeing of what
// left play: song_switch_deck.cpp). Threads and locks: see song_switcher.h.
#include "engine/song_switcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/list_output.h"
#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/text.h"

namespace vorn {

namespace {

// (a + b) mod count in 64 bits; the remainder keeps the sign of the
// dividend, and a negative result is not a valid index.
int WrapIndex(int64_t value, int count) {
    if (count <= 0) return -1;
    return static_cast<int>(value % count);
}

uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The worker waits for an editor that holds the list, but not once it is
// asked to end (a list whose locks are held for good never lets go).
class WorkerLock {
public:
    WorkerLock(RecursiveTimedMutex& m, const std::atomic<bool>& quit) : m_mutex(m) {
        while (!(m_owns = TryLockFor(m, 50)) && !quit.load()) {
        }
    }
    ~WorkerLock() {
        if (m_owns) m_mutex.unlock();
    }
    WorkerLock(const WorkerLock&) = delete;
    WorkerLock& operator=(const WorkerLock&) = delete;
    explicit operator bool() const { return m_owns; }

private:
    RecursiveTimedMutex& m_mutex;
    bool m_owns = false;
};

}  // namespace

void SongSwitcher::PlayIndex(int index) { Ask(RequestKind::Entry, index < 0 ? -1 : index); }

void SongSwitcher::PlayNext(int direction) { Ask(RequestKind::Next, direction < 0 ? -1 : 1); }

int SongSwitcher::NextStep(int direction) const {
    switch (m_entries.Modes().playOrder) {
        case kPlayShuffle: {
            int count = m_entries.Count();
            if (count > 1)
                return static_cast<int>(TickCount() % static_cast<uint32_t>(count - 1)) + 1;
            return 1;
        }
        case kPlayReverse:
            return direction == 1 ? -1 : 1;
        default:
            return direction;
    }
}

// --- the loader worker ------------------------------------------------------------

extern thread_local const ListFileChain* t_loadingChain;

namespace {
// Loads left behind by Close that have not returned yet.
std::atomic<int> s_loadsLeftBehind{0};
}  // namespace

// What the worker shares with the list: the only state a load left behind
// still touches once it returns.
struct SongSwitcher::LoaderLink {
    std::mutex lock;
    bool loading = false;  // a load runs (no pointer into the list)
    bool quit = false;     // no load starts any more
    bool leftBehind = false;
    std::atomic<bool> done{false};
};

// One walk of a song change or preparation; the entry is the worker's own
// copy, so a load of it never reaches into the list.
struct SongSwitcher::LoadOrder {
    int s = 0;  // the step being tried
    int from = 0;
    int attempt = 0;
    bool chosen = false;      // a chosen entry while a song plays: tried alone
    bool fromChosen = false;  // a chosen entry with nothing playing: hands on
    bool replayTried = false;
    SoundInfo playedInfo{};
    int target = -1;
    SoundListEntry entry;
    LoadContext ctx;
    ListFileChain chain;
    XSoundFile* src = nullptr;
    int rate = 0;
    bool taken = false;
    bool asked = false;         // the user's request: heard at once
    bool nothingPlays = false;  // the walk found nothing, with nothing playing
    bool sayNothingPlays = false;
};

int SongSwitcher::LoadsLeftBehind() { return s_loadsLeftBehind.load(); }

bool SongSwitcher::EnsureWorker() {
    if (m_workerRunning.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> g(m_workerLock);
    if (m_workerRunning.load()) return true;
    // A list whose locks are held for good never changes songs.
    if (m_held) return false;
    if (m_worker.joinable()) m_worker.join();
    m_workerQuit = false;
    auto link = std::make_shared<LoaderLink>();
    try {
        m_worker = std::thread([this, link] {
            if (!WorkerLoop(link)) s_loadsLeftBehind.fetch_sub(1);
        });
    } catch (...) {
        return false;
    }
    m_link = link;
    m_workerRunning.store(true, std::memory_order_release);
    return true;
}

void SongSwitcher::Ask(RequestKind kind, int arg) {
    if (EnsureWorker()) m_queue.Ask(kind, arg);
}

void SongSwitcher::Edited(bool start) {
    if (start ? EnsureWorker() : m_workerRunning.load(std::memory_order_acquire)) m_queue.Edited();
}

void SongSwitcher::Added(int index) { Ask(RequestKind::Added, index); }

bool SongSwitcher::WorkerLoop(const std::shared_ptr<LoaderLink>& link) {
    for (;;) {
        m_queue.WaitPosted();
        if (m_workerQuit.load()) break;
        // The list may be gone once a load was left behind: touch nothing.
        if (!RunJobs(link)) return false;
    }
    link->done = true;
    return true;
}

bool SongSwitcher::RunJobs(const std::shared_ptr<LoaderLink>& link) {
    // Requests and reports in the order they were posted, until the worker
    // is asked to end.
    SwitchJob job;
    while (!m_workerQuit.load() && m_queue.Take(job)) {
        const bool ok = job.isReport ? RunReport(link, job.report)
                                     : RunRequest(link, job.request, job.laterEntry);
        // Left behind in a load: the list may be gone.
        if (!ok) return false;
        FinishJob();
        m_queue.Done();
    }
    return true;
}

void SongSwitcher::FinishJob() {
    FreeRetired();
    if (m_lyricsDue) {
        m_lyricsDue = false;
        m_lyrics.LoadForSong(CurrentPath());
    }
}

bool SongSwitcher::RunReport(const std::shared_ptr<LoaderLink>& link, const Report& report) {
    switch (report.kind) {
        case ReportKind::Change:
            ChangeMade(report.tag);
            return true;
        case ReportKind::End:
            return SongEnded(link, report.tag);
        case ReportKind::Length:
            return LengthReached(link, report.tag);
        case ReportKind::Tail:
            TailFaded(report.tag);
            return true;
        case ReportKind::Prepare:
            return PrepareDue(link, report.tag);
        case ReportKind::Repeat:
            RepeatSong(report.tag);
            return true;
    }
    return true;
}

bool SongSwitcher::RunRequest(const std::shared_ptr<LoaderLink>& link, Request r, bool laterEntry) {
    if (r.kind == RequestKind::Edited) {
        ListEdited();
        return true;
    }
    if (r.kind == RequestKind::Rate) {
        ApplySourceRates();
        return true;
    }
    if (r.kind == RequestKind::Seek) {
        RunSeek();
        return true;
    }
    if (r.kind == RequestKind::Added) {
        // The first entry of a list plays; so does one added after nothing
        // in the list could play (files still arriving behind a damaged one).
        const bool play = r.arg == 0 || (!m_current && m_nothingPlayable);
        if (play) m_nothingPlayable = false;
        // Any other may now follow the playing song.
        if (!play) ListEdited();
        r.kind = play ? RequestKind::Entry : r.kind;
    }
    if (r.kind == RequestKind::Next) {
        // Two entries or more: a step through the list; fewer: the selector
        // walks on (the shell knows whether the user browses it).
        if (m_entries.Count() >= 2) {
            r.kind = RequestKind::Step;
            r.arg = NextStep(r.arg);
        } else {
            TheHost().WalkSelector(r.arg);
        }
    }
    if (r.kind == RequestKind::Step) {
        ResumePlayAfterListStop(m_owner);
        return RunSwitch(link, r.arg, -1, true);
    }
    if (r.kind == RequestKind::Entry && !laterEntry) {
        // Of chosen entries waiting together the latest plays. One asked
        // while the change that brings it loaded is left to that change.
        const int index = r.arg >= 0 ? r.arg : m_entries.CurrentIndex();
        ResumePlayAfterListStop(m_owner);
        if (!(r.whileBusy && BringsEntry(index))) return RunSwitch(link, 0, index, true);
    }
    return true;
}

bool SongSwitcher::BringsEntry(int index) const {
    if (m_role == Role::Change) return m_preparedIndex == index;
    return m_current && m_currentSourceIndex == index;
}

void SongSwitcher::StopWorker() {
    std::lock_guard<std::mutex> g(m_workerLock);
    if (!m_worker.joinable()) return;
    std::shared_ptr<LoaderLink> link = m_link;
    m_workerQuit = true;
    {
        std::lock_guard<std::mutex> l(link->lock);
        link->quit = true;
    }
    m_queue.Wake();
    // The worker stops between two loads; only a load stuck inside a library
    // call (a damaged file scanned for minutes) is waited for with a bound,
    // then left behind: it holds nothing of the list.
    for (int waited = 0; !link->done.load() && waited < kWorkerJoinMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool leave = false;
    {
        std::lock_guard<std::mutex> l(link->lock);
        if (!link->done.load() && link->loading) {
            link->leftBehind = true;
            leave = true;
            s_loadsLeftBehind.fetch_add(1);
        }
    }
    if (leave) {
        GlobalLog().Write("loader worker does not end: left behind in its load\n");
        JoinWithin(m_worker, link->done, 0);
    } else {
        m_worker.join();
    }
    m_workerRunning = false;
    // Requests and reports that never ran go with the worker.
    m_queue.Drop();
    std::lock_guard<std::mutex> r(m_recordLock);
    m_shown.busy = false;
    m_shown.preparing = false;
}

void SongSwitcher::WaitIdle() {
    while (!m_queue.Idle() && m_workerRunning.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// --- song changes -----------------------------------------------------------------

bool SongSwitcher::PlayRelative(int step) {
    if (!EnsureWorker()) return false;
    if (step == 1 || step == -1) step = NextStep(step);
    m_queue.Ask(RequestKind::Step, step);
    return true;
}

void SongSwitcher::SeekBy(int deltaMs) {
    {
        std::lock_guard<std::mutex> g(m_seekLock);
        if (!m_seekAsk.asked) m_seekAsk = SeekAsk{true, false, 0};
        m_seekAsk.ms += deltaMs;
    }
    Ask(RequestKind::Seek, 0);
}

void SongSwitcher::SeekTo(int ms) {
    {
        std::lock_guard<std::mutex> g(m_seekLock);
        m_seekAsk = SeekAsk{true, true, ms};
    }
    Ask(RequestKind::Seek, 0);
}

void SongSwitcher::RunSeek() {
    SeekAsk ask;
    {
        std::lock_guard<std::mutex> g(m_seekLock);
        ask = std::exchange(m_seekAsk, SeekAsk{});
    }
    // Seeks asked together were taken by the first of their jobs.
    if (!ask.asked) return;
    // The worker alone deletes sources, so the one heard stays without the
    // source lock: a stream's seek may take seconds, and the display thread
    // must not wait on it to draw.
    XSoundFile* cur = m_renderer.Sounding();
    if (!cur) return;
    const bool heard = OutputPlaysList(m_owner);
    int64_t target = ask.ms;
    if (!ask.absolute) {
        int64_t position = std::max(0, cur->Control(kGetPosition, 0, 0));
        // From the place heard: the source runs ahead by what the output holds.
        if (heard) position = std::max<int64_t>(0, position - OutputUnheardMs());
        target += position;
    }
    target = std::clamp<int64_t>(target, 0, INT32_MAX);
    // A seek the source refuses (a stream opened without seeking, a radio)
    // leaves what the output rendered ahead to play on: nothing heard moves.
    if (cur->Control(kSeek, static_cast<int>(target), 0) == 0) return;
    if (heard) OutputListSought();
}

void SongSwitcher::RepeatSong(uint64_t song) {
    // The current source is the worker's own: no lock is held into it.
    if (song != m_currentId || !m_current || m_entries.Modes().repeat != kRepeatSong) return;
    // The sound thread renders silence at the song's end until it starts
    // again: a stream's seek opens its URL anew, never on that thread.
    m_current->Control(kSeek, 0, 0);
}

void SongSwitcher::ReportCannotPlay(int index) {
    std::string path;
    if (m_entries.EntryPath(index, path)) TheHost().CannotPlay(path);
}

bool SongSwitcher::CopyForLoad(int index, LoadOrder& order) {
    if (!m_entries.CopyEntry(index, order.entry)) return false;
    order.target = index;
    order.ctx = LoadContext{};
    order.ctx.rate = m_rate;
    order.ctx.bits = m_bits;
    order.ctx.channels = m_channels;
    order.ctx.displayMode = m_entries.Modes().displayMode;
    order.chain = m_entries.ChainForLoad();
    order.src = nullptr;
    order.rate = 0;
    order.taken = false;
    return true;
}

SongSwitcher::LoadEnd SongSwitcher::LoadDetached(LoaderLink& link, LoadOrder& order) {
    {
        std::lock_guard<std::mutex> g(link.lock);
        if (link.quit) return LoadEnd::Quit;
        link.loading = true;
    }
    // A load can take seconds (a slow disk, a server): the list stays open
    // to edits meanwhile, so files added during it are never refused.
    order.ctx.deferredRate = &order.rate;
    order.ctx.takenByPlaying = &order.taken;
    const ListFileChain* outer = t_loadingChain;
    t_loadingChain = &order.chain;
    XSoundFile* src = vorn::LoadSoundFile(order.entry, order.ctx);
    t_loadingChain = outer;
    order.ctx.deferredRate = nullptr;
    order.ctx.takenByPlaying = nullptr;
    std::lock_guard<std::mutex> g(link.lock);
    link.loading = false;
    if (link.leftBehind) {
        if (src) {
            src->Close();
            delete src;
        }
        return LoadEnd::LeftBehind;
    }
    order.src = src;
    return LoadEnd::Loaded;
}

int SongSwitcher::StoreLoadedEntry(LoadOrder& order) {
    const int index = m_entries.StoreEntry(order.entry, order.target);
    if (order.src) {
        std::lock_guard<std::mutex> g(m_recordLock);
        m_preparedEntry = order.entry;
    }
    return index;
}

bool SongSwitcher::RunSwitch(const std::shared_ptr<LoaderLink>& link, int s, int chosen,
                             bool asked) {
    LoadOrder order;
    order.asked = asked;
    if (!BeginSwitch(s, chosen, order)) return true;
    while (NextSwitchTarget(order)) {
        LoadEnd end = LoadDetached(*link, order);
        if (end == LoadEnd::LeftBehind) return false;
        if (end == LoadEnd::Quit) {
            SetBusy(false);
            return true;
        }
        if (TakeSwitchLoad(order)) break;
    }
    if (order.nothingPlays) {
        // Nothing sounds and no entry could: the output stops rather than
        // run on in silence, and the user is told (no lock held).
        if (order.sayNothingPlays)
            TheHost().ConsolePrint("nothing in the list can play\n", 0xFF6060);
        StopPlayAfterSong(m_owner);
        Show([](SwitchShown& v) { v.ended = true; });
    }
    return true;
}

bool SongSwitcher::FailedBefore(const LoadOrder& order) { return order.entry.info.size == -1; }

bool SongSwitcher::BeginSwitch(int s, int chosen, LoadOrder& order) {
    if (m_entries.Count() == 0) return false;
    WorkerLock lock(m_entries.Mutex(), m_workerQuit);
    if (!lock) return false;
    SetBusy(true);
    if (chosen >= 0) m_entries.SetCurrentIndex(chosen);
    // A change asked while another waits or fades ends that one now: the
    // song it brings becomes current, and what sounds of both fades out
    // while the new one loads and comes in. A step counts from that song; a
    // chosen entry stays the one asked for.
    if (m_role == Role::Change) {
        const int chosenIndex = m_entries.CurrentIndex();
        InterruptSwitch();
        if (s == 0) m_entries.SetCurrentIndex(chosenIndex);
    }
    if (m_role == Role::Ahead && s == m_step) {
        // The song prepared ahead is the one wanted.
        m_role = Role::Change;
        PublishDeck();
        if (order.asked) OutputListChanged(m_owner);
        SetBusy(false);
        return false;
    }
    if (m_prepared) {
        DropPrepared();
        PublishDeck();
    }
    // A step (next, previous) goes on past entries that cannot play, in its
    // direction, so one broken entry never holds the list in place. A chosen
    // entry (step 0) is tried alone while a song plays; with nothing playing
    // (the first file of a command line is damaged) the entries after it are
    // tried in turn, each once.
    order.s = s;
    order.from = m_entries.CurrentIndex();
    order.playedInfo = CurrentInfo();
    order.chosen = s == 0 && m_current;
    order.fromChosen = s == 0 && !order.chosen;
    return true;
}

bool SongSwitcher::NextSwitchTarget(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_entries.Mutex());
    // The count is read again at every try: files are still being added
    // while a load runs.
    const int count = m_entries.Count();
    const int limit = order.chosen ? 1 : order.fromChosen ? count : count - 1;
    while (!m_workerQuit.load() && count > 0 && order.attempt < limit) {
        int target = WrapIndex(static_cast<int64_t>(order.from) + count + order.s, count);
        if (!(target >= 0 && target < count &&
              (order.chosen || order.s == 0 || target != order.from) && CopyForLoad(target, order)))
            break;
        // An entry that failed is loaded again only when it is the one asked
        // for; a walk passes it by.
        const bool asked = order.chosen || (order.fromChosen && order.attempt == 0);
        ++order.attempt;
        if (asked || !FailedBefore(order)) return true;
        order.s += order.s < 0 ? -1 : 1;
    }
    // A step that finds no other entry to play starts the song it came from
    // again, on a list of one entry or once that song has ended: such a list
    // plays on as a list of one.
    const bool playing = m_current && !m_currentEnded;
    if (!m_workerQuit.load() && order.s != 0 && !order.replayTried && count > 0 &&
        order.from >= 0 && order.from < count && (count == 1 || !playing) &&
        CopyForLoad(order.from, order) && !FailedBefore(order)) {
        order.replayTried = true;
        return true;
    }
    m_nothingPlayable = !m_current;
    // Said once until something plays again (files still arriving that
    // cannot play each end a walk like this).
    order.nothingPlays = m_nothingPlayable && count > 0;
    order.sayNothingPlays = order.nothingPlays && !m_saidNothingPlays;
    if (order.nothingPlays) m_saidNothingPlays = true;
    if (m_current && m_currentFades) {
        // The change this one cut short had brought the current song, which
        // fades out meanwhile: with nothing to take its place it plays on,
        // coming back up from where its fade had it.
        m_currentFades = false;
        PublishDeck();
    }
    // The entry stays in the list, marked failed; the index keeps pointing
    // at the song that plays (or stays where it was).
    const int playingIndex = m_current ? m_currentSourceIndex : order.from;
    m_entries.SetCurrentIndex(playingIndex >= 0 && playingIndex < count
                                  ? playingIndex
                                  : WrapIndex(static_cast<int64_t>(order.from) + count, count));
    SetBusy(false);
    return false;
}

bool SongSwitcher::TakeSwitchLoad(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_entries.Mutex());
    if (order.taken) {
        // The playing source moved to this entry itself (the next track of
        // the disc it reads): it is the current one now.
        TakeOverEntry(order.target, order.playedInfo);
        m_nothingPlayable = false;
        SetBusy(false);
        return true;
    }
    const int index = StoreLoadedEntry(order);
    if (order.src) {
        SetPrepared(order, index, Role::Change);
        m_nothingPlayable = false;
        m_saidNothingPlays = false;
        SetBusy(false);
        PublishDeck();
        // What the output rendered ahead of the old song is not waited for.
        if (order.asked) OutputListChanged(m_owner);
        return true;
    }
    ReportCannotPlay(order.target);
    if (!order.replayTried) order.s += order.s < 0 ? -1 : 1;
    return false;
}

void SongSwitcher::TakeOverEntry(int index, const SoundInfo& playedInfo) {
    const std::optional<SoundListEntry> entry = m_entries.PlayedAgain(index);
    if (!entry) return;
    // The entry that played keeps its own information: a refresh that ran
    // during the change may have written the new track's into it.
    if (m_currentSourceIndex != index)
        m_entries.RestoreInfo(m_currentSourceIndex, CurrentPath(), playedInfo);
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        m_currentEntry.path = entry->path;
        m_currentEntry.loadCount = entry->loadCount;
        ++m_currentSerial;
    }
    m_currentSourceIndex = index;
    m_entries.SetCurrentIndex(index);
    m_currentEnded = false;
    m_endHandled = false;
    m_walkAsked = false;
    m_entries.Touch();
    RefreshInfo(true);
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        m_currentLengthMs = m_currentEntry.info.lengthMs;
    }
    m_lyricsDue = true;
    PublishDeck();
}

bool SongSwitcher::RunPrepare(const std::shared_ptr<LoaderLink>& link) {
    GlobalLog().Write("PrepareStoredFile\n");
    LoadOrder order;
    if (!BeginPrepare(order)) return true;
    Show([](SwitchShown& v) { v.preparing = true; });
    while (NextPrepareTarget(order)) {
        LoadEnd end = LoadDetached(*link, order);
        if (end == LoadEnd::LeftBehind) return false;
        if (end == LoadEnd::Quit) break;
        if (TakePrepareLoad(order)) break;
    }
    Show([](SwitchShown& v) { v.busy = v.preparing = false; });
    return true;
}

bool SongSwitcher::BeginPrepare(LoadOrder& order) {
    if (m_entries.Count() == 0) return false;
    WorkerLock lock(m_entries.Mutex(), m_workerQuit);
    // A change asked for owns `prepared`; it must not be replaced.
    if (!lock || m_role == Role::Change) return false;
    SetBusy(true);
    if (m_prepared) {
        DropPrepared();
        PublishDeck();
    }
    order.from = m_entries.CurrentIndex();
    order.s = NextStep(1);
    order.playedInfo = CurrentInfo();
    return true;
}

bool SongSwitcher::NextPrepareTarget(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_entries.Mutex());
    // A song that cannot be loaded is marked failed and the next one in the
    // same direction is tried, so the list keeps its entries; the count is
    // read again at every try, as files may still be coming.
    while (!m_workerQuit.load()) {
        const int count = m_entries.Count();
        if (order.attempt >= count) break;
        ++order.attempt;
        int target = WrapIndex(static_cast<int64_t>(order.s) + order.from + count, count);
        if (target >= 0 && target < count && target != order.from && CopyForLoad(target, order) &&
            !FailedBefore(order))
            return true;
        order.s += order.s < 0 ? -1 : 1;
    }
    m_step = order.s;
    m_entries.BlockPrepareAt(order.from);
    // Nothing can follow the current song: the output stops at its end.
    PublishDeck();
    return false;
}

bool SongSwitcher::TakePrepareLoad(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_entries.Mutex());
    if (order.taken) {
        // The source that ended moved to this entry itself (the next track
        // of its disc): it plays on as the current one.
        TakeOverEntry(order.target, order.playedInfo);
        m_nothingPlayable = false;
        return true;
    }
    const int index = StoreLoadedEntry(order);
    if (order.src) {
        SetPrepared(order, index, Role::Ahead);
        PublishDeck();
        return true;
    }
    ReportCannotPlay(order.target);
    GlobalLog().Write(" failed,PrepareStoredFile()\n");
    order.s += order.s < 0 ? -1 : 1;
    return false;
}

void SongSwitcher::SetPrepared(LoadOrder& order, int index, Role role) {
    if (m_prepared) DropPrepared();
    m_preparedRate = order.rate;
    m_preparedIndex = index;
    m_preparedId = ++m_nextSourceId;
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        m_prepared = order.src;
    }
    order.src = nullptr;
    m_step = order.s;
    m_role = role;
}

void SongSwitcher::DropPrepared() {
    if (m_prepared) Retire(m_prepared, false);
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        m_prepared = nullptr;
    }
    m_preparedRate = 0;
    m_preparedIndex = -1;
    m_preparedId = 0;
    m_role = Role::None;
}

void SongSwitcher::MakePreparedCurrent(bool replaced) {
    XSoundFile* previous = m_current;
    {
        // Title, length and path travel with their source; a title the
        // source learns meanwhile finds it where it now is.
        std::lock_guard<std::mutex> g(m_recordLock);
        m_current = m_prepared;
        m_prepared = nullptr;
        m_currentEntry = m_preparedEntry;
        ++m_currentSerial;
        m_currentLengthMs = m_currentEntry.info.lengthMs;
    }
    if (previous) RetireSource(previous, m_currentId, replaced, m_currentFades);
    m_currentFades = false;
    m_currentId = m_preparedId;
    m_preparedId = 0;
    m_currentRate = m_preparedRate;
    m_preparedRate = 0;
    const int count = m_entries.Count();
    int index = m_preparedIndex;
    if (index < 0 || index >= count)
        index = WrapIndex(static_cast<int64_t>(m_entries.CurrentIndex()) + m_step + count, count);
    m_preparedIndex = -1;
    m_currentSourceIndex = index;
    if (count > 0) m_entries.SetCurrentIndex(index);
    m_entries.Touch();
    m_role = Role::None;
    m_currentEnded = false;
    m_endHandled = false;
    m_walkAsked = false;
    m_lyricsDue = true;
}

void SongSwitcher::RetireSource(XSoundFile* src, uint64_t id, bool replaced, bool fades) {
    if (!fades) {
        Retire(src, replaced);
        return;
    }
    // A full tail lets its oldest go: it has faded longest.
    if (m_tail.size() >= static_cast<size_t>(kMaxTail)) {
        Retire(m_tail.front().first, true);
        m_tail.erase(m_tail.begin());
    }
    m_tail.emplace_back(src, id);
}

void SongSwitcher::InterruptSwitch() {
    GlobalLog().Write(" switched snd\n");
    // The song that was leaving fades on in the tail from where the sound
    // thread has it; the one that was coming in is current and fades too.
    m_currentFades = true;
    MakePreparedCurrent(true);
    m_currentFades = true;
    m_step = 0;
    PublishDeck();
}

void SongSwitcher::TailFaded(uint64_t tag) {
    WorkerLock lock(m_entries.Mutex(), m_workerQuit);
    if (!lock) return;
    m_tailFadedTag = std::max(m_tailFadedTag, tag);
    // A deck out during a change is not replaced (its change would start
    // again): the faded sources go with the next deck.
    if (m_role == Role::None) PublishDeck();
}

// --- the sound thread's reports and the editors' notices -------------------------

void SongSwitcher::ChangeMade(uint64_t deck) {
    WorkerLock lock(m_entries.Mutex(), m_workerQuit);
    // A report of a deck replaced since was overtaken by a request.
    if (!lock || deck != m_deckSerial || m_role == Role::None) return;
    // The sound thread has made the change (and asked the output for the
    // rate the song needs).
    GlobalLog().Write(" switched snd\n");
    const bool requested = m_role == Role::Change;
    MakePreparedCurrent(requested);
    if (requested) m_step = 0;
    PublishDeck();
}

bool SongSwitcher::SongEnded(const std::shared_ptr<LoaderLink>& link, uint64_t song) {
    {
        WorkerLock lock(m_entries.Mutex(), m_workerQuit);
        // The end of a song that is no longer current, or that is followed
        // already, asks for nothing; one whose next song was prepared ended
        // only to stop there.
        if (!lock || song != m_currentId || m_role == Role::Change) return true;
        const bool stop = m_entries.Modes().repeat == kStopAfterSong;
        if (m_role == Role::Ahead && !stop) return true;
        m_currentEnded = true;
        if (!m_endHandled && m_role == Role::None) {
            m_endHandled = true;
            GlobalLog().Write(" no prepared\n");
        }
        if (stop) {
            StopPlayAfterSong(m_owner);
            Show([](SwitchShown& v) { v.ended = true; });
            return true;
        }
        // A list of one entry asks the selector for the next song, once; the
        // output runs on with silence, so whatever comes next plays at once.
        if (m_entries.Count() < 2) WalkSelectorOnce(1);
        if (NothingFollows()) {
            Show([](SwitchShown& v) { v.ended = true; });
            return true;
        }
    }
    return RunPrepare(link);
}

bool SongSwitcher::LengthReached(const std::shared_ptr<LoaderLink>& link, uint64_t song) {
    {
        WorkerLock lock(m_entries.Mutex(), m_workerQuit);
        if (!lock || song != m_currentId || m_role == Role::Change ||
            m_entries.Modes().repeat != kRepeatNone)
            return true;
        if (m_entries.Count() < 2) {
            WalkSelectorOnce(1);
            return true;
        }
    }
    return RunSwitch(link, NextStep(1));
}

void SongSwitcher::WalkSelectorOnce(int direction) {
    if (m_walkAsked) return;
    m_walkAsked = true;
    TheHost().WalkSelector(direction);
}

bool SongSwitcher::PrepareDue(const std::shared_ptr<LoaderLink>& link, uint64_t song) {
    {
        WorkerLock lock(m_entries.Mutex(), m_workerQuit);
        if (!lock || song != m_currentId || m_role != Role::None) return true;
        const int count = m_entries.Count();
        const int index = m_entries.CurrentIndex();
        if (m_entries.Modes().repeat != kRepeatNone || count < 2 || index < 0 || index >= count ||
            m_entries.PrepareBlockedAt(index)) {
            // Asked again once the list or the repeat mode changes.
            m_declinedDeck = m_deckSerial;
            return true;
        }
    }
    GlobalLog().Write("StartPrepareStoredFile ok\n");
    return RunPrepare(link);
}

void SongSwitcher::ListEdited() {
    WorkerLock lock(m_entries.Mutex(), m_workerQuit);
    if (!lock) return;
    // The sound thread applies the repeat mode at the song's end, also to a
    // song whose next one is prepared already.
    m_renderer.SetRepeat(m_entries.Modes().repeat);
    if (m_role != Role::None || !m_current) return;
    // The end of the song may be followed now, or a preparation declined
    // may be due: the sound thread gets a deck that says so.
    if (m_publishedStop != NothingFollows() || m_publishedRepeat != m_entries.Modes().repeat ||
        m_declinedDeck == m_deckSerial)
        PublishDeck();
}

void SongSwitcher::ApplySourceRates() {
    WorkerLock lock(m_entries.Mutex(), m_workerQuit);
    if (!lock) return;
    std::vector<std::pair<const XSoundFile*, int>> asks;
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        asks.swap(m_rateAsks);
    }
    bool changed = false;
    for (const auto& [source, rate] : asks) {
        int* wanted = source == m_current    ? &m_currentRate
                      : source == m_prepared ? &m_preparedRate
                                             : nullptr;
        if (wanted && *wanted != rate) {
            *wanted = rate;
            changed = true;
        }
    }
    // The sound thread asks the output for the rate of what sounds. A deck
    // out during a change is not replaced (its change would start again):
    // the next deck carries the rate.
    if (changed && m_role == Role::None) PublishDeck();
}

// --- the list's sources and what the getters show ---------------------------------

SongSwitcher::SongSwitcher(const SoundList* owner, ListEntries& entries, SwitchQueue& queue,
                           DeckRenderer& renderer)
    : m_owner(owner), m_entries(entries), m_queue(queue), m_renderer(renderer) {
    memset(&m_currentEntry.info, 0, sizeof m_currentEntry.info);
    memset(&m_preparedEntry.info, 0, sizeof m_preparedEntry.info);
}

SongSwitcher::~SongSwitcher() { Close(); }

void SongSwitcher::SetFormat(int rate, int bits, int channels) {
    m_rate = rate > 0 ? rate : 44100;
    m_bits = bits;
    m_channels = channels;
}

void SongSwitcher::Hold() {
    std::lock_guard<std::mutex> g(m_workerLock);
    m_held = true;
}

void SongSwitcher::Close() {
    // The worker is joined (or left behind in a load that owns only what it
    // loads): the state machine is this thread's now.
    StopWorker();
    {
        // A seek asked of the songs that go is not made on the next ones.
        std::lock_guard<std::mutex> g(m_seekLock);
        m_seekAsk = SeekAsk{};
    }
    Retired batch;
    {
        std::lock_guard<std::mutex> g(m_workerLock);
        if (const Deck* deck = m_renderer.Publish(nullptr)) RetireDeck(deck);
        {
            std::lock_guard<std::mutex> r(m_recordLock);
            for (XSoundFile** slot : {&m_current, &m_prepared})
                if (XSoundFile* src = std::exchange(*slot, nullptr)) Retire(src, false);
            ++m_currentSerial;
            m_shown.changePending = m_shown.preparedAhead = false;
            m_shown.ended = false;
        }
        for (const auto& [src, id] : m_tail) Retire(src, true);
        m_tail.clear();
        m_currentFades = false;
        m_role = Role::None;
        m_currentId = m_preparedId = 0;
        m_currentRate = m_preparedRate = 0;
        m_currentEnded = false;
        m_walkAsked = false;
        m_currentSourceIndex = -1;
        m_preparedIndex = -1;
        // Only what is out of play now: a worker started after this lock
        // frees its own.
        std::lock_guard<std::mutex> r(m_retireLock);
        std::swap(batch, m_retired);
    }
    // Freed with no lock held: a closing source may call into the list.
    FreeBatch(std::move(batch));
}

SoundInfo SongSwitcher::CurrentInfo() const {
    std::lock_guard<std::mutex> g(m_recordLock);
    return m_currentEntry.info;
}

std::string SongSwitcher::CurrentPath() const {
    std::lock_guard<std::mutex> g(m_recordLock);
    return m_currentEntry.path;
}

void SongSwitcher::RefreshCurrentInfo() { RefreshInfo(false); }

void SongSwitcher::RefreshInfo(bool onWorker) {
    SoundInfo info;
    std::string path;
    uint64_t serial = 0;
    {
        // The source stays while the source lock is held. The worker frees
        // sources itself and asks under the list mutex: it takes no source
        // lock, which a caller may hold while the source calls into the list.
        std::unique_lock<std::mutex> use(m_sourceLock, std::defer_lock);
        if (!onWorker) use.lock();
        XSoundFile* cur;
        {
            std::lock_guard<std::mutex> g(m_recordLock);
            cur = m_current;
            info = m_currentEntry.info;
            path = m_currentEntry.path;
            serial = m_currentSerial;
        }
        if (!cur) return;
        cur->GetInfo(&info);
    }
    info.title[sizeof info.title - 1] = '\0';
    info.comment[sizeof info.comment - 1] = '\0';
    {
        // A song changed since it was asked keeps its own information.
        std::lock_guard<std::mutex> g(m_recordLock);
        if (serial != m_currentSerial) return;
        m_currentEntry.info = info;
    }
    m_entries.SetCurrentEntryInfo(info, path);
}

void SongSwitcher::SetCurrentTitle(const std::string& text) {
    const int index = m_entries.CurrentIndex();
    if (index < 0 || index >= m_entries.Count()) return;
    std::lock_guard<std::mutex> g(m_recordLock);
    CopyToField(m_currentEntry.info.title, sizeof m_currentEntry.info.title, text);
}

void SongSwitcher::SetSourceTitle(const XSoundFile* source, const std::string& text) {
    if (!source) return;
    std::lock_guard<std::mutex> g(m_recordLock);
    if (source == m_current)
        CopyToField(m_currentEntry.info.title, sizeof m_currentEntry.info.title, text);
    else if (source == m_prepared)
        CopyToField(m_preparedEntry.info.title, sizeof m_preparedEntry.info.title, text);
}

bool SongSwitcher::SetSourceRate(const XSoundFile* source, int rate) {
    if (!source || rate <= 0) return false;
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        if (source != m_current && source != m_prepared) return false;
        m_rateAsks.emplace_back(source, rate);
    }
    Ask(RequestKind::Rate, 0);
    return true;
}

SwitchShown SongSwitcher::Shown() const {
    std::lock_guard<std::mutex> g(m_recordLock);
    return m_shown;
}

}  // namespace vorn
