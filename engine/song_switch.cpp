// SPDX-License-Identifier: MIT
// The loader worker of the play list: it owns the song changes. Requests
// (next, previous, an entry) and the sound thread's reports (a preparation
// due, a song's end, a change made) reach it as messages with serials; it
// carries them out in that order, one load at a time, and publishes what the
// sound thread plays as a deck (sound_list_deck.cpp). A long load never holds
// up the sound: the sound thread only reads the deck and posts reports.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_list_deck.h"
#include "engine/sound_output.h"
#include "engine/transition_mixer.h"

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

// The play state's writer: one lock orders the user's requests and the
// list's own stop and resume. `s_stoppedByList`: the state is stopped because
// a song ended in stop-after-song, not because the user asked.
std::mutex s_playStateLock;
bool s_stoppedByList = false;

}  // namespace

void RequestPlayState(PlayState s) {
    std::lock_guard<std::mutex> g(s_playStateLock);
    s_stoppedByList = false;
    SetPlayState(s);
}

namespace {

// The output's list stops at the end of a song (stop-after-song). A song
// ends only while the output renders, so the state is not the user's pause.
void StopAfterSong(const SoundList& list) {
    std::lock_guard<std::mutex> g(s_playStateLock);
    const PlayState state = GetPlayState();
    if (&list != &OutputSoundList() || state == PlayState::kPaused) return;
    if (state != PlayState::kStopped) SetPlayState(PlayState::kStopped);
    s_stoppedByList = true;
}

// A song asked for after the list stopped itself plays.
void ResumeAfterListStop(const SoundList& list) {
    std::lock_guard<std::mutex> g(s_playStateLock);
    if (&list != &OutputSoundList() || !s_stoppedByList) return;
    s_stoppedByList = false;
    if (GetPlayState() == PlayState::kStopped) SetPlayState(PlayState::kPlaying);
}

}  // namespace

void SoundList::PlayIndex(int index) {
    if (EnsureWorker()) PostRequest(RequestKind::Entry, index < 0 ? -1 : index);
}

void SoundList::PlayNext(int direction) {
    if (EnsureWorker()) PostRequest(RequestKind::Next, direction < 0 ? -1 : 1);
}

int SoundList::NextStep(int direction) const {
    switch (m_playOrder.load()) {
        case kPlayShuffle: {
            int count = GetCount();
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
struct SoundList::LoaderLink {
    std::mutex lock;
    bool loading = false;  // a load runs (no pointer into the list)
    bool quit = false;     // no load starts any more
    bool leftBehind = false;
    std::atomic<bool> done{false};
};

// One walk of a song change or preparation; the entry is the worker's own
// copy, so a load of it never reaches into the list.
struct SoundList::LoadOrder {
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
};

int SoundList::LoadsLeftBehind() { return s_loadsLeftBehind.load(); }

bool SoundList::EnsureWorker() {
    if (m_workerRunning.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> g(m_workerLock);
    if (m_workerRunning.load()) return true;
    // A list whose locks are held for good never changes songs.
    if (m_locksHeld) return false;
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

void SoundList::PostRequest(RequestKind kind, int arg) {
    {
        std::lock_guard<std::mutex> g(m_requestLock);
        const bool busy = m_inJob || !m_requests.empty() || m_prepareDue.load() != 0;
        m_jobs.fetch_add(1);
        m_requests.push_back(Request{kind, arg, m_serial.fetch_add(1) + 1, busy});
    }
    m_wake.release();
}

void SoundList::PostNotice(std::atomic<uint64_t>& slot, uint64_t what) {
    const uint64_t tag = what & kDeckTagMask;
    uint64_t seen = slot.load(std::memory_order_acquire);
    for (;;) {
        if (seen != 0 && (seen & kDeckTagMask) == tag) return;  // due already: keeps its place
        const uint64_t value = ((m_serial.fetch_add(1) + 1) << kDeckTagBits) | tag;
        const bool fresh = seen == 0;
        if (fresh) m_jobs.fetch_add(1);
        if (slot.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
            if (fresh) m_wake.release();
            return;
        }
        if (fresh) m_jobs.fetch_sub(1);
    }
}

bool SoundList::WorkerLoop(const std::shared_ptr<LoaderLink>& link) {
    for (;;) {
        m_wake.acquire();
        // One pass takes every message posted so far: the wake-ups of the
        // messages it finds are not needed any more.
        while (m_wake.try_acquire()) {
        }
        if (m_workerQuit.load()) break;
        // The list may be gone once a load was left behind: touch nothing.
        if (!RunJobs(link)) return false;
    }
    link->done = true;
    return true;
}

bool SoundList::RunJobs(const std::shared_ptr<LoaderLink>& link) {
    // Requests and reports in the order of their serials, until the worker
    // is asked to end.
    while (!m_workerQuit.load()) {
        std::atomic<uint64_t>* slot = nullptr;
        uint64_t first = UINT64_MAX;
        for (std::atomic<uint64_t>* due :
             {&m_changeDue, &m_endDue, &m_lengthDue, &m_tailDue, &m_prepareDue, &m_editDue}) {
            const uint64_t value = due->load();
            if (value != 0 && (value >> kDeckTagBits) < first) {
                first = value >> kDeckTagBits;
                slot = due;
            }
        }
        uint64_t value = 0;
        {
            std::lock_guard<std::mutex> g(m_requestLock);
            if (!m_requests.empty() && m_requests.front().serial < first)
                slot = nullptr;
            else if (!slot)
                return true;
            else
                value = slot->exchange(0);
            m_inJob = slot != nullptr;
        }
        if (!slot) {
            bool leftBehind = false;
            if (!RunRequest(link, &leftBehind) && leftBehind) return false;
            continue;
        }
        if (!RunNotice(link, slot, value)) return false;
        FinishJob();
        {
            std::lock_guard<std::mutex> g(m_requestLock);
            m_inJob = false;
        }
        m_jobs.fetch_sub(1);
    }
    return true;
}

void SoundList::FinishJob() {
    FreeRetired();
    if (m_lyricsDue) {
        m_lyricsDue = false;
        m_lyrics.LoadForSong(GetCurrentPath());
    }
}

bool SoundList::RunNotice(const std::shared_ptr<LoaderLink>& link, std::atomic<uint64_t>* slot,
                          uint64_t value) {
    const uint64_t deck = value & kDeckTagMask;
    if (slot == &m_changeDue) {
        ChangeMade(deck);
        return true;
    }
    if (slot == &m_endDue) return SongEnded(link, deck);
    if (slot == &m_lengthDue) return LengthReached(link, deck);
    if (slot == &m_tailDue) {
        TailFaded(deck);
        return true;
    }
    if (slot == &m_prepareDue) return PrepareDue(link, deck);
    ListEdited();
    return true;
}

bool SoundList::RunRequest(const std::shared_ptr<LoaderLink>& link, bool* leftBehind) {
    Request r;
    bool later = false;
    {
        std::lock_guard<std::mutex> g(m_requestLock);
        if (m_requests.empty()) return false;
        r = m_requests.front();
        m_requests.pop_front();
        // Steps asked one after another (a key held down) add up to one
        // change: the songs in between are not loaded one by one.
        while (r.kind == RequestKind::Step && !m_requests.empty() &&
               m_requests.front().kind == RequestKind::Step) {
            r.arg += m_requests.front().arg;
            m_requests.pop_front();
            m_jobs.fetch_sub(1);
        }
        for (const Request& q : m_requests) later |= q.kind == RequestKind::Entry;
        m_inJob = true;
    }
    bool ok = true;
    if (r.kind == RequestKind::Added) {
        // The first entry of a list plays; so does one added after nothing
        // in the list could play (files still arriving behind a damaged one).
        const bool play = r.arg == 0 || (!m_current.load() && m_nothingPlayable);
        if (play) m_nothingPlayable = false;
        // Any other may now follow the playing song.
        if (!play) ListEdited();
        r.kind = play ? RequestKind::Entry : r.kind;
    }
    if (r.kind == RequestKind::Next) {
        // Two entries or more: a step through the list; fewer: the selector
        // walks on (the shell knows whether the user browses it).
        if (GetCount() >= 2) {
            r.kind = RequestKind::Step;
            r.arg = NextStep(r.arg);
        } else {
            TheHost().WalkSelector(r.arg);
        }
    }
    if (r.kind == RequestKind::Step) {
        ResumeAfterListStop(*this);
        ok = RunSwitch(link, r.arg);
    } else if (r.kind == RequestKind::Entry && !later) {
        // Of chosen entries waiting together the latest plays. One asked
        // while the change that brings it loaded is left to that change.
        const int index = r.arg >= 0 ? r.arg : m_currentIndex.load();
        ResumeAfterListStop(*this);
        if (!(r.whileBusy && BringsEntry(index))) ok = RunSwitch(link, 0, index);
    }
    if (!ok) {
        *leftBehind = true;
        return false;
    }
    FinishJob();
    {
        std::lock_guard<std::mutex> g(m_requestLock);
        m_inJob = false;
    }
    m_jobs.fetch_sub(1);
    return true;
}

bool SoundList::BringsEntry(int index) const {
    if (m_role == Role::Change) return m_preparedIndex == index;
    return m_current.load() && m_currentSourceIndex == index;
}

void SoundList::StopWorker() {
    std::lock_guard<std::mutex> g(m_workerLock);
    if (!m_worker.joinable()) return;
    std::shared_ptr<LoaderLink> link = m_link;
    m_workerQuit = true;
    {
        std::lock_guard<std::mutex> l(link->lock);
        link->quit = true;
    }
    m_wake.release();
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
    m_busy = false;
    m_workerRunning = false;
    // Requests and reports that never ran go with the worker.
    {
        std::lock_guard<std::mutex> r(m_requestLock);
        m_requests.clear();
        m_inJob = false;
    }
    for (std::atomic<uint64_t>* slot :
         {&m_prepareDue, &m_endDue, &m_lengthDue, &m_tailDue, &m_changeDue, &m_editDue})
        slot->store(0);
    m_shownPreparing = false;
    m_jobs = 0;
    // Wake-ups never taken are dropped with the worker.
    while (m_wake.try_acquire()) {
    }
}

void SoundList::WaitIdle() {
    while (m_jobs.load() > 0 && m_workerRunning.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SoundList::WaitRenderReturned() {
    uint32_t gate = m_renderGate.load(std::memory_order_seq_cst);
    if (!(gate & 1)) return;
    // A render takes milliseconds; the bound only guards a stalled sound thread.
    for (int i = 0; i < 20000 && m_renderGate.load(std::memory_order_seq_cst) == gate; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// --- song changes -----------------------------------------------------------------

bool SoundList::PlayRelative(int step) {
    if (!EnsureWorker()) return false;
    if (step == 1 || step == -1) step = NextStep(step);
    PostRequest(RequestKind::Step, step);
    return true;
}

void SoundList::ReportCannotPlay(int index) {
    std::string path;
    if (GetEntryPath(index, path)) TheHost().CannotPlay(path);
}

bool SoundList::CopyForLoad(int index, LoadOrder& order) {
    std::lock_guard<std::mutex> g(m_entriesLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return false;
    order.target = index;
    order.entry = m_entries[static_cast<size_t>(index)];
    order.ctx = LoadContext{};
    order.ctx.rate = m_rate;
    order.ctx.bits = m_bits;
    order.ctx.channels = m_channels;
    order.ctx.displayMode = m_displayMode.load();
    order.chain.files = m_fileChain;
    order.chain.files.insert(order.chain.files.end(), m_ownFiles.begin(), m_ownFiles.end());
    order.chain.depth = m_depth + 1;
    order.src = nullptr;
    order.rate = 0;
    order.taken = false;
    return true;
}

SoundList::LoadEnd SoundList::LoadDetached(LoaderLink& link, LoadOrder& order) {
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

int SoundList::StoreLoadedEntry(LoadOrder& order) {
    // The entry may have moved while the list was open: find it again.
    std::lock_guard<std::mutex> g(m_entriesLock);
    int index = order.target;
    const int count = static_cast<int>(m_entries.size());
    if (index >= count || m_entries[static_cast<size_t>(index)].path != order.entry.path) {
        index = -1;
        for (int i = 0; i < count && index < 0; ++i)
            if (m_entries[static_cast<size_t>(i)].path == order.entry.path) index = i;
    }
    if (index >= 0) m_entries[static_cast<size_t>(index)] = order.entry;
    if (order.src) m_preparedEntry = order.entry;
    return index;
}

bool SoundList::RunSwitch(const std::shared_ptr<LoaderLink>& link, int s, int chosen) {
    LoadOrder order;
    if (!BeginSwitch(s, chosen, order)) return true;
    while (NextSwitchTarget(order)) {
        LoadEnd end = LoadDetached(*link, order);
        if (end == LoadEnd::LeftBehind) return false;
        if (end == LoadEnd::Quit) {
            m_busy = false;
            return true;
        }
        if (TakeSwitchLoad(order)) break;
    }
    return true;
}

bool SoundList::BeginSwitch(int s, int chosen, LoadOrder& order) {
    if (GetCount() == 0) return false;
    WorkerLock lock(m_listMutex, m_workerQuit);
    if (!lock) return false;
    m_busy = true;
    if (chosen >= 0) m_currentIndex = chosen;
    // A change asked while another waits or fades ends that one now: the
    // song it brings becomes current, and what sounds of both fades out
    // while the new one loads and comes in. A step counts from that song; a
    // chosen entry stays the one asked for.
    if (m_role == Role::Change) {
        const int chosenIndex = m_currentIndex.load();
        InterruptSwitch();
        if (s == 0) m_currentIndex = chosenIndex;
    }
    if (m_role == Role::Ahead && s == m_step) {
        // The song prepared ahead is the one wanted.
        m_role = Role::Change;
        PublishDeck();
        m_busy = false;
        return false;
    }
    if (m_prepared.load()) {
        DropPrepared();
        PublishDeck();
    }
    // A step (next, previous) goes on past entries that cannot play, in its
    // direction, so one broken entry never holds the list in place. A chosen
    // entry (step 0) is tried alone while a song plays; with nothing playing
    // (the first file of a command line is damaged) the entries after it are
    // tried in turn, each once.
    order.s = s;
    order.from = m_currentIndex.load();
    order.playedInfo = GetCurrentInfo();
    order.chosen = s == 0 && m_current.load();
    order.fromChosen = s == 0 && !order.chosen;
    return true;
}

bool SoundList::NextSwitchTarget(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_listMutex);
    // The count is read again at every try: files are still being added
    // while a load runs.
    const int count = GetCount();
    const int limit = order.chosen ? 1 : order.fromChosen ? count : count - 1;
    if (!m_workerQuit.load() && count > 0 && order.attempt < limit) {
        int target = WrapIndex(static_cast<int64_t>(order.from) + count + order.s, count);
        if (target >= 0 && target < count &&
            (order.chosen || order.s == 0 || target != order.from) && CopyForLoad(target, order)) {
            ++order.attempt;
            return true;
        }
    }
    // A step that finds no other entry to play starts the song it came from
    // again, on a list of one entry or once that song has ended: such a list
    // plays on as a list of one.
    const bool playing = m_current.load() && !m_currentEnded;
    if (!m_workerQuit.load() && order.s != 0 && !order.replayTried && count > 0 &&
        order.from >= 0 && order.from < count && (count == 1 || !playing) &&
        CopyForLoad(order.from, order)) {
        order.replayTried = true;
        return true;
    }
    m_nothingPlayable = !m_current.load();
    // The entry stays in the list, marked failed; the index keeps pointing
    // at the song that plays (or stays where it was).
    const int playingIndex = m_current.load() ? m_currentSourceIndex : order.from;
    m_currentIndex = playingIndex >= 0 && playingIndex < count
                         ? playingIndex
                         : WrapIndex(static_cast<int64_t>(order.from) + count, count);
    m_busy = false;
    return false;
}

bool SoundList::TakeSwitchLoad(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_listMutex);
    if (order.taken) {
        // The playing source moved to this entry itself (the next track of
        // the disc it reads): it is the current one now.
        TakeOverEntry(order.target, order.playedInfo);
        m_nothingPlayable = false;
        m_busy = false;
        return true;
    }
    const int index = StoreLoadedEntry(order);
    if (order.src) {
        SetPrepared(order, index, Role::Change);
        m_nothingPlayable = false;
        m_busy = false;
        PublishDeck();
        return true;
    }
    ReportCannotPlay(order.target);
    if (!order.replayTried) order.s += order.s < 0 ? -1 : 1;
    return false;
}

void SoundList::TakeOverEntry(int index, const SoundInfo& playedInfo) {
    {
        std::lock_guard<std::mutex> g(m_entriesLock);
        if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
        // The entry that played keeps its own information: a refresh that
        // ran during the change may have written the new track's into it.
        const int before = m_currentSourceIndex;
        if (before >= 0 && before < static_cast<int>(m_entries.size()) && before != index &&
            m_entries[static_cast<size_t>(before)].path == m_currentEntry.path)
            m_entries[static_cast<size_t>(before)].info = playedInfo;
        m_currentEntry.path = m_entries[static_cast<size_t>(index)].path;
        m_currentEntry.loadCount = ++m_entries[static_cast<size_t>(index)].loadCount;
    }
    m_currentSourceIndex = index;
    m_currentIndex = index;
    m_currentEnded = false;
    m_endHandled = false;
    m_walkAsked = false;
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    RefreshCurrentInfo();
    {
        std::lock_guard<std::mutex> g(m_entriesLock);
        m_currentLengthMs = m_currentEntry.info.lengthMs;
    }
    m_lyricsDue = true;
    PublishDeck();
}

bool SoundList::RunPrepare(const std::shared_ptr<LoaderLink>& link) {
    GlobalLog().Write("PrepareStoredFile\n");
    LoadOrder order;
    if (!BeginPrepare(order)) return true;
    m_shownPreparing = true;
    while (NextPrepareTarget(order)) {
        LoadEnd end = LoadDetached(*link, order);
        if (end == LoadEnd::LeftBehind) return false;
        if (end == LoadEnd::Quit) break;
        if (TakePrepareLoad(order)) break;
    }
    m_busy = false;
    m_shownPreparing = false;
    return true;
}

bool SoundList::BeginPrepare(LoadOrder& order) {
    if (GetCount() == 0) return false;
    WorkerLock lock(m_listMutex, m_workerQuit);
    // A change asked for owns `prepared`; it must not be replaced.
    if (!lock || m_role == Role::Change) return false;
    m_busy = true;
    if (m_prepared.load()) {
        DropPrepared();
        PublishDeck();
    }
    order.from = m_currentIndex.load();
    order.s = NextStep(1);
    return true;
}

bool SoundList::NextPrepareTarget(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_listMutex);
    // A song that cannot be loaded is marked failed and the next one in the
    // same direction is tried, so the list keeps its entries; the count is
    // read again at every try, as files may still be coming.
    while (!m_workerQuit.load()) {
        const int count = GetCount();
        if (order.attempt >= count) break;
        ++order.attempt;
        int target = WrapIndex(static_cast<int64_t>(order.s) + order.from + count, count);
        if (target >= 0 && target < count && target != order.from && CopyForLoad(target, order))
            return true;
        order.s += order.s < 0 ? -1 : 1;
    }
    m_step = order.s;
    m_prepareBlockedIndex = order.from;
    // Nothing can follow the current song: the output stops at its end.
    PublishDeck();
    return false;
}

bool SoundList::TakePrepareLoad(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_listMutex);
    const int index = order.taken ? -1 : StoreLoadedEntry(order);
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

void SoundList::SetPrepared(LoadOrder& order, int index, Role role) {
    if (m_prepared.load()) DropPrepared();
    m_preparedRate = order.rate;
    m_preparedIndex = index;
    m_preparedId = ++m_nextSourceId;
    m_prepared = order.src;
    order.src = nullptr;
    m_step = order.s;
    m_role = role;
}

void SoundList::DropPrepared() {
    XSoundFile* src = m_prepared.exchange(nullptr);
    if (src) m_retiredSources.push_back({src, false});
    m_preparedRate = 0;
    m_preparedIndex = -1;
    m_preparedId = 0;
    m_role = Role::None;
}

void SoundList::MakePreparedCurrent(bool replaced) {
    XSoundFile* previous = m_current.load();
    {
        // Title, length and path travel with their source; a title the
        // source learns meanwhile finds it where it now is.
        std::lock_guard<std::mutex> g(m_entriesLock);
        m_current = m_prepared.exchange(nullptr);
        m_currentEntry = m_preparedEntry;
        m_currentLengthMs = m_currentEntry.info.lengthMs;
    }
    if (previous) RetireSource(previous, m_currentId, replaced, m_currentFades);
    m_currentFades = false;
    m_currentId = m_preparedId;
    m_preparedId = 0;
    m_currentRate = m_preparedRate;
    m_preparedRate = 0;
    const int count = GetCount();
    int index = m_preparedIndex;
    if (index < 0 || index >= count)
        index = WrapIndex(static_cast<int64_t>(m_currentIndex.load()) + m_step + count, count);
    m_preparedIndex = -1;
    m_currentSourceIndex = index;
    if (count > 0) m_currentIndex = index;
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    m_role = Role::None;
    m_currentEnded = false;
    m_endHandled = false;
    m_walkAsked = false;
    m_lyricsDue = true;
}

void SoundList::RetireSource(XSoundFile* src, uint64_t id, bool replaced, bool fades) {
    if (!fades) {
        m_retiredSources.push_back({src, replaced});
        return;
    }
    // A full tail lets its oldest go: it has faded longest.
    if (m_tail.size() >= static_cast<size_t>(kMaxTail)) {
        m_retiredSources.push_back({m_tail.front().first, true});
        m_tail.erase(m_tail.begin());
    }
    m_tail.emplace_back(src, id);
}

void SoundList::InterruptSwitch() {
    GlobalLog().Write(" switched snd\n");
    // The song that was leaving fades on in the tail from where the sound
    // thread has it; the one that was coming in is current and fades too.
    m_currentFades = true;
    MakePreparedCurrent(true);
    m_currentFades = true;
    m_step = 0;
    PublishDeck();
}

void SoundList::TailFaded(uint64_t tag) {
    WorkerLock lock(m_listMutex, m_workerQuit);
    if (!lock) return;
    m_tailFadedTag = std::max(m_tailFadedTag, tag);
    // A deck out during a change is not replaced (its change would start
    // again): the faded sources go with the next deck.
    if (m_role == Role::None) PublishDeck();
}

// --- the sound thread's reports and the editors' notices -------------------------

void SoundList::ChangeMade(uint64_t deck) {
    WorkerLock lock(m_listMutex, m_workerQuit);
    // A report of a deck replaced since was overtaken by a request.
    if (!lock || deck != (m_deckSerial & kDeckTagMask) || m_role == Role::None) return;
    // The sound thread has made the change (and queued the rate it asks for).
    GlobalLog().Write(" switched snd\n");
    const bool requested = m_role == Role::Change;
    MakePreparedCurrent(requested);
    if (requested) m_step = 0;
    PublishDeck();
}

bool SoundList::SongEnded(const std::shared_ptr<LoaderLink>& link, uint64_t song) {
    {
        WorkerLock lock(m_listMutex, m_workerQuit);
        // The end of a song that is no longer current, or that is followed
        // already, asks for nothing.
        if (!lock || song != (m_currentId & kDeckTagMask) || m_role != Role::None) return true;
        m_currentEnded = true;
        if (!m_endHandled) {
            m_endHandled = true;
            GlobalLog().Write(" no prepared\n");
        }
        if (m_repeatMode.load() == kStopAfterSong) {
            StopAfterSong(*this);
            m_shownEnded = true;
            return true;
        }
        // A list of one entry asks the selector for the next song, once; the
        // output runs on with silence, so whatever comes next plays at once.
        if (GetCount() < 2) WalkSelectorOnce(1);
        if (NothingFollows()) {
            m_shownEnded = true;
            return true;
        }
    }
    return RunPrepare(link);
}

bool SoundList::LengthReached(const std::shared_ptr<LoaderLink>& link, uint64_t song) {
    {
        WorkerLock lock(m_listMutex, m_workerQuit);
        if (!lock || song != (m_currentId & kDeckTagMask) || m_role == Role::Change ||
            m_repeatMode.load() != kRepeatNone)
            return true;
        if (GetCount() < 2) {
            WalkSelectorOnce(1);
            return true;
        }
    }
    return RunSwitch(link, NextStep(1));
}

void SoundList::WalkSelectorOnce(int direction) {
    if (m_walkAsked) return;
    m_walkAsked = true;
    TheHost().WalkSelector(direction);
}

bool SoundList::PrepareDue(const std::shared_ptr<LoaderLink>& link, uint64_t song) {
    {
        WorkerLock lock(m_listMutex, m_workerQuit);
        if (!lock || song != (m_currentId & kDeckTagMask) || m_role != Role::None) return true;
        const int count = GetCount();
        const int index = m_currentIndex.load();
        if (m_repeatMode.load() != kRepeatNone || count < 2 || index < 0 || index >= count ||
            m_prepareBlockedIndex.load() == index) {
            // Asked again once the list or the repeat mode changes.
            m_declinedDeck = m_deckSerial;
            return true;
        }
    }
    GlobalLog().Write("StartPrepareStoredFile ok\n");
    return RunPrepare(link);
}

void SoundList::ListEdited() {
    WorkerLock lock(m_listMutex, m_workerQuit);
    if (!lock || m_role != Role::None || !m_current.load()) return;
    // The end of the song may be followed now, or a preparation declined
    // may be due: the sound thread gets a deck that says so.
    if (m_publishedStop != NothingFollows() || m_publishedRepeat != m_repeatMode.load() ||
        m_declinedDeck == m_deckSerial)
        PublishDeck();
}

}  // namespace vorn
