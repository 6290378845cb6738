// SPDX-License-Identifier: MIT
// The output object: the device, the output ring, the sound thread, the fill
// pass with its ramps and the change of rate.
//
// Locks: SoundOutput::controlLock serialises start, shutdown and rate changes from
// other threads (never taken by the sound thread). The sound thread itself
// waits on no lock: it reads the state's atomics (output_state.h) once per
// pass, takes the requests (pause, resume, stop, seek) from one atomic word, renders the play
// list (which only tries its own locks) through the DSP buses (which take
// changes through mailboxes, without a lock), reads the capture input when
// its lock is free at once, and copies what the device gets into the
// recording's ring (its writer thread writes the file). Only a rate change
// met inside a pass rebuilds the device and moves the DSP buses to the new
// rate from the sound thread, outside the steady state (their effects are
// made anew on the buses' own thread).
#include "engine/sound_output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/dsp/dsp_bus.h"
#include "engine/io/debug_log.h"
#include "engine/io/ring_buffer.h"
#include "engine/list_output.h"
#include "engine/output_fades.h"
#include "engine/output_history.h"
#include "engine/output_priority.h"
#include "engine/output_rate.h"
#include "engine/output_tap.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/time_stretch.h"
#include "platform/saturate.h"
#include "platform/sync.h"

namespace vorn {

using output_fill::AllQuiet;
using output_fill::FadeDeviceOut;
using output_fill::LevelRamp;
using output_fill::Quiet;
using output_fill::Region;
using output_fill::ZeroDevice;

namespace {

// The largest device buffer: the fill buffer and the output ring hold it.
constexpr int32_t kMaxBufferBytes = OutputBufferBytes(kMaxOutputRate);
constexpr int32_t kFillBytes = kMaxBufferBytes;
constexpr int32_t kRingBytes = 2 * kMaxBufferBytes;
// A discontinuity (seek, pause, resume, stop, leaving the stretcher) ramps
// over this long.
constexpr int kRampMs = 8;
constexpr int kMaxRampFrames = kMaxOutputRate * kRampMs / 1000;
// A first sample this far from silence may be a step rather than a rise.
constexpr int kOnsetStep = 1024;
// While only silence is written, the device is kept this far ahead (more
// than a desktop pass), so the first sound that comes is heard at once;
// passes then come every 10 ms.
constexpr int kQuietAheadMs = 60;
constexpr int kQuietPassMs = 10;
// Blocks of input the stretcher takes in one region at most (a whole buffer
// after a rewrite, at up to eight times the speed).
constexpr int kMaxStretchRounds = 160;
// The unstretched input the stretcher gives back when it is left.
constexpr int kLeaveDryFrames = 16384;
// The source frames kept for a change of speed or pitch: what a full device
// buffer holds at eight times the speed, at up to 96 kHz.
constexpr int kHistoryFrames = 1 << 20;
// Changes of speed or pitch closer than this are heard together.
constexpr int kRestretchMs = 100;
// A change of speed or pitch takes the source up again within this much of
// the frame heard, where it matches what it fades from.
constexpr int kAlignMs = 5;

thread_local bool t_inPass = false;

AudioOutputOptions OptionsFromEnvironment(AudioOutputOptions options) {
    const char* env = getenv("VORN_AUDIO");
    if (!env || !*env) return options;
    std::string v = env;
    if (v == "null") {
        options.backend = AudioBackend::Null;
        options.clock = AudioClock::RealTime;
    } else if (v.rfind("wav:", 0) == 0 && v.size() > 4) {
        options.backend = AudioBackend::WavSink;
        options.clock = AudioClock::RealTime;
        options.wavPath = v.substr(4);
    } else if (v == "sdl") {
        options.backend = AudioBackend::Sdl;
    }
    return options;
}

// A process that exits without ShutdownSound (the display server gone, a
// library calling exit) ends the sound thread first: everything the thread
// uses is made before the guard is registered, so it is destroyed after.
void InstallOutputExitGuard() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        CurrentSoundList();
        GlobalLog();
        Settings();
        DisplayState();
        QuitRequested();
        RunningThreadCount();
        std::atexit([] { ShutdownSound(); });
    });
}

}  // namespace

class SoundOutput;
SoundOutput& TheSoundOutput();

// The output: the one owner of the output rate, the device, the ring, the
// sound thread and what hangs on the output (the side paths, the DSP buses).
class SoundOutput {
public:
    // Reading the rate builds the output: its buffers are made only when a
    // device opens, so a program that never plays (a renderer) pays nothing.
    SoundOutput() { InstallDspBuses(&buses); }
    // Once, under controlLock (or before any device: tests).
    void MakeBuffers() {
        if (fill) return;
        ring.Allocate(kRingBytes, true);
        fill.reset(new int16_t[kFillBytes / 2]());
        pre1.reset(new uint8_t[kMaxBufferBytes]());
        pre2.reset(new uint8_t[kMaxBufferBytes]());
        unleveled.reset(new uint8_t[kMaxBufferBytes]());
        frameGains.reset(new FrameGain[kMaxBufferBytes / 4]());
        history.Allocate(kHistoryFrames);
        capture.reset(new int16_t[kFillBytes / 2]());
        hold.reset(new uint8_t[kRingBytes]());
        rampOld.reset(new int16_t[kMaxRampFrames * 2]());
        wet.reset(new int16_t[kFillBytes / 2]());
        dry.reset(new int16_t[kLeaveDryFrames * 2]());
        tap.Allocate(kMaxBufferBytes);
        ringData.store(ring.buffer, std::memory_order_release);
    }

    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // --- control (other threads) -----------------------------------------------
    bool Start(const SoundStartOptions& options);
    void Shutdown();
    // SetOutputRate: a rate asked on the sound thread is made once the pass
    // is over and the device has played the old song's last sound.
    void ChangeRate(int rate);
    bool CreateDevice(int rate, bool first);
    void ReleaseDevice();
    bool StartThread();
    void EndThread();

    // --- sound thread ------------------------------------------------------------
    void ThreadMain();
    void Pass();
    void PassOnce(AudioOutputDevice* dev);
    void HandleAsks(AudioOutputDevice* dev, unsigned what, int32_t play, int32_t write);
    void FadeOutAtWriteCursor(AudioOutputDevice* dev, int32_t play, int32_t write, bool keep);
    void FadeOutBeforeLastWrite(AudioOutputDevice* dev);
    bool EndAtLastSound(AudioOutputDevice* dev);
    void RewriteFromWriteCursor(AudioOutputDevice* dev, int32_t play, int32_t write, bool drop);
    void FillAhead(AudioOutputDevice* dev, int32_t play, int32_t write);
    int32_t AheadOfWrite(AudioOutputDevice* dev, int32_t play, int32_t write) const;
    int32_t AheadOfWriteNow(AudioOutputDevice* dev, int32_t* write) const;
    void GiveBack(int32_t write, int32_t bytes);
    void FollowLevel(AudioOutputDevice* dev, int32_t play, int32_t write);
    void LevelsFrom(int32_t write, bool written);
    void ApplyLevels(int32_t start, const Region& r, const Region& out);
    void CopyUnleveled(int32_t at, int32_t bytes, uint8_t* dst) const;
    void DropQueued(bool forget) {
        ring.Clear();
        if (forget)
            history.Forget();
        else
            history.DropQueued();
    }
    void WriteRegion(AudioOutputDevice* dev, int32_t start, int32_t length);
    void Produce(int32_t total);
    void LeaveStretch();
    void ApplyRamp(const Region& r, int from);
    void FadeInOnset(const Region& r, bool always);
    void FinishRateChange();
    void NoteUnheard(uint64_t serial);
    void RenderFromList(int16_t* block, int frames);
    void Fill(int16_t* buffer, int bytes);
    // The source frames fed on: those kept for a replay first.
    void Pull(int16_t* block, int frames) {
        history.Pull(block, frames, [this](int16_t* b, int n) { Fill(b, n * 4); });
    }
    void RunDspBus(int id, int16_t* block, int frames) {
        DspBus& bus = buses.Bus(id);
        bus.SetFrameCounts(frames);
        bus.Process(block, frames * 4, block, frames * 4);
    }
    void ApplyVolume(int16_t* buffer, int bytes) const {
        int64_t gain = static_cast<int64_t>(GetVolume()) * 4;
        if (gain != 1024) ScaleSamples(buffer, bytes, gain);
    }
    static SoundList& List() { return OutputSoundList(); }

    // --- control ---------------------------------------------------------------------
    std::mutex controlLock;
    std::unique_ptr<AudioOutputDevice> device;
    std::atomic<AudioOutputDevice*> devicePtr{nullptr};
    AudioOutputOptions options;
    std::thread thread;
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> endRequest{false};
    // The output rate: the device's, and the one every block is rendered
    // for; the loaders and the list read it through GetOutputRate.
    std::atomic<int> rate{44100};
    // A rate asked during a pass (0: none), made by the sound thread.
    std::atomic<int> wantedRate{0};
    bool started = false;
    SoundThreadPriority priority;
    // Allocated once and never freed: the display reads it without a lock,
    // from ringData (null until the first device opens).
    RingBuffer ring;
    std::atomic<uint8_t*> ringData{nullptr};

    // --- the sound thread's own ---------------------------------------------------------
    int32_t lastWrite = 0;
    int32_t prevPlay = 0;
    // Bytes written ahead of the play cursor; meaningful while primed.
    int32_t ahead = 0;
    bool primed = false;
    // The last pass wrote only silence: the device is kept just ahead.
    bool quiet = true;
    // A rate change waits for the old song to play out of the device.
    bool draining = false;
    // The device was rebuilt at another rate: its first sound fades in.
    bool fadeInNext = false;
    // Paused: the fade is written; the device stops once it has played it.
    bool halted = false;
    // The ramp at the start of a rewrite: the old sound (rampOldFrames of it)
    // fades out while the new fades in over rampFrames.
    int rampFrames = 0;
    int rampOldFrames = 0;
    int rampPos = -1;  // -1: no ramp under way
    bool stretching = false;
    // Where the list's answer came short (a song's exact end in stop after
    // the song), in bytes of the block being filled (-1: it did not), and
    // whether its last answer was short; the list's bytes of the block so far.
    int32_t listEndAt = -1;
    bool listShort = false;
    int32_t listDone = 0;
    double stretchPitch = 1.0, stretchTempo = 1.0;
    // Volume and mute are applied as the device is written, each frame at
    // its own gain: the speakers' (muted: none) and the side paths'. What
    // was written before its level (by device offset, with the gains it
    // got) is kept, so a change of level rewrites from the write cursor.
    struct FrameGain {
        int32_t device, side;
    };
    LevelRamp deviceLevel, sideLevel;
    std::unique_ptr<uint8_t[]> unleveled;
    std::unique_ptr<FrameGain[]> frameGains;
    OutputHistory history;
    // A change of speed or pitch waits for the restart before it to age; the
    // stretcher plays by the speed and pitch taken at its restart, so that
    // its output runs evenly from there.
    bool restretchDue = false;
    int64_t restretchAge = INT64_MAX / 2;
    int appliedSpeed = kUnitySpeed, appliedPitch = kUnitySpeed;
    std::unique_ptr<int16_t[]> fill;
    std::unique_ptr<uint8_t[]> pre1, pre2;
    std::unique_ptr<int16_t[]> capture;
    std::unique_ptr<uint8_t[]> hold;
    std::unique_ptr<int16_t[]> rampOld;
    std::unique_ptr<int16_t[]> wet, dry;

    // --- what hangs on the output ----------------------------------------------------
    SidePaths side;
    // What the side paths get: the device's sound as it is heard. Whatever
    // changes bytes already written to the device (a fade, a rewrite) tells
    // the tap too, or the recording and the stream miss the change.
    OutputTap tap{side};
    DspBuses buses;
};

// --- control ---------------------------------------------------------------------------

// Creates the device at `rate`; an SDL device that cannot open gives way to
// the null device paced by the real clock. The sound thread calls it too, so
// it touches nothing that other threads use without a lock (the settings
// record's latency is taken at the start). The first creation sets the DSP
// buses up; later ones keep their effects.
bool SoundOutput::CreateDevice(int rate, bool first) {
    if (!device) device = CreateAudioOutputDevice(options);
    if (!device->Create(rate)) {
        std::string why = device->LastError();
        if (options.backend != AudioBackend::Sdl) {
            GlobalLog().Write("audio output: " + why + "\n");
            return false;
        }
        fprintf(stderr, "vorn: no audio device (%s); playing without sound\n", why.c_str());
        GlobalLog().Write("audio output: " + why + "; null device\n");
        options.backend = AudioBackend::Null;
        options.clock = AudioClock::RealTime;
        device = CreateAudioOutputDevice(options);
        if (!device->Create(rate)) return false;
    }
    devicePtr = device.get();
    lastWrite = 0;
    prevPlay = 0;
    ahead = 0;
    primed = false;
    quiet = true;
    draining = false;
    fadeInNext = !first;
    rampPos = -1;
    rampFrames = std::min(rate * kRampMs / 1000, kMaxRampFrames);
    DropQueued(true);
    appliedSpeed = GetSpeed();
    appliedPitch = GetPitch();
    deviceLevel.Set(IsMuted() ? 0 : GetVolume() * 4);
    sideLevel.Set(GetVolume() * 4);
    tap.Reset(device->BufferBytes(), rate);
    if (ring.buffer) memset(ring.buffer, 0, static_cast<size_t>(ring.size));
    if (ring.spare) memset(ring.spare, 0, static_cast<size_t>(ring.size));
    if (TimeStretch* s = OutputTimeStretch()) s->Clear();
    if (first)
        buses.Configure(rate);
    else
        buses.ChangeRate(rate);
    // A pass hands the buses at most the device's buffer: their scratch grows
    // here, never on a seek's rewrite in the steady state.
    buses.Reserve(device->BufferBytes() / 4);
    return true;
}

void SoundOutput::ReleaseDevice() {
    if (device) {
        device->Stop();
        device->Release();
    }
}

bool SoundOutput::Start(const SoundStartOptions& opts) {
    std::lock_guard<std::mutex> g(controlLock);
    if (started) return true;
    GlobalLog().Write("sound initialize\n");
    options = opts.fromEnvironment ? OptionsFromEnvironment(opts.device) : opts.device;
    // The settings record is the main thread's: read and written here only.
    const int latency = OutputLatencyFromSetting(Settings().soundBufferMs);
    SetOutputLatency(latency);
    Settings().soundBufferMs = latency;
    MakeBuffers();
    // Requests made while no output ran have nothing to act on.
    TakeOutputAsks();
    halted = false;
    if (!CreateDevice(rate.load(), true)) {
        device.reset();
        devicePtr = nullptr;
        return false;
    }
    started = true;
    LoadTimeStretch();
    if (opts.startThread && !StartThread()) {
        ReleaseDevice();
        device.reset();
        devicePtr = nullptr;
        started = false;
        return false;
    }
    if (!opts.startThread && devicePtr.load()) devicePtr.load()->Play();
    return true;
}

void SoundOutput::Shutdown() {
    std::lock_guard<std::mutex> g(controlLock);
    if (!started) return;
    EndThread();
    side.StopRecording();
    devicePtr = nullptr;
    ReleaseDevice();
    device.reset();
    started = false;
    wantedRate = 0;
}

// Off the sound thread: end the thread, rebuild the device at the new rate,
// start a new thread. On the sound thread: ask for it; the old song plays out
// of the device first. Asking for the rate in force there takes back a
// change asked before.
void SoundOutput::ChangeRate(int newRate) {
    if (newRate <= 0) return;
    if (t_inPass) {
        if (newRate < kMinOutputRate || newRate > kMaxOutputRate) {
            GlobalLog().Write("output rate refused\n");
            return;
        }
        wantedRate = newRate == rate.load() ? 0 : newRate;
        return;
    }
    std::lock_guard<std::mutex> g(controlLock);
    if (newRate == rate.load()) return;
    if (!started) {
        rate = newRate;
        return;
    }
    if (newRate < kMinOutputRate || newRate > kMaxOutputRate) {
        GlobalLog().Write("output rate refused\n");
        return;
    }
    const bool threaded = thread.joinable();
    EndThread();
    List().Control(kPause, 0, 0);
    ReleaseDevice();
    rate = newRate;
    GlobalLog().Write("sound initialize\n");
    CreateDevice(newRate, false);
    const bool paused = GetPlayState() == PlayState::kPaused;
    if (threaded) StartThread();
    if (!paused) {
        List().Control(kResume, 0, 0);
        if (!threaded && devicePtr.load()) devicePtr.load()->Play();
    }
}

// A change asked during a pass, made by the sound thread once the device has
// played the old song to its end.
void SoundOutput::FinishRateChange() {
    draining = false;
    const int newRate = wantedRate.exchange(0);
    if (newRate == 0 || newRate == rate.load()) return;
    ReleaseDevice();
    rate = newRate;
    CreateDevice(newRate, false);
    if (GetPlayState() != PlayState::kPaused && !halted && devicePtr.load())
        devicePtr.load()->Play();
}

void SoundOutput::ThreadMain() {
    RunningThreadCount()++;
    bool highest = priority.Wanted();
    priority.Apply(highest);
    // The device starts with its first part written.
    Pass();
    if (AudioOutputDevice* dev = devicePtr.load();
        dev && !halted && GetPlayState() != PlayState::kPaused)
        dev->Play();
    while (!QuitRequested().load() && !endRequest.load()) {
        if (priority.Wanted() != highest) {
            highest = !highest;
            priority.Apply(highest);
        }
        int ms = 50;
        if (DisplayState().load() == DisplayMode::kShown) ms = List().IsBusy() ? 10 : 3;
        if (quiet || draining || restretchDue || (halted && primed))
            ms = std::min(ms, kQuietPassMs);
        WaitForOutputAsks(ms);
        Pass();
    }
    RunningThreadCount()--;
    priority.Reset();
    threadRunning = false;
}

bool SoundOutput::StartThread() {
    GlobalLog().Write("sound thread start\n");
    endRequest = false;
    try {
        threadRunning = true;
        thread = std::thread([this] { ThreadMain(); });
    } catch (...) {
        threadRunning = false;
        return false;
    }
    return true;
}

void SoundOutput::EndThread() {
    if (!thread.joinable()) return;
    // The sound thread itself exiting the process: it ends by returning.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    endRequest = true;
    WakeOutput();
    thread.join();
    endRequest = false;
}

// --- the pass ---------------------------------------------------------------------------

void SoundOutput::Pass() {
    AudioOutputDevice* dev = devicePtr.load();
    if (!dev || !dev->IsCreated()) return;
    const uint64_t serial = OutputSeekSerial();
    t_inPass = true;
    PassOnce(dev);
    t_inPass = false;
    NoteUnheard(serial);
    if (!draining && wantedRate.load() != 0) {
        // Asked during this pass: what the device holds is the old song's
        // end. Nothing more is written or fed until it has played; the rest
        // of the buffer is silence, and what was written last fades into it
        // (a tail or a fade still sounding there would stop in one sample).
        draining = true;
        if (primed) {
            // What ends in silence ends as the song did; only a sound cut
            // off by the end of what was written fades.
            if (!EndAtLastSound(dev)) FadeOutBeforeLastWrite(dev);
            ZeroDevice(dev, lastWrite, dev->BufferBytes() - ahead);
        }
    }
    if (!draining || (primed && dev->IsPlaying())) return;
    FinishRateChange();
    // The new device is filled at once, before its clock runs on silence.
    dev = devicePtr.load();
    if (dev && dev->IsCreated()) {
        t_inPass = true;
        PassOnce(dev);
        t_inPass = false;
        NoteUnheard(serial);
    }
}

void SoundOutput::NoteUnheard(uint64_t serial) {
    // Stopped, the output writes nothing of the list.
    int64_t frames = GetPlayState() == PlayState::kStopped
                         ? 0
                         : ((primed ? ahead : 0) + ring.BufferedBytes()) / 4;
    if (TimeStretch* st = OutputTimeStretch(); st && stretching)
        frames = frames * appliedSpeed / kUnitySpeed + st->HeldInput();
    if (GetPlayState() != PlayState::kStopped) frames += history.Replaying();
    NoteOutputUnheard(serial, frames * 1000 / std::max(1, rate.load()));
}

void SoundOutput::PassOnce(AudioOutputDevice* dev) {
    const int32_t size = dev->BufferBytes();
    int32_t play = 0, write = 0;
    dev->GetCursors(&play, &write);
    // A stop after a song: the recording keeps what was written up to it.
    if (TakeStopRecordingAfterWritten())
        side.EndRecordingAfter(int64_t{tap.Pending()} + ring.BufferedBytes());
    // What the device will play as written goes to the recorder and caster.
    tap.Pass(write);
    // Cursors move in blocks: a play cursor that has not moved since the
    // last pass means nothing was played, not a whole buffer.
    const int32_t moved = primed ? (play - prevPlay + size) % size : 0;
    prevPlay = play;
    // While quiet, what has played is cleared behind the play cursor: a
    // device that runs past the little written ahead plays silence, never
    // sound from a turn of the buffer before. So while it drains before a
    // change of rate: the old song may fill the whole buffer, leaving no
    // room for silence after it, and the pass that ends the drain comes a
    // little after its last frame has played.
    if ((quiet || draining) && moved > 0) ZeroDevice(dev, (play - moved + size) % size, moved);
    if (primed) {
        if (moved >= ahead && (moved > 0 || ahead == 0)) {
            // Everything written has played: start again from the write cursor.
            primed = false;
            ahead = 0;
        } else {
            ahead -= moved;
        }
    }
    if (draining) return;
    restretchAge += moved / 4;
    unsigned what = TakeOutputAsks();
    // A stretcher started anew takes a moment to sound steady: changes that
    // follow closely (a slider dragged, a fade stepping the speed) are
    // taken together, one restart at most every kRestretchMs.
    if (what & kAskRestretch) restretchDue = true;
    what &= ~kAskRestretch;
    const bool playing = !halted && GetPlayState() != PlayState::kPaused;
    if (restretchDue && (!playing || restretchAge >= rate.load() * kRestretchMs / 1000)) {
        what |= kAskRestretch;
        restretchDue = false;
        restretchAge = 0;
    }
    if (what) HandleAsks(dev, what, play, write);
    FollowLevel(dev, play, write);
    if (halted) {
        if (!primed && dev->IsPlaying()) dev->Stop();
        return;
    }
    if (GetPlayState() == PlayState::kPaused) return;
    FillAhead(dev, play, write);
}

void SoundOutput::HandleAsks(AudioOutputDevice* dev, unsigned what, int32_t play, int32_t write) {
    // Only silence was written ahead: nothing to drop.
    if (quiet) what &= ~kAskDrop;
    if (what & kAskStop) {
        FadeOutAtWriteCursor(dev, play, write, false);
        if (TimeStretch* s = OutputTimeStretch(); s && stretching) s->Clear();
    }
    auto pause = [&] {
        if (!halted) FadeOutAtWriteCursor(dev, play, write, true);
        halted = true;
    };
    auto resume = [&] {
        const bool moved = (what & (kAskSeek | kAskDrop)) != 0;
        const bool seek = moved || (what & kAskRestretch) != 0;
        TimeStretch* st = OutputTimeStretch();
        // What the stretcher holds of the old place is not heard.
        if (moved && st && stretching) st->Clear();
        const bool paused = GetPlayState() == PlayState::kPaused;
        if (!moved && (what & kAskRestretch)) {
            // A new speed or pitch: the source frames rendered ahead are fed
            // again from the one heard at the write cursor (paused: the
            // first the ring gives back), through a stretcher started anew.
            const int32_t ahead = paused ? 0 : AheadOfWrite(dev, play, write);
            const int match = std::min(rampFrames, ahead / 4);
            CopyUnleveled(write, match * 4, reinterpret_cast<uint8_t*>(rampOld.get()));
            history.ReplayFrom(ahead / 4, rampOld.get(), match, rate.load() * kAlignMs / 1000);
            if (st && stretching) st->Clear();
            stretching = false;
            appliedSpeed = GetSpeed();
            appliedPitch = GetPitch();
        }
        if (paused) {
            // A seek while paused is heard when the pause ends.
            if (seek) DropQueued(moved);
            return;
        }
        // A drop that is no seek (a song changed at the user's request)
        // gives the list back the source frames it rendered ahead unheard
        // (stretched or not, queued or held in the stretcher): the song goes
        // on, or fades out, from the frame heard.
        int64_t unheard = 0;
        if ((what & kAskDrop) && !(what & kAskSeek))
            unheard = history.UnheardFrom(AheadOfWrite(dev, play, write) / 4);
        RewriteFromWriteCursor(dev, play, write, seek);
        if (moved) history.Forget();
        if (unheard > 0) List().PutBack(static_cast<int>(unheard));
        halted = false;
        dev->Play();
    };
    // Pause and resume asked together: the play state says which came last.
    const bool resumeLast = GetPlayState() != PlayState::kPaused;
    constexpr unsigned kRewrite = kAskResume | kAskSeek | kAskDrop | kAskRestretch;
    if (!resumeLast && (what & kRewrite)) resume();
    if (what & kAskPause) pause();
    if (resumeLast && (what & kRewrite)) resume();
}

// Pause and stop: the sound from the write cursor fades out and the rest of
// the buffer falls silent. A pause keeps what was written for the resume
// (in front of the ring's own bytes), as it sounds unmuted.
void SoundOutput::FadeOutAtWriteCursor(AudioOutputDevice* dev, int32_t play, int32_t write,
                                       bool keep) {
    const int32_t size = dev->BufferBytes();
    const int32_t gap = (write - play + size) % size;
    const int32_t fromWrite = AheadOfWrite(dev, play, write);
    if (keep)
        GiveBack(write, fromWrite);
    else
        DropQueued(true);
    rampPos = -1;
    const int frames = std::min(rampFrames, fromWrite / 4);
    FadeDeviceOut(dev, write, frames);
    tap.CutAt(write, std::max(frames, 0));
    // A resume within the fade cross-fades from it as the device holds it.
    const int32_t n1 = std::min(std::max(frames, 0) * 4, size - write);
    output_fill::FadeOut(Region{unleveled.get() + write, n1, unleveled.get(), frames * 4 - n1},
                         frames);
    const int32_t end = (write + frames * 4) % size;
    ZeroDevice(dev, end, size - gap - frames * 4);
    lastWrite = end;
    ahead = gap + frames * 4;
    primed = ahead > 0;
    prevPlay = play;
}

// The frames written last, up to a ramp's length of those not yet played,
// fall to silence.
void SoundOutput::FadeOutBeforeLastWrite(AudioOutputDevice* dev) {
    const int32_t size = dev->BufferBytes();
    int32_t write = 0;
    const int frames = std::min(rampFrames, AheadOfWriteNow(dev, &write) / 4);
    if (frames <= 0) return;
    FadeDeviceOut(dev, (lastWrite - frames * 4 + size) % size, frames);
    tap.CutAt((lastWrite - frames * 4 + size) % size, frames);  // the side paths fade alike
}

// Before a change of rate: the silence written after the old song's last
// sound is not waited for (the new song would follow it after a gap of up
// to the whole buffer); the device is taken to end there. False when what
// was written ends in sound.
bool SoundOutput::EndAtLastSound(AudioOutputDevice* dev) {
    // Muted, the device holds silence where the side paths get the sound.
    if (IsMuted()) return false;
    const int32_t size = dev->BufferBytes();
    int32_t write = 0;
    const int32_t fromWrite = AheadOfWriteNow(dev, &write);
    if (fromWrite <= 0) return false;
    void *v1 = nullptr, *v2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    dev->Lock(write, fromWrite, &v1, &n1, &v2, &n2);
    const Region r{static_cast<uint8_t*>(v1), n1, static_cast<uint8_t*>(v2), n2};
    int last = r.Frames();
    while (last > 0 && Quiet(r.Frame(last - 1))) --last;
    dev->Unlock(v1, n1, v2, n2);
    const int32_t cut = (r.Frames() - last) * 4;
    if (cut <= 0) return false;
    ahead -= cut;
    lastWrite = (lastWrite - cut + size) % size;
    tap.CutAt(lastWrite, 0);
    return true;
}

// Seek and resume: the device is written anew from its write cursor; what it
// held there (the old position, or the end of a pause's fade) fades out
// while the new sound fades in. A seek drops what was queued for the old
// position.
void SoundOutput::RewriteFromWriteCursor(AudioOutputDevice* dev, int32_t play, int32_t write,
                                         bool drop) {
    const int32_t size = dev->BufferBytes();
    const int32_t gap = (write - play + size) % size;
    const int32_t fromWrite = AheadOfWrite(dev, play, write);
    rampOldFrames = std::min(rampFrames, fromWrite / 4);
    CopyUnleveled(write, rampOldFrames * 4, reinterpret_cast<uint8_t*>(rampOld.get()));
    LevelsFrom(write, fromWrite > 0);
    tap.CutAt(write, 0);
    if (drop) DropQueued(false);
    rampPos = 0;
    lastWrite = write;
    ahead = gap;
    primed = true;
    prevPlay = play;
}

// Bytes written ahead of the device's write cursor as it is now: a device
// on the real clock plays on while the pass renders, so what the pass wrote
// ahead of the cursors it read is less ahead now.
int32_t SoundOutput::AheadOfWriteNow(AudioOutputDevice* dev, int32_t* write) const {
    const int32_t size = dev->BufferBytes();
    int32_t play = 0;
    dev->GetCursors(&play, write);
    const int32_t played = (play - prevPlay + size) % size;
    const int32_t gap = (*write - play + size) % size;
    return primed ? std::max(0, ahead - played - gap) & ~3 : 0;
}

// Bytes written ahead of the write cursor.
int32_t SoundOutput::AheadOfWrite(AudioOutputDevice* dev, int32_t play, int32_t write) const {
    const int32_t size = dev->BufferBytes();
    const int32_t gap = (write - play + size) % size;
    return primed ? std::max(0, ahead - gap) & ~3 : 0;
}

// What the device holds from the write cursor goes back to the front of the
// ring, before its level, to be written again from there.
void SoundOutput::GiveBack(int32_t write, int32_t bytes) {
    CopyUnleveled(write, bytes, hold.get());
    int32_t queued = ring.BufferedBytes();
    queued = std::max(0, std::min(queued, (kRingBytes - 8 - bytes) & ~3));
    if (queued > 0) ring.Read(hold.get() + bytes, queued);
    ring.Clear();
    if (bytes + queued > 0) ring.Write(hold.get(), bytes + queued);
    history.Unread(bytes / 4);
}

// A new volume or mute is heard from the write cursor on: what was written
// ahead is written again, its level ramping there from the one it had.
void SoundOutput::FollowLevel(AudioOutputDevice* dev, int32_t play, int32_t write) {
    const int32_t side = GetVolume() * 4;
    const int32_t device = IsMuted() ? 0 : side;
    if (side == sideLevel.Target() && device == deviceLevel.Target()) return;
    if (quiet) {
        // Only silence was written: the sound that comes starts at the level.
        deviceLevel.Set(device);
        sideLevel.Set(side);
        return;
    }
    // While a rewrite's cross-fade is under way, the level turns where the
    // writing is.
    const int32_t fromWrite = halted || rampPos >= 0 ? 0 : AheadOfWrite(dev, play, write);
    LevelsFrom(write, fromWrite > 0);
    if (fromWrite <= 0) return;
    const int32_t size = dev->BufferBytes();
    GiveBack(write, fromWrite);
    tap.CutAt(write, 0);
    lastWrite = write;
    ahead = (write - play + size) % size;
}

// The levels from the frame at `write` on (`written`: one written there, its
// gains known) move to the volume and mute now set.
void SoundOutput::LevelsFrom(int32_t write, bool written) {
    const int32_t side = GetVolume() * 4;
    const int32_t device = IsMuted() ? 0 : side;
    const FrameGain was =
        written ? frameGains[write / 4] : FrameGain{deviceLevel.Last(), sideLevel.Last()};
    deviceLevel.Move(was.device, device, was.device == device ? 0 : rampFrames);
    sideLevel.Move(was.side, side, was.side == side ? 0 : rampFrames);
}

// The device gets `r` at the speakers' level, `r` itself is left at the side
// paths'; what it was before is kept by device offset from `start`.
void SoundOutput::ApplyLevels(int32_t start, const Region& r, const Region& out) {
    const int32_t size = devicePtr.load()->BufferBytes();
    const int frames = r.Frames();
    for (int i = 0; i < frames; ++i) {
        const int32_t at = (start + i * 4) % size;
        int16_t* f = r.Frame(i);
        int16_t* d = out.Frame(i);
        memcpy(unleveled.get() + at, f, 4);
        const FrameGain g{deviceLevel.Next(), sideLevel.Next()};
        frameGains[at / 4] = g;
        for (int c = 0; c < 2; ++c) {
            d[c] = output_fill::Scale(f[c], g.device);
            f[c] = output_fill::Scale(f[c], g.side);
        }
    }
}

// What was written to the device from `at`, before its level.
void SoundOutput::CopyUnleveled(int32_t at, int32_t bytes, uint8_t* dst) const {
    const int32_t size = devicePtr.load()->BufferBytes();
    for (int32_t done = 0; done < bytes;) {
        const int32_t part = std::min(bytes - done, size - at);
        memcpy(dst + done, unleveled.get() + at, static_cast<size_t>(part));
        done += part;
        at = (at + part) % size;
    }
}

void SoundOutput::FillAhead(AudioOutputDevice* dev, int32_t play, int32_t write) {
    const int32_t size = dev->BufferBytes();
    const int32_t gap = (write - play + size) % size;
    if (!primed) {
        // A new device, or one that played all it had, is filled from its
        // write cursor: what it played meanwhile is not waited for again.
        lastWrite = write;
        ahead = gap;
        primed = true;
    }
    int32_t target = size;
    if (DisplayState().load() == DisplayMode::kShown)
        target = static_cast<int32_t>(static_cast<int64_t>(GetOutputLatency()) * size / 750);
    for (int round = 0; round < 2; ++round) {
        const bool wasQuiet = quiet;
        int32_t want = target;
        if (wasQuiet) want = std::min(target, gap + rate.load() * kQuietAheadMs / 1000 * 4);
        const int32_t length = (want - ahead) & ~3;
        if (length <= 0) return;
        WriteRegion(dev, lastWrite, length);
        // Sound after silence: the rest of the buffer is written at once.
        if (!wasQuiet || quiet) return;
    }
}

void SoundOutput::WriteRegion(AudioOutputDevice* dev, int32_t start, int32_t length) {
    const int32_t size = dev->BufferBytes();
    // What the stretcher cannot give yet is written at a later pass: the
    // region ends where the sound ends, and nothing is left out of it.
    Produce(length);
    length = std::min(length, ring.BufferedBytes() & ~3);
    if (length <= 0) return;
    void *v1 = nullptr, *v2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    dev->Lock(start, length, &v1, &n1, &v2, &n2);
    // The sound before its level; the ramps and fades work on it.
    Region r{pre1.get(), n1, pre2.get(), n2};
    if (n1 > 0) ring.Read(r.p1, n1);
    if (n2 > 0) ring.Read(r.p2, n2);
    history.Read((n1 + n2) / 4);
    // A rewrite's cross-fade is the splice: what it wrote is not an onset
    // out of silence, even where the silence written before it ends.
    const bool rewriting = rampPos >= 0;
    if (rewriting) ApplyRamp(r, 0);
    const bool silent = AllQuiet(r.p1, r.n1) && AllQuiet(r.p2, r.n2);
    if (!silent && !rewriting && (quiet || fadeInNext)) FadeInOnset(r, fadeInNext);
    if (!silent) fadeInNext = false;
    // Muted: silence to the device; the recorder and caster still get the audio.
    ApplyLevels(start, r, Region{static_cast<uint8_t*>(v1), n1, static_cast<uint8_t*>(v2), n2});
    tap.Written(start, r.p1, r.n1, r.p2, r.n2);
    dev->Unlock(v1, n1, v2, n2);
    lastWrite = (start + length) % size;
    ahead = std::min(ahead + length, size);
    // Entering silence: nothing stale may play if the device runs past it.
    if (silent && !quiet) ZeroDevice(dev, lastWrite, size - ahead);
    quiet = silent;
}

// Makes the ring hold `total` bytes: the list straight, or through the
// stretcher, with a cross-fade where one gives way to the other.
void SoundOutput::Produce(int32_t total) {
    int32_t avail = ring.BufferedBytes();
    const int sp = appliedSpeed, pi = appliedPitch;
    int16_t* block = fill.get();
    TimeStretch* st = OutputTimeStretch();
    const bool direct = (sp == kUnitySpeed && pi == kUnitySpeed) || !st;
    if (direct && stretching) {
        LeaveStretch();
        avail = ring.BufferedBytes();
    }
    if (direct) {
        int32_t need = total - avail;
        if (need > 0) {
            need = std::min(need, kFillBytes) & ~3;
            // Frames replayed from the history come before the list's own.
            const int32_t replayed =
                static_cast<int32_t>(std::min<int64_t>(history.Replaying(), need / 4)) * 4;
            listEndAt = -1;
            Pull(block, need / 4);
            // The song ends here: a stop after it keeps the recording to it.
            if (listEndAt >= 0)
                side.MarkListEnd(int64_t{tap.Pending()} + avail + replayed + listEndAt);
            ring.Write(block, need);
            history.Wrote(need / 4, 1.0);
        }
        return;
    }
    if (!stretching) {
        // The stretcher starts afresh from the sound as it plays now.
        st->Clear();
        stretching = true;
    }
    stretchPitch = pi / 4096.0;
    stretchTempo = sp / 4096.0;
    // After a rewrite the whole buffer is due at once: the device must not
    // run dry while the stretcher takes up its first blocks.
    for (int i = 0; i < kMaxStretchRounds && (total - avail) / 4 > 0; ++i) {
        // What does not fit into the ring stays queued in the stretcher.
        int maxFrames = std::max(0, (ring.FreeBytes() - 4) / 4);
        int inFrames = 0;
        if (st->Queued() < (total - avail) / 4) {
            Pull(block, kStretchFrames);
            inFrames = kStretchFrames;
        }
        int n = st->Process(block, stretchPitch, stretchTempo, inFrames, maxFrames, rate.load());
        ring.Write(block, n * 4);
        history.Wrote(n, stretchTempo);
        avail = ring.BufferedBytes();
    }
}

// Back to the unchanged sound: what the stretcher has ready plays out, its
// last frames fading into the input it had not used yet, which then plays
// unchanged before the list goes on.
void SoundOutput::LeaveStretch() {
    stretching = false;
    TimeStretch* st = OutputTimeStretch();
    if (!st) return;
    const int32_t room = std::max(0, ring.FreeBytes() - 4) / 4;
    int wetFrames = 0;
    const int maxWet = std::min<int32_t>(kFillBytes / 4, room / 2);
    const int dryFrames = st->Leave(wet.get(), maxWet, &wetFrames, dry.get(),
                                    std::min<int32_t>(kLeaveDryFrames, room - maxWet));
    const int fade = std::min({rampFrames, wetFrames, dryFrames});
    int16_t* w = wet.get();
    const int16_t* d = dry.get();
    for (int i = 0; i < fade; ++i) {
        const int64_t g = i + 1;
        for (int c = 0; c < 2; ++c) {
            int16_t& v = w[(wetFrames - fade + i) * 2 + c];
            v = static_cast<int16_t>((v * (fade + 1 - g) + d[i * 2 + c] * g) / (fade + 1));
        }
    }
    if (wetFrames > 0) ring.Write(w, wetFrames * 4);
    history.Wrote(wetFrames, stretchTempo);
    const int rest = dryFrames - fade;
    if (rest > 0) ring.Write(dry.get() + fade * 2, rest * 4);
    history.Wrote(rest, 1.0);
}

// Sound out of silence (a station starting after its buffering, a song
// after the end of the list) that jumps straight to a loud sample fades in
// from that sample; sound that rises from silence at its own pace (a song's
// own start) is left as it is, unless `always` (the first sound after a
// change of rate, whose device started on silence).
void SoundOutput::FadeInOnset(const Region& r, bool always) {
    const int frames = r.Frames();
    int first = 0;
    while (first < frames && Quiet(r.Frame(first))) ++first;
    if (first >= frames) return;
    // A step is more than twice the sound's own steps right after it.
    int jump = 0, slope = 0;
    for (int c = 0; c < 2; ++c) {
        jump = std::max(jump, std::abs(r.Frame(first)[c]));
        for (int k = first + 1; k < std::min(frames, first + 3); ++k)
            slope = std::max(slope, std::abs(r.Frame(k)[c] - r.Frame(k - 1)[c]));
    }
    if (!always && (jump <= kOnsetStep || jump <= 2 * slope)) return;
    rampOldFrames = 0;
    rampPos = 0;
    ApplyRamp(r, first);
}

void SoundOutput::ApplyRamp(const Region& r, int from) {
    const int frames = r.Frames();
    const int in = rampFrames;
    const int old = rampOldFrames;
    int i = from;
    for (; i < frames && rampPos < in; ++i, ++rampPos) {
        int16_t* f = r.Frame(i);
        const int64_t gIn = rampPos + 1;
        for (int c = 0; c < 2; ++c) {
            // 64-bit throughout: at 48 kHz and above a full-scale sample
            // times both ramp lengths passes 32 bits.
            int64_t v = f[c] * gIn * (old + 1);
            if (rampPos < old) v += int64_t{rampOld[rampPos * 2 + c]} * (old - rampPos) * (in + 1);
            f[c] = Saturate16(v / ((in + 1) * int64_t{old + 1}));
        }
    }
    if (rampPos >= in) rampPos = -1;
}

// --- fill ---------------------------------------------------------------------------------

// A short answer of the list is silence; the play state is the list's to set.
void SoundOutput::RenderFromList(int16_t* block, int frames) {
    int bytes = frames * 4;
    if (GetPlayState() == PlayState::kStopped) {
        memset(block, 0, static_cast<size_t>(bytes));
        return;
    }
    int got = List().Render(block, bytes);
    if (got < bytes) {
        got = got < 0 ? 0 : got & ~3;
        memset(reinterpret_cast<uint8_t*>(block) + got, 0, static_cast<size_t>(bytes - got));
        if (!listShort && listEndAt < 0) listEndAt = listDone + got;
    }
    listShort = got < bytes;
    listDone += bytes;
}

void SoundOutput::Fill(int16_t* buffer, int bytes) {
    bytes &= ~3;
    const int frames = bytes / 4;
    if (frames <= 0) return;
    listDone = 0;
    listEndAt = -1;
    // MAIN-A around the play list: its inserts ask for the frames they need.
    if (!buses.IsActive(kDspBusMainA))
        RenderFromList(buffer, frames);
    else
        buses.Bus(kDspBusMainA).ProcessSource(buffer, frames, [this](int16_t* block, int n) {
            RenderFromList(block, n);
        });

    int peaks[2] = {0, 0};
    if (side.IsCapturing()) {
        int16_t* cap = capture.get();
        int got =
            cap && frames <= kFillBytes / 4 ? side.ReadCaptureInput(cap, frames, rate.load()) : 0;
        if (got > 0) {
            got = std::min(got, frames);
            if (buses.IsActive(kDspBusLineIn)) RunDspBus(kDspBusLineIn, cap, got);
            const int64_t gain = GetInputGain();
            for (int i = got * 2 - 1; i >= 0; --i) {
                int64_t g = (cap[i] * gain) >> 12;
                int& peak = peaks[i & 1];
                if (g > peak) peak = static_cast<int>(std::min<int64_t>(g, 0x7fffffff));
                buffer[i] = Saturate16(buffer[i] + g);
            }
        }
    }
    side.SetInputPeaks(peaks[0], peaks[1]);
    if (buses.IsActive(kDspBusFinal)) RunDspBus(kDspBusFinal, buffer, frames);
}

SoundOutput& TheSoundOutput() {
    // Never destroyed: the display reads the ring to the end, and a sound
    // thread left running at exit is ended by the exit guard instead.
    static SoundOutput* s_output = new SoundOutput;
    return *s_output;
}

// --- the functions over the output --------------------------------------------------------

int GetOutputRate() { return TheSoundOutput().rate.load(); }

void SetOutputRate(int rate, int /*bits*/, int /*channels*/) { TheSoundOutput().ChangeRate(rate); }
// The lists and their loaders reach the rate through their link, below the output.
const OutputRateRegistration s_rateForLists(GetOutputRate, SetOutputRate);

bool InitializeSound(const SoundStartOptions& options) {
    InstallOutputExitGuard();
    return TheSoundOutput().Start(options);
}
void ShutdownSound() { TheSoundOutput().Shutdown(); }
bool IsSoundRunning() { return TheSoundOutput().threadRunning.load(); }
void SetSoundThreadHighest(bool highest) {
    SoundOutput& o = TheSoundOutput();
    o.priority.Want(highest);
    WakeOutput();
}
SoundPriority GetSoundThreadPriority() { return TheSoundOutput().priority.Got(); }
AudioOutputDevice* GetAudioOutputDevice() { return TheSoundOutput().devicePtr.load(); }
void SoundOutputPass() { TheSoundOutput().Pass(); }
void FillOutputBlock(int16_t* buffer, int bytes) { TheSoundOutput().Fill(buffer, bytes); }
void ApplyVolume(int16_t* buffer, int bytes) { TheSoundOutput().ApplyVolume(buffer, bytes); }

void ScaleSamples(int16_t* buffer, int bytes, int64_t gain) {
    for (int i = 0; i < bytes / 2; ++i) buffer[i] = output_fill::Scale(buffer[i], gain);
}

int GetOutputBits() { return 16; }
int GetOutputChannels() { return 2; }

const uint8_t* GetOutputRingData() {
    return TheSoundOutput().ringData.load(std::memory_order_acquire);
}
int GetOutputRingReadPos() { return TheSoundOutput().ring.readPos.load(std::memory_order_acquire); }
int GetOutputRingSize() {
    const SoundOutput& o = TheSoundOutput();
    return o.ringData.load(std::memory_order_acquire) ? o.ring.size : 0;
}

SoundOutput& OutputWithBuffersForTest() {
    SoundOutput& o = TheSoundOutput();
    std::lock_guard<std::mutex> g(o.controlLock);
    o.MakeBuffers();
    return o;
}
uint8_t* OutputRingDataForTest() { return OutputWithBuffersForTest().ring.buffer; }
void SetOutputRingReadPosForTest(int bytes) {
    OutputWithBuffersForTest().ring.readPos.store(bytes, std::memory_order_release);
}

// --- the side paths -----------------------------------------------------------------------

bool StartCapture() {
    SoundOutput& o = TheSoundOutput();
    return o.side.StartCapture(o.rate.load());
}
void StopCapture() { TheSoundOutput().side.StopCapture(); }
bool IsCapturing() { return TheSoundOutput().side.IsCapturing(); }
int ReadCaptureInput(int16_t* dst, int frames) {
    SoundOutput& o = TheSoundOutput();
    return o.side.ReadCaptureInput(dst, frames, o.rate.load());
}
void SetInputPeaks(int left, int right) { TheSoundOutput().side.SetInputPeaks(left, right); }
void GetInputPeaks(int peaks[2]) { TheSoundOutput().side.GetInputPeaks(peaks); }
bool StartRecording() {
    SoundOutput& o = TheSoundOutput();
    return o.side.StartRecording(o.rate.load());
}
void StopRecording() { TheSoundOutput().side.StopRecording(); }
bool IsRecording() { return TheSoundOutput().side.IsRecording(); }
std::string RecordingPath() { return TheSoundOutput().side.RecordingPath(); }
void FeedRecorderAndCaster(const void* region, int bytes) {
    SoundOutput& o = TheSoundOutput();
    o.side.FeedRegion(region, bytes, o.rate.load());
}
void SetRecordedBytesForTest(uint64_t bytes) {
    TheSoundOutput().side.SetRecordedBytesForTest(bytes);
}
bool WaitRecordingWrittenForTest(int ms) { return TheSoundOutput().side.WaitWrittenForTest(ms); }
void InstallCasterFeed(CasterFeed feed) { TheSoundOutput().side.InstallCasterFeed(feed); }

}  // namespace vorn
