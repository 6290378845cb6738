// SPDX-License-Identifier: MIT
// The playing side of the play list: song changes on short-lived threads,
// preparing the next song ahead of the end of the current one, and the
// render path with its cuts, cross-fades, fade-outs and gapless joins.
//
// Who runs what: PlayRelative on the asking thread posts a job; the list's
// loader worker runs SwitchToEntry (loads the wanted song into `prepared`)
// and PrepareStoredFile (loads the next song 7.5 s before the end), one job
// at a time; Render on the sound thread exchanges the sources. The render
// path only tries the list mutex and posts jobs without a lock, so a long
// load never holds up the sound.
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
    // The current entry asked again (an add to an empty list asks for it
    // twice) is left to the change that runs.
    const bool other = index >= 0 && index != m_currentIndex.load();
    if (index != -1) m_currentIndex = index;
    if (PlayRelative(0) || !other) return;
    // Refused: a change or a preparation is loading. The loader plays the
    // chosen entry after that job; only the latest such request counts.
    if (EnsureWorker() && m_wantedIndex.exchange(index) == -1) PostJob();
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

bool SoundList::EnsureWorker() {
    if (m_workerRunning.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> g(m_workerLock);
    if (m_workerRunning.load()) return true;
    // A list whose locks are held for good never changes songs.
    if (m_abandoned || m_locksHeld) return false;
    if (m_worker.joinable()) m_worker.join();
    m_workerQuit = false;
    m_workerDone = false;
    try {
        m_worker = std::thread([this] { WorkerLoop(); });
    } catch (...) {
        return false;
    }
    m_workerRunning.store(true, std::memory_order_release);
    return true;
}

void SoundList::PostJob() {
    m_jobs.fetch_add(1);
    m_wake.release();
}

void SoundList::WorkerLoop() {
    for (;;) {
        m_wake.acquire();
        if (m_workerQuit.load()) break;
        int s = m_switchJob.exchange(kNoJob);
        if (s != kNoJob) {
            SwitchToEntry(s);
            m_switchLock.release();
            m_jobs.fetch_sub(1);
        }
        if (m_prepareJob.exchange(false)) {
            PrepareStoredFile();
            m_jobs.fetch_sub(1);
        }
        if (m_lyricsJob.exchange(false)) {
            m_lyrics.LoadForSong(GetCurrentPath());
            m_jobs.fetch_sub(1);
        }
        if (int wanted = m_wantedIndex.exchange(-1); wanted >= 0) {
            // A change asked after the refusal holds the lock and wins; one
            // that already brings the entry serves the request.
            if (!BringsEntry(wanted) && m_switchLock.try_acquire()) {
                m_currentIndex = wanted;
                SwitchToEntry(0);
                m_switchLock.release();
            }
            m_jobs.fetch_sub(1);
        }
    }
    m_workerDone = true;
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
    m_workerQuit = true;
    m_wake.release();
    // A loader stuck in a library call (a damaged file scanned for minutes)
    // must not keep the program from ending: give up on it after a while.
    if (!JoinWithin(m_worker, m_workerDone, kWorkerJoinMs)) {
        GlobalLog().Write("loader worker does not end: abandoned\n");
        m_abandoned = true;
    }
    m_workerRunning = false;
    // Jobs that never ran: a change that was asked frees its lock.
    if (m_switchJob.exchange(kNoJob) != kNoJob) m_switchLock.release();
    m_prepareJob = false;
    m_lyricsJob = false;
    m_wantedIndex = -1;
    m_preparing = false;
    m_jobs = 0;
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
    // A preparation decides the next song already; a change asked now would
    // race it. A running cross-fade or fade-out does not refuse: the change
    // cuts it short.
    if (m_preparing.load()) return false;
    if (!m_switchLock.try_acquire_for(std::chrono::milliseconds(50))) return false;
    if (!EnsureWorker()) {
        m_switchLock.release();
        return false;
    }
    if (step == 1 || step == -1) step = NextStep(step);
    m_switchJob = step;
    PostJob();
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

bool SoundList::LoadPrepared(int index, bool* taken) {
    SoundListEntry entry;
    {
        std::lock_guard<std::mutex> g(m_entriesLock);
        if (index < 0 || index >= static_cast<int>(m_entries.size())) return false;
        entry = m_entries[static_cast<size_t>(index)];
    }
    // A load can take seconds (a slow disk, a server): the list stays open
    // to edits meanwhile, so files added during it are never refused. The
    // caller holds the list mutex once; `busy` stays set.
    m_listMutex.unlock();
    int rate = 0;
    bool takenOver = false;
    XSoundFile* src = LoadSoundFile(entry, &rate, &takenOver);
    m_listMutex.lock();
    if (takenOver) {
        if (taken) *taken = true;
        return false;
    }
    {
        // The entry may have moved while the list was open: find it again.
        std::lock_guard<std::mutex> g(m_entriesLock);
        const int count = static_cast<int>(m_entries.size());
        if (index >= count || m_entries[static_cast<size_t>(index)].path != entry.path) {
            index = -1;
            for (int i = 0; i < count && index < 0; ++i)
                if (m_entries[static_cast<size_t>(i)].path == entry.path) index = i;
        }
        if (index >= 0) m_entries[static_cast<size_t>(index)] = entry;
        if (src) m_preparedEntry = entry;
    }
    if (!src) return false;
    m_preparedRate = rate;
    m_preparedIndex = index;
    m_prepared = src;
    return true;
}

void SoundList::SwitchToEntry(int s) {
    if (GetCount() == 0) return;
    TimedLock<RecursiveTimedMutex> lock(m_listMutex, 50);
    if (!lock) return;
    m_busy = true;
    // A change asked while another is pending or fading ends that one now:
    // the song it brings becomes current, the fading one stops. A step counts
    // from that song; a chosen entry stays the one asked for.
    if (m_switchPending.load() || m_transition.load() != Transition::None) {
        const int chosenIndex = m_currentIndex.load();
        CompleteSwitch();
        if (s == 0) m_currentIndex = chosenIndex;
    }
    bool reuse = m_prepared.load() && s == m_step.load() && m_preparedValid.load();
    if (reuse) {
        // The song prepared ahead is the one wanted.
        m_preparedValid = false;
        m_switchPending = true;
    } else {
        if (m_prepared.load()) DeletePrepared();
        int count = GetCount();
        int from = m_currentIndex.load();
        bool loaded = false, tookOver = false;
        const SoundInfo playedInfo = GetCurrentInfo();
        // A step (next, previous) goes on past entries that cannot play, in
        // its direction, so one broken entry never holds the list in place.
        // A chosen entry (step 0) is tried alone while a song plays; with
        // nothing playing (the first file of a command line is damaged) the
        // entries after it are tried in turn, each once. The count is read
        // again at every try: files are still being added while a load runs.
        const bool chosen = s == 0 && m_current.load();
        const bool fromChosen = s == 0 && !chosen;
        for (int attempt = 0; !loaded; ++attempt) {
            count = GetCount();
            if (count <= 0 || attempt >= (chosen ? 1 : fromChosen ? count : count - 1)) break;
            int target = WrapIndex(static_cast<int64_t>(from) + count + s, count);
            if (target < 0 || target >= count || (!chosen && s != 0 && target == from)) break;
            loaded = LoadPrepared(target, &tookOver);
            if (loaded) {
                m_step = s;
                m_switchPending = true;
            } else if (tookOver) {
                // The playing source moved to this entry itself (the next
                // track of the disc it reads): it is the current one now.
                TakeOverEntry(target, playedInfo);
                break;
            } else {
                ReportCannotPlay(target);
                s += s < 0 ? -1 : 1;
            }
        }
        m_nothingPlayable = !loaded && !tookOver && !m_current.load();
        if (!loaded && !tookOver) {
            // The entry stays in the list, marked failed; the index keeps
            // pointing at the song that plays (or stays where it was).
            int playing = m_current.load() ? m_currentSourceIndex : from;
            m_currentIndex = playing >= 0 && playing < count
                                 ? playing
                                 : WrapIndex(static_cast<int64_t>(from) + count, count);
        }
    }
    m_busy = false;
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
    // Called on the sound thread: a flag and a wake-up, never a new thread.
    bool started = m_workerRunning.load(std::memory_order_acquire);
    if (started) {
        m_prepareJob = true;
        PostJob();
    }
    GlobalLog().Write(started ? "StartPrepareStoredFile ok\n" : "StartPrepareStoredFile failed\n");
    if (!started) m_preparing = false;
    return started;
}

void SoundList::PrepareStoredFile() {
    DebugLog& log = GlobalLog();
    log.Write("PrepareStoredFile\n");
    // A change that is pending owns `prepared`; it must not be replaced.
    if (GetCount() > 0 && !m_switchPending.load() &&
        m_listMutex.try_lock_for(std::chrono::milliseconds(50))) {
        m_busy = true;
        if (m_prepared.load()) DeletePrepared();
        int count = GetCount();
        int current = m_currentIndex.load();
        int s = NextStep(1);
        bool loaded = false;
        // A song that cannot be loaded is marked failed and the next one in
        // the same direction is tried, so the list keeps its entries; the
        // count is read again at every try, as files may still be coming.
        for (int attempt = 0; !loaded; ++attempt) {
            count = GetCount();
            if (attempt >= count) break;
            int target = WrapIndex(static_cast<int64_t>(s) + current + count, count);
            log.WriteInt(s);
            log.Write(",");
            log.WriteInt(current);
            log.Write(",");
            log.WriteInt(target);
            log.Write("\n");
            if (target >= 0 && target < count && target != current && LoadPrepared(target)) {
                loaded = true;
            } else {
                if (target >= 0 && target < count && target != current) ReportCannotPlay(target);
                log.Write(" failed,PrepareStoredFile()\n");
                s += s < 0 ? -1 : 1;
            }
        }
        m_step = s;
        m_preparedValid = loaded;
        if (!loaded) m_prepareBlockedIndex = current;
        m_busy = false;
        m_listMutex.unlock();
    }
    m_preparing = false;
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
    GlobalLog().Write(" switched snd\n");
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
                m_fadeFallback =
                    cur->Control(kCanOverlap, 0, 0) == 0 && next->Control(kCanOverlap, 0, 0) == 0;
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
            int64_t progress = m_transitionProgress.load() + static_cast<int64_t>(frames);
            m_transitionProgress = static_cast<int>(progress > 0x7fffffff ? 0x7fffffff : progress);
            int64_t total = static_cast<int64_t>(m_fadeMs.load()) * m_rate / 1000;
            bool crossFade = t == Transition::CrossFade && !m_fadeFallback.load();
            if (progress >= total) {
                doSwitch = true;
            } else {
                int e = MulDivRounded(4096, static_cast<int>(progress), static_cast<int>(total));
                if (RenderPadded(cur, out, bytes) < bytes) m_currentEnded = true;
                if (crossFade) {
                    if (m_scratch.size() < static_cast<size_t>(frames) * 2)
                        m_scratch.resize(static_cast<size_t>(frames) * 2);
                    RenderPadded(next, m_scratch.data(), bytes);
                    for (int i = 0; i < frames * 2; ++i)
                        out[i] = static_cast<int16_t>(
                            (m_scratch[static_cast<size_t>(i)] * e + out[i] * (4096 - e)) >> 12);
                } else {
                    // The new song is not rendered during a fade-out, so
                    // it starts from its beginning after the change.
                    for (int i = 0; i < frames * 2; ++i)
                        out[i] = static_cast<int16_t>((out[i] * (4096 - e)) >> 12);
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
        DebugLog& log = GlobalLog();
        log.Write("try change snd\n");
        log.Write(" prepared switch snd\n");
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
    // Once per song end, not once per block.
    if (!m_endLogged.exchange(true)) GlobalLog().Write(" no prepared\n");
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
