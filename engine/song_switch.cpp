// SPDX-License-Identifier: MIT
// The playing side of the play list: song changes on the list's loader
// worker, preparing the next song ahead of the end of the current one, and
// the render path with its cuts, cross-fades, fade-outs and gapless joins.
//
// Who runs what: PlayRelative on the asking thread posts a job; the list's
// loader worker runs the switch walk (loads the wanted song into `prepared`)
// and the preparation walk (loads the next song 7.5 s before the end), one
// job at a time and one load at a time; Render on the sound thread exchanges
// the sources. The render path only tries the list mutex, posts jobs without
// a lock, allocates nothing and logs nothing, so a long load never holds up
// the sound.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/command_ids.h"
#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "engine/transition_mixer.h"

namespace vorn {

extern thread_local int t_renderDepth;

namespace {

constexpr int kPrepareAheadMs = 7500;
constexpr int kNextSongCommand = cmd::kNextAtEnd;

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

// Renders from `src` into out, padding what it leaves short with silence;
// answers the bytes the source gave.
int RenderPadded(XSoundFile* src, int16_t* out, int bytes) {
    int got = src ? src->Render(out, bytes) : 0;
    if (got < 0 || got > bytes) got = got < 0 ? 0 : bytes;
    got &= ~3;
    if (got < bytes)
        memset(reinterpret_cast<uint8_t*>(out) + got, 0, static_cast<size_t>(bytes - got));
    return got;
}

}  // namespace

void SoundList::PlayIndex(int index) {
    if (EnsureWorker()) PostRequest(RequestKind::Entry, index < 0 ? -1 : index);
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
        const bool busy = m_inRequest || !m_requests.empty() || m_preparing.load();
        m_jobs.fetch_add(1);
        m_requests.push_back(Request{kind, arg, m_serial.fetch_add(1) + 1, busy});
    }
    m_wake.release();
}

void SoundList::PostNotice(std::atomic<uint64_t>& due) {
    m_jobs.fetch_add(1);
    uint64_t none = 0;
    if (!due.compare_exchange_strong(none, m_serial.fetch_add(1) + 1)) {
        m_jobs.fetch_sub(1);  // already due: it keeps its place in the order
        return;
    }
    m_wake.release();
}

bool SoundList::WorkerLoop(const std::shared_ptr<LoaderLink>& link) {
    for (;;) {
        m_wake.acquire();
        if (m_workerQuit.load()) break;
        // The list may be gone once a load was left behind: touch nothing.
        if (!RunJobs(link)) return false;
    }
    link->done = true;
    return true;
}

bool SoundList::RunJobs(const std::shared_ptr<LoaderLink>& link) {
    // Requests and notices in the order of their serials, until the worker
    // is asked to end.
    while (!m_workerQuit.load()) {
        std::atomic<uint64_t>* notice = nullptr;
        uint64_t first = UINT64_MAX;
        for (std::atomic<uint64_t>* due : {&m_prepareDue, &m_lyricsDue, &m_endDue}) {
            const uint64_t serial = due->load();
            if (serial != 0 && serial < first) {
                first = serial;
                notice = due;
            }
        }
        {
            std::lock_guard<std::mutex> g(m_requestLock);
            if (!m_requests.empty() && m_requests.front().serial < first)
                notice = nullptr;
            else if (!notice)
                return true;
        }
        if (!notice) {
            bool leftBehind = false;
            if (!RunRequest(link, &leftBehind) && leftBehind) return false;
            continue;
        }
        notice->store(0);
        if (notice == &m_prepareDue) {
            GlobalLog().Write("StartPrepareStoredFile ok\n");
            if (!RunPrepare(link)) return false;
            m_preparing = false;
        } else if (notice == &m_lyricsDue) {
            m_lyrics.LoadForSong(GetCurrentPath());
        } else {
            GlobalLog().Write(" no prepared\n");
        }
        m_jobs.fetch_sub(1);
    }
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
        m_inRequest = true;
    }
    bool ok = true;
    if (r.kind == RequestKind::Step) {
        ok = RunSwitch(link, r.arg);
    } else if (!later) {
        // Of chosen entries waiting together the latest plays. One asked
        // while the change that brings it loaded is left to that change.
        const int index = r.arg >= 0 ? r.arg : m_currentIndex.load();
        if (!(r.whileBusy && BringsEntry(index))) ok = RunSwitch(link, 0, index);
    }
    if (!ok) {
        *leftBehind = true;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_requestLock);
        m_inRequest = false;
    }
    m_jobs.fetch_sub(1);
    return true;
}

bool SoundList::BringsEntry(int index) {
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
    if (!lock) return false;
    if (m_switchPending.load()) return m_preparedIndex == index;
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
        m_busy = false;
    } else {
        m_worker.join();
    }
    m_workerRunning = false;
    // Requests and notices that never ran go with the worker.
    {
        std::lock_guard<std::mutex> r(m_requestLock);
        m_requests.clear();
        m_inRequest = false;
    }
    m_prepareDue = 0;
    m_lyricsDue = 0;
    m_endDue = 0;
    m_preparing = false;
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
    uint32_t gate = m_renderGate.load(std::memory_order_acquire);
    if (!(gate & 1)) return;
    // A render takes milliseconds; the bound only guards a stalled sound thread.
    for (int i = 0; i < 20000 && m_renderGate.load(std::memory_order_acquire) == gate; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// --- song changes -----------------------------------------------------------------

bool SoundList::PlayRelative(int step) {
    if (!EnsureWorker()) return false;
    if (step == 1 || step == -1) step = NextStep(step);
    PostRequest(RequestKind::Step, step);
    // The list stopped at the end of its only song: a new song plays again.
    if (m_stoppedAtEnd.exchange(false) && this == &OutputSoundList() &&
        GetPlayState() == PlayState::kStopped)
        SetPlayState(PlayState::kPlaying);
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
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
    if (!lock) return false;
    m_busy = true;
    if (chosen >= 0) m_currentIndex = chosen;
    // A change asked while another is pending or fading ends that one now:
    // the song it brings becomes current, the fading one stops. A step counts
    // from that song; a chosen entry stays the one asked for.
    if (m_switchPending.load() || m_transition.load() != Transition::None) {
        const int chosenIndex = m_currentIndex.load();
        CompleteSwitch();
        if (s == 0) m_currentIndex = chosenIndex;
    }
    if (m_prepared.load() && s == m_step.load() && m_preparedValid.load()) {
        // The song prepared ahead is the one wanted.
        m_preparedValid = false;
        m_switchPending = true;
        m_busy = false;
        return false;
    }
    if (m_prepared.load()) DeletePrepared();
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
    const bool playing = m_current.load() && !m_currentEnded.load();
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
        if (m_prepared.load()) DeletePrepared();
        m_preparedRate = order.rate;
        m_preparedIndex = index;
        m_prepared = order.src;
        order.src = nullptr;
        m_step = order.s;
        m_switchPending = true;
        m_nothingPlayable = false;
        m_busy = false;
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
    m_endLogged = false;
    m_stoppedAtEnd = false;
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    RefreshCurrentInfo();
    {
        std::lock_guard<std::mutex> g(m_entriesLock);
        m_currentLengthMs = m_currentEntry.info.lengthMs;
    }
    LoadCurrentLyrics();
}

bool SoundList::StartPrepareStoredFile() {
    if (GetCount() == 0) {
        m_preparing = false;
        return false;
    }
    // Called on the sound thread: a flag and a wake-up, never a new thread
    // nor a log line (the worker writes it when it takes the job).
    bool started = m_workerRunning.load(std::memory_order_acquire);
    if (started) {
        PostNotice(m_prepareDue);
    } else {
        m_preparing = false;
    }
    return started;
}

bool SoundList::RunPrepare(const std::shared_ptr<LoaderLink>& link) {
    GlobalLog().Write("PrepareStoredFile\n");
    LoadOrder order;
    if (!BeginPrepare(order)) return true;
    while (NextPrepareTarget(order)) {
        LoadEnd end = LoadDetached(*link, order);
        if (end == LoadEnd::LeftBehind) return false;
        if (end == LoadEnd::Quit) {
            m_busy = false;
            return true;
        }
        if (TakePrepareLoad(order)) break;
    }
    return true;
}

bool SoundList::BeginPrepare(LoadOrder& order) {
    // A change that is pending owns `prepared`; it must not be replaced.
    if (GetCount() == 0 || m_switchPending.load()) return false;
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
    if (!lock) return false;
    m_busy = true;
    if (m_prepared.load()) DeletePrepared();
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
    m_preparedValid = false;
    m_prepareBlockedIndex = order.from;
    m_busy = false;
    return false;
}

bool SoundList::TakePrepareLoad(LoadOrder& order) {
    std::lock_guard<RecursiveTimedMutex> lock(m_listMutex);
    const int index = order.taken ? -1 : StoreLoadedEntry(order);
    if (order.src) {
        if (m_prepared.load()) DeletePrepared();
        m_preparedRate = order.rate;
        m_preparedIndex = index;
        m_prepared = order.src;
        order.src = nullptr;
        m_step = order.s;
        m_preparedValid = true;
        m_busy = false;
        return true;
    }
    ReportCannotPlay(order.target);
    GlobalLog().Write(" failed,PrepareStoredFile()\n");
    order.s += order.s < 0 ? -1 : 1;
    return false;
}

bool SoundList::ApplyWantedRate(int rate) {
    if (rate <= 0 || rate == GetOutputRate()) return false;
    // On the sound thread the restart is queued until the pass ends.
    SetOutputRate(rate, 16, 2);
    return true;
}

void SoundList::ExchangeSources(bool sendReplaced) {
    XSoundFile* previous = m_current.exchange(m_prepared.load());
    m_prepared = previous;
    std::swap(m_currentRate, m_preparedRate);
    m_preparedRate = 0;
    int count = GetCount();
    int index = m_preparedIndex;
    if (index < 0 || index >= count)
        index =
            WrapIndex(static_cast<int64_t>(m_currentIndex.load()) + m_step.load() + count, count);
    m_preparedIndex = m_currentSourceIndex;
    m_currentSourceIndex = index;
    if (count > 0) m_currentIndex = index;
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    {
        // Title, length and path travel with their source.
        std::lock_guard<std::mutex> g(m_entriesLock);
        std::swap(m_currentEntry, m_preparedEntry);
        m_currentLengthMs = m_currentEntry.info.lengthMs;
    }
    m_currentEnded = false;
    m_endLogged = false;
    m_stoppedAtEnd = false;
    if (sendReplaced && previous) previous->Control(kReplaced, 0, 0);
}

bool SoundList::CompleteSwitch() {
    // The sound thread writes no log line.
    if (t_renderDepth == 0) GlobalLog().Write(" switched snd\n");
    m_transition = Transition::None;
    m_fadeFallback = false;
    m_transitionProgress = 0;
    ExchangeSources(true);
    m_preparedValid = false;
    m_switchPending = false;
    m_step = 0;
    LoadCurrentLyrics();
    return ApplyWantedRate(m_currentRate);
}

void SoundList::MaybeStartPreparation() {
    if (m_repeatMode.load() != kRepeatNone) return;
    int count = GetCount();
    int index = m_currentIndex.load();
    if (count < 2 || index < 0 || index >= count) return;
    if (m_preparedValid.load() || m_preparing.load() || m_switchPending.load()) return;
    if (GetTransitionState() != Transition::None) return;
    if (m_prepareBlockedIndex.load() == index) return;
    int length = m_currentLengthMs.load();
    if (length == 0 || length == -1) return;
    XSoundFile* cur = m_current.load();
    if (!cur) return;
    int64_t position = cur->Control(kGetPosition, 0, 0);
    if (length > position + kPrepareAheadMs) return;
    if (cur->Control(kCanOverlap, 0, 0) == 0) return;
    m_preparing = true;
    StartPrepareStoredFile();
}

void SoundList::MixCrossFade(XSoundFile* next, int16_t* out, int frames, int weight) {
    // The new song in pieces of the scratch block: the sound thread never
    // grows a buffer.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kScratchFrames);
        RenderPadded(next, m_scratch.data(), n * 4);
        TransitionMixer::Mix(MixKind::CrossFade, weight, out + done * 2, m_scratch.data(), n * 2);
        done += n;
    }
}

int SoundList::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    struct Depth {
        explicit Depth(std::atomic<uint32_t>& gate) : m_gate(gate) {
            ++t_renderDepth;
            m_gate.fetch_add(1, std::memory_order_acq_rel);
        }
        ~Depth() {
            m_gate.fetch_add(1, std::memory_order_acq_rel);
            --t_renderDepth;
        }
        std::atomic<uint32_t>& m_gate;
    } depth(m_renderGate);
    bytes &= ~3;
    auto* out = static_cast<int16_t*>(buffer);
    const int frames = bytes / 4;
    bool silenceRest = false;

    if (!m_switchPending.load() || !m_prepared.load()) {
        // A switch that was lost ends its transition.
        m_transition = Transition::None;
    } else if (m_listMutex.try_lock()) {
        XSoundFile* cur = m_current.load();
        XSoundFile* next = m_prepared.load();
        bool doSwitch = false;
        Transition t = m_transition.load();
        if (t == Transition::None) {
            SwitchMode mode = m_switchMode.load();
            // Without a song, or at its end, there is nothing to fade.
            int length = m_currentLengthMs.load();
            bool atEnd = m_currentEnded.load() ||
                         (cur && length > 0 && cur->Control(kGetPosition, 0, 0) >= length);
            if (mode == SwitchMode::Cut || !cur || atEnd) {
                doSwitch = true;
            } else if (mode == SwitchMode::CrossFade) {
                // A song at another rate never sounds at this one: the old
                // song fades out alone and the new one starts at its own
                // rate from its beginning.
                const bool otherRate = m_preparedRate > 0 && m_preparedRate != GetOutputRate();
                m_fadeFallback = otherRate || (cur->Control(kCanOverlap, 0, 0) == 0 &&
                                               next->Control(kCanOverlap, 0, 0) == 0);
                t = Transition::CrossFade;
            } else {
                t = Transition::FadeOut;
            }
            if (!doSwitch) {
                m_transitionProgress = 0;
                m_transition = t;
            }
        }
        if (!doSwitch) {
            const int progress = TransitionMixer::Advance(m_transitionProgress.load(), frames);
            m_transitionProgress = progress;
            const int total = TransitionMixer::FadeFrames(
                m_fadeMs.load(), m_currentRate > 0 ? m_currentRate : m_rate);
            bool crossFade = t == Transition::CrossFade && !m_fadeFallback.load();
            if (TransitionMixer::Done(progress, total)) {
                doSwitch = true;
            } else {
                const int e = TransitionMixer::Weight(progress, total);
                if (RenderPadded(cur, out, bytes) < bytes) m_currentEnded = true;
                if (crossFade) {
                    MixCrossFade(next, out, frames, e);
                } else {
                    // The new song is not rendered during a fade-out, so
                    // it starts from its beginning after the change.
                    TransitionMixer::Mix(MixKind::FadeOut, e, out, nullptr, frames * 2);
                    // A song that ended while fading out is not waited for
                    // in silence: the new one starts with the next block.
                    if (m_currentEnded.load()) CompleteSwitch();
                }
                m_listMutex.unlock();
                return bytes;
            }
        }
        silenceRest = CompleteSwitch();
        m_listMutex.unlock();
    }

    XSoundFile* cur = m_current.load();
    if (!cur || silenceRest) {
        // A new rate restarts the output after this pass; the new song
        // starts at its own rate then.
        memset(out, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    int got = cur->Render(out, bytes);
    if (got >= bytes) {
        MaybeStartPreparation();
        return bytes;
    }
    got = got < 0 ? 0 : got & ~3;

    // The song has ended.
    m_currentEnded = true;
    int repeat = m_repeatMode.load();
    if (repeat == kStopAfterSong) return got;
    if (repeat == kRepeatSong) {
        cur->Control(kSeek, 0, 0);
        m_currentEnded = false;
        FinishRest(out, got, bytes);
        return bytes;
    }
    if (!m_listMutex.try_lock()) {
        FinishRest(out, got, bytes);
        return bytes;
    }
    if (m_preparedValid.load() && m_prepared.load() && !m_switchPending.load()) {
        // The gapless change: the rest of this block comes from the next song.
        ExchangeSources(false);
        m_preparedValid = false;
        bool restart = ApplyWantedRate(m_currentRate);
        XSoundFile* next = m_current.load();
        if (restart || !next)
            FinishRest(out, got, bytes);
        else
            RenderPadded(next, reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(out) + got),
                         bytes - got);
        LoadCurrentLyrics();
        m_listMutex.unlock();
        return bytes;
    }
    m_listMutex.unlock();
    // Once per song end, not once per block; the worker writes the line.
    if (!m_endLogged.exchange(true) && m_workerRunning.load(std::memory_order_acquire))
        PostNotice(m_endDue);
    FinishRest(out, got, bytes);
    int count = GetCount();
    if (count < 2) {
        int armed = -1;
        if (m_endNotice.compare_exchange_strong(armed, 0))
            TheHost().PostCommand(kNextSongCommand, 0);
        // Nothing follows in this list: playback stops with the clock, as
        // after stop-after-song; a song asked for later plays again.
        if (!m_switchPending.load() && !m_preparing.load()) {
            m_stoppedAtEnd = true;
            return got;
        }
    } else if (m_prepareBlockedIndex.load() == m_currentIndex.load()) {
        // No other entry of the list can be loaded: stop rather than play
        // silence with the clock running.
        if (!m_switchPending.load() && !m_preparing.load()) {
            m_stoppedAtEnd = true;
            return got;
        }
    } else if (!m_preparedValid.load() && !m_preparing.load() && !m_switchPending.load()) {
        m_preparing = true;
        StartPrepareStoredFile();
    }
    return bytes;
}

void SoundList::FinishRest(int16_t* out, int fromByte, int bytes) {
    if (fromByte < bytes)
        memset(reinterpret_cast<uint8_t*>(out) + fromByte, 0,
               static_cast<size_t>(bytes - fromByte));
}

}  // namespace vorn
