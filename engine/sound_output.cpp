// SPDX-License-Identifier: MIT
// The sound thread, the fill routine and the engine state.
//
// Locks: s_controlLock serialises start, shutdown and rate restarts (never
// taken by the sound thread). The sound thread itself takes no lock: it
// reads the state atomics once per pass, renders the play list (which only
// tries its own locks) and the DSP buses (which only try theirs).
#include "engine/sound_output.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/app_state.h"
#include "engine/io/debug_log.h"
#include "engine/io/ring_buffer.h"
#include "engine/output_dsp.h"
#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/time_stretch.h"
#include "platform/lazy_library.h"
#include "platform/program_host.h"
#include "platform/saturate.h"
#include "platform/sync.h"

namespace vorn {

namespace {

constexpr int kUnity = 4096;
constexpr int kMinSpeed = 128;
constexpr int kMaxSpeed = 0x8000;
constexpr int kStretchFrames = 2048;
// The largest device buffer: the fill buffer and the output ring hold it.
constexpr int32_t kMaxBufferBytes = OutputBufferBytes(kMaxOutputRate);
constexpr int32_t kFillBytes = kMaxBufferBytes;
constexpr int32_t kRingBytes = 2 * kMaxBufferBytes;

std::atomic<int> s_latency{250};
std::atomic<int> s_speed{kUnity};
std::atomic<int> s_pitch{kUnity};
std::atomic<int> s_volume{256};
std::atomic<int> s_inputGain{kUnity};
std::atomic<PlayState> s_playState{PlayState::kPlaying};
std::atomic<bool> s_mute{false};
std::atomic<bool> s_seekRestart{false};
std::atomic<bool> s_stopRecordingAtStop{false};
std::atomic<SoundList*> s_list{nullptr};

std::mutex s_controlLock;
std::unique_ptr<AudioOutputDevice> s_device;
std::atomic<AudioOutputDevice*> s_devicePtr{nullptr};
AudioOutputOptions s_options;
std::thread s_thread;
std::atomic<bool> s_threadRunning{false};
std::atomic<bool> s_endRequest{false};
std::atomic<int> s_queuedRate{0};
Event s_wake;
int s_outputRate = 44100;
bool s_started = false;

// Sound-thread data, sized once.
int32_t s_lastWrite = 0;
int32_t s_prevPlay = 0;
bool s_primed = false;
// Bytes the device still has to play before a queued restart: the old song
// plays to its last sample before the device reopens at the new rate.
int32_t s_drainLeft = 0;
std::unique_ptr<int16_t[]> s_fill;
std::unique_ptr<int16_t[]> s_mute1, s_mute2;
std::unique_ptr<int16_t[]> s_capture;

thread_local bool t_inPass = false;

RingBuffer& OutputRing() {
    // Allocated once and never freed: the display reads it without a lock.
    static RingBuffer* s_ring = [] {
        auto* ring = new RingBuffer;
        ring->Allocate(kRingBytes, true);
        return ring;
    }();
    return *s_ring;
}

void AllocateScratch() {
    if (s_fill) return;
    s_fill.reset(new int16_t[kFillBytes / 2]());
    s_mute1.reset(new int16_t[kMaxBufferBytes / 2]());
    s_mute2.reset(new int16_t[kMaxBufferBytes / 2]());
    s_capture.reset(new int16_t[kFillBytes / 2]());
}

// --- time-stretch -------------------------------------------------------------

// Made when the output starts (loading the module takes milliseconds that
// neither the sound thread nor the first change of speed may wait). Null
// when the module does not load: the sound then plays unchanged.
std::atomic<TimeStretch*> s_stretch{nullptr};

void LoadTimeStretch() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        std::string why;
        auto create = reinterpret_cast<CreateTimeStretchFn>(
            ProgramModuleEntry(kTimeStretchModule, kTimeStretchEntry, &why));
        TimeStretch* stretch = create ? create(kStretchFrames, kFillBytes / 4) : nullptr;
        if (!stretch) {
            std::string line = "speed and pitch: " + (why.empty() ? "out of memory" : why) +
                               "; the sound plays unchanged\n";
            GlobalLog().Write(line);
            fputs(line.c_str(), stderr);
        }
        s_stretch = stretch;
    });
}

// Called before a new speed or pitch is stored: leaving 1, the stretch
// starts afresh from the sound as it plays now.
void NeedTimeStretch(int speed, int pitch) {
    if (speed == kUnity && pitch == kUnity) return;
    LoadTimeStretch();
    TimeStretch* stretch = s_stretch.load();
    if (stretch && s_speed.load() == kUnity && s_pitch.load() == kUnity) stretch->Clear();
}

// --- device ---------------------------------------------------------------------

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

// The latency a device creation sets, copied into the settings record (main
// thread only: other threads read the record without a lock).
void RecordLatencySetting() { Settings().soundBufferMs = 250; }

// Creates the device at `rate`; an SDL device that cannot open gives way to
// the null device paced by the real clock. The sound thread calls it too, so
// it writes nothing that other threads read without a lock: the settings
// record gets the latency from RecordLatencySetting on the main thread.
bool CreateOutputDevice(int rate) {
    s_latency = 250;
    if (!s_device) s_device = CreateAudioOutputDevice(s_options);
    if (!s_device->Create(rate)) {
        std::string why = s_device->LastError();
        if (s_options.backend != AudioBackend::Sdl) {
            GlobalLog().Write("audio output: " + why + "\n");
            return false;
        }
        fprintf(stderr, "vorn: no audio device (%s); playing without sound\n", why.c_str());
        GlobalLog().Write("audio output: " + why + "; null device\n");
        s_options.backend = AudioBackend::Null;
        s_options.clock = AudioClock::RealTime;
        s_device = CreateAudioOutputDevice(s_options);
        if (!s_device->Create(rate)) return false;
    }
    s_devicePtr = s_device.get();
    s_lastWrite = 0;
    s_prevPlay = 0;
    s_primed = false;
    s_drainLeft = 0;
    RingBuffer& ring = OutputRing();
    ring.Clear();
    if (ring.buffer) memset(ring.buffer, 0, static_cast<size_t>(ring.size));
    if (ring.spare) memset(ring.spare, 0, static_cast<size_t>(ring.size));
    if (TimeStretch* stretch = s_stretch.load()) stretch->Clear();
    OutputConfigureDsp(rate);
    return true;
}

void ReleaseOutputDevice() {
    if (s_device) {
        s_device->Stop();
        s_device->Release();
    }
}

void SleepPass(int ms) { s_wake.Wait(ms); }

// --- priority -------------------------------------------------------------------

constexpr int kAboveNormalNice = -5;
constexpr int kHighestNice = -15;
constexpr int kHighestRealTime = 10;  // SCHED_RR, low among real-time threads
std::atomic<bool> s_wantHighest{false};
std::atomic<SoundPriority> s_priority{SoundPriority::Normal};
std::atomic<bool> s_priorityRefusalLogged{false};

bool SetOwnNice(int nice) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0;
}

// Applies the wanted level to the calling thread (the sound thread): the
// highest is SCHED_RR where the limits allow it, else a lower nice value.
void ApplySoundPriority(bool highest) {
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    SoundPriority got = SoundPriority::Normal;
    if (highest) {
        sched_param rr{};
        rr.sched_priority = kHighestRealTime;
        rlimit limit{};
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<int>(limit.rlim_cur) < rr.sched_priority && geteuid() != 0)
            rr.sched_priority = static_cast<int>(limit.rlim_cur);
        if (rr.sched_priority > 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &rr) == 0)
            got = SoundPriority::Highest;
        else if (SetOwnNice(kHighestNice))
            got = SoundPriority::Highest;
    }
    if (got == SoundPriority::Normal && SetOwnNice(kAboveNormalNice))
        got = SoundPriority::AboveNormal;
    if (got == SoundPriority::Normal) SetOwnNice(0);
    const bool refused = got != (highest ? SoundPriority::Highest : SoundPriority::AboveNormal);
    if (refused && !s_priorityRefusalLogged.exchange(true))
        GlobalLog().Write(std::string("sound thread: ") + (highest ? "highest" : "above-normal") +
                          " priority refused by the system's limits; it runs at " +
                          (got == SoundPriority::AboveNormal ? "above-normal" : "normal") +
                          " priority\n");
    s_priority = got;
}

void SoundThread() {
    RunningThreadCount()++;
    bool highest = s_wantHighest.load();
    ApplySoundPriority(highest);
    if (AudioOutputDevice* dev = s_devicePtr.load()) dev->Play();
    SleepPass(10);
    while (!QuitRequested().load() && !s_endRequest.load()) {
        if (s_wantHighest.load() != highest) {
            highest = !highest;
            ApplySoundPriority(highest);
        }
        SoundOutputPass();
        int ms = 50;
        if (DisplayState().load() == DisplayMode::kShown) ms = OutputSoundList().IsBusy() ? 10 : 3;
        SleepPass(ms);
    }
    RunningThreadCount()--;
    StopRecording();
    s_priority = SoundPriority::Normal;
    s_threadRunning = false;
}

bool StartSoundThread() {
    GlobalLog().Write("sound thread start\n");
    s_endRequest = false;
    try {
        s_threadRunning = true;
        s_thread = std::thread(SoundThread);
    } catch (...) {
        s_threadRunning = false;
        return false;
    }
    return true;
}

void EndSoundThread() {
    if (!s_thread.joinable()) return;
    s_endRequest = true;
    s_wake.Set();
    s_thread.join();
    s_endRequest = false;
}

// The restart handler of SetOutputRate. Off the sound thread: end the
// thread, rebuild the device at the new rate, start a new thread. On the
// sound thread: queue it for the end of the pass.
int RestartAtRate(int rate, int, int) {
    if (rate < kMinOutputRate || rate > kMaxOutputRate) {
        GlobalLog().Write("output rate refused\n");
        return GetOutputRate();
    }
    if (t_inPass) {
        s_queuedRate = rate;
        return GetOutputRate();
    }
    std::lock_guard<std::mutex> g(s_controlLock);
    if (!s_started) return rate;
    bool threaded = s_thread.joinable();
    EndSoundThread();
    PauseOutput();
    ReleaseOutputDevice();
    s_outputRate = rate;
    GlobalLog().Write("sound initialize\n");
    RecordLatencySetting();
    CreateOutputDevice(rate);
    if (threaded) StartSoundThread();
    if (s_playState.load() != PlayState::kPaused) OutputSoundList().Control(kResume, 0, 0);
    return rate;
}

// A restart asked for during a pass, done in place by the sound thread.
void RestartQueued() {
    int rate = s_queuedRate.exchange(0);
    if (rate == 0 || rate == s_outputRate) return;
    AudioOutputDevice* dev = s_devicePtr.load();
    if (dev) dev->Stop();
    ReleaseOutputDevice();
    s_outputRate = rate;
    CreateOutputDevice(rate);
    StopRecording();
    InstallOutputRateHandler(RestartAtRate, rate);
    if (s_playState.load() != PlayState::kPaused && s_devicePtr.load()) s_devicePtr.load()->Play();
}

void RenderFromList(int16_t* block, int frames) {
    int bytes = frames * 4;
    if (s_playState.load() == PlayState::kStopped) {
        memset(block, 0, static_cast<size_t>(bytes));
        return;
    }
    int got = OutputSoundList().Render(block, bytes);
    if (got < bytes) {
        got = got < 0 ? 0 : got & ~3;
        memset(reinterpret_cast<uint8_t*>(block) + got, 0, static_cast<size_t>(bytes - got));
        SetPlayState(PlayState::kStopped);
    }
}

}  // namespace

// --- start and stop ---------------------------------------------------------------

bool InitializeSound(const SoundStartOptions& options) {
    std::lock_guard<std::mutex> g(s_controlLock);
    if (s_started) return true;
    GlobalLog().Write("sound initialize\n");
    s_options = options.fromEnvironment ? OptionsFromEnvironment(options.device) : options.device;
    AllocateScratch();
    OutputRing();
    s_outputRate = GetOutputRate();
    RecordLatencySetting();
    if (!CreateOutputDevice(s_outputRate)) {
        s_device.reset();
        s_devicePtr = nullptr;
        return false;
    }
    s_started = true;
    LoadTimeStretch();
    InstallOutputRateHandler(RestartAtRate, s_outputRate);
    if (options.startThread && !StartSoundThread()) {
        InstallOutputRateHandler(nullptr, s_outputRate);
        ReleaseOutputDevice();
        s_device.reset();
        s_devicePtr = nullptr;
        s_started = false;
        return false;
    }
    if (!options.startThread && s_devicePtr.load()) s_devicePtr.load()->Play();
    return true;
}

void ShutdownSound() {
    std::lock_guard<std::mutex> g(s_controlLock);
    if (!s_started) return;
    EndSoundThread();
    StopRecording();
    InstallOutputRateHandler(nullptr, s_outputRate);
    s_devicePtr = nullptr;
    ReleaseOutputDevice();
    s_device.reset();
    s_started = false;
    s_queuedRate = 0;
}

bool IsSoundRunning() { return s_threadRunning.load(); }

void SetSoundThreadHighest(bool highest) {
    s_wantHighest = highest;
    s_wake.Set();
}

SoundPriority GetSoundThreadPriority() { return s_priority.load(); }

AudioOutputDevice* GetAudioOutputDevice() { return s_devicePtr.load(); }

void SetOutputSoundList(SoundList* list) { s_list = list; }

SoundList& OutputSoundList() {
    SoundList* list = s_list.load();
    return list ? *list : CurrentSoundList();
}

// --- the pass ---------------------------------------------------------------------

namespace {

// One pass over the device. While a restart is queued, the device gets
// silence behind what it still has to play, and the play list waits.
void FillPass(AudioOutputDevice* dev) {
    t_inPass = true;
    const bool draining = s_queuedRate.load() != 0;
    const bool muted = s_mute.load();
    const bool seek = s_seekRestart.load();
    const int32_t size = dev->BufferBytes();
    int32_t play = 0, write = 0;
    dev->GetCursors(&play, &write);
    const int32_t prevPlay = s_prevPlay;
    s_prevPlay = play;
    if (draining && s_primed) s_drainLeft -= (play - prevPlay + size) % size;

    int32_t start, length;
    bool skip = false;
    if (seek) {
        start = write % size;
        length = std::min(static_cast<int32_t>(s_outputRate * 0.1) * 4, size);
    } else {
        // A new device is filled from its write cursor: what it played while
        // it started is not waited for again a whole buffer later.
        start = s_primed ? s_lastWrite : write % size;
        length = s_primed ? play - s_lastWrite : size - (write - play + size) % size;
        if (play >= size) skip = true;
        // Cursors here move in blocks: a play cursor that has not moved since
        // the last pass means nothing was played, not a whole buffer.
        if (length == 0 && s_primed && play == prevPlay)
            skip = true;
        else if (length <= 0)
            length += size;
        if (!skip && DisplayState().load() == DisplayMode::kShown) {
            int64_t reserve = static_cast<int64_t>(750 - s_latency.load()) * size / 750;
            if (length <= reserve)
                skip = true;
            else
                length -= static_cast<int32_t>(reserve);
        }
    }
    if (!skip) {
        s_primed = true;
        void *p1 = nullptr, *p2 = nullptr;
        int32_t n1 = 0, n2 = 0;
        dev->Lock(start, length, &p1, &n1, &p2, &n2);
        if (muted) {
            // Silence to the device; the recorder and caster still get the audio.
            if (p1) memset(p1, 0, static_cast<size_t>(n1));
            if (p2) memset(p2, 0, static_cast<size_t>(n2));
            dev->Unlock(p1, n1, p2, n2);
            p1 = s_mute1.get();
            p2 = s_mute2.get();
            memset(p1, 0, static_cast<size_t>(n1));
            memset(p2, 0, static_cast<size_t>(n2));
        }
        s_lastWrite = (start + length) % size;
        RingBuffer& ring = OutputRing();
        const int32_t total = n1 + n2;
        int32_t avail = ring.BufferedBytes();
        const int speed = s_speed.load(), pitch = s_pitch.load();
        int16_t* fill = s_fill.get();
        TimeStretch* stretch = s_stretch.load();
        if (draining) {
            int32_t need = std::min(total - avail, kFillBytes) & ~3;
            if (need > 0) {
                memset(fill, 0, static_cast<size_t>(need));
                ring.Write(fill, need);
            }
        } else if ((speed == kUnity && pitch == kUnity) || !stretch) {
            int32_t need = total - avail;
            if (need > 0) {
                need = std::min(need, kFillBytes) & ~3;
                FillOutputBlock(fill, need);
                ApplyVolume(fill, need);
                ring.Write(fill, need);
            }
        } else {
            for (int i = 0; i < 4 && (total - avail) / 4 > 0; ++i) {
                // What does not fit into the ring stays queued in the stretcher.
                int maxFrames = std::max(0, (ring.FreeBytes() - 4) / 4);
                int inFrames = 0;
                if (stretch->Queued() < (total - avail) / 4) {
                    FillOutputBlock(fill, kStretchFrames * 4);
                    inFrames = kStretchFrames;
                }
                int n = TimeStretchBlock(fill, pitch / 4096.0, speed / 4096.0, inFrames, maxFrames);
                ApplyVolume(fill, n * 4);
                ring.Write(fill, n * 4);
                avail = ring.BufferedBytes();
            }
        }
        // All or nothing: a part the ring cannot fill keeps what it held,
        // and only parts really written go to the recorder and caster.
        if (n1 > 0 && ring.Read(p1, n1)) FeedRecorderAndCaster(p1, n1);
        if (n2 > 0 && ring.Read(p2, n2)) FeedRecorderAndCaster(p2, n2);
        if (!muted) dev->Unlock(p1, n1, p2, n2);
        if (seek) {
            dev->Play();
            s_seekRestart = false;
        }
    }
    t_inPass = false;
    if (!draining && s_queuedRate.load() != 0) {
        // Asked during this pass: what lies between the play cursor and the
        // last write is the old song's end (a full buffer when they meet).
        const int32_t ahead = (s_lastWrite - play + size) % size;
        s_drainLeft = ahead > 0 ? ahead : size;
    }
}

}  // namespace

void SoundOutputPass() {
    AudioOutputDevice* dev = s_devicePtr.load();
    if (!dev || !dev->IsCreated() || s_playState.load() == PlayState::kPaused) return;
    FillPass(dev);
    if (s_queuedRate.load() == 0 || (s_drainLeft > 0 && dev->IsPlaying())) return;
    RestartQueued();
    // The new device is filled at once, before its clock runs on silence.
    dev = s_devicePtr.load();
    if (dev && dev->IsCreated()) FillPass(dev);
}

// --- fill -------------------------------------------------------------------------

void FillOutputBlock(int16_t* buffer, int bytes) {
    bytes &= ~3;
    const int frames = bytes / 4;
    if (frames <= 0) return;
    if (!OutputMainAActive())
        RenderFromList(buffer, frames);
    else
        OutputMainA(buffer, frames, RenderFromList);

    int peaks[2] = {0, 0};
    if (IsCapturing()) {
        int16_t* cap = s_capture.get();
        int got = cap && frames <= kFillBytes / 4 ? ReadCaptureInput(cap, frames) : 0;
        if (got > 0) {
            got = std::min(got, frames);
            if (OutputLineInActive()) OutputLineIn(cap, got);
            const int64_t gain = s_inputGain.load();
            for (int i = got * 2 - 1; i >= 0; --i) {
                int64_t g = (cap[i] * gain) >> 12;
                int& peak = peaks[i & 1];
                if (g > peak) peak = static_cast<int>(std::min<int64_t>(g, 0x7fffffff));
                buffer[i] = Saturate16(buffer[i] + g);
            }
        }
    }
    SetInputPeaks(peaks[0], peaks[1]);
    if (OutputFinalActive()) OutputFinal(buffer, frames);
}

void ScaleSamples(int16_t* buffer, int bytes, int64_t gain) {
    for (int i = 0; i < bytes / 2; ++i) {
        int64_t v = buffer[i] * gain;
        buffer[i] = v >= 0x2000000   ? 32767
                    : v < -0x2000000 ? -32768
                                     : static_cast<int16_t>(v >> 10);
    }
}

void ApplyVolume(int16_t* buffer, int bytes) {
    int64_t gain = static_cast<int64_t>(s_volume.load()) * 4;
    if (gain != 1024) ScaleSamples(buffer, bytes, gain);
}

int TimeStretchBlock(int16_t* buffer, double pitchFactor, double tempoFactor, int frames,
                     int maxFrames) {
    TimeStretch* stretch = s_stretch.load();
    if (!stretch) return std::min(frames, maxFrames);
    return stretch->Process(buffer, pitchFactor, tempoFactor, frames, maxFrames, s_outputRate);
}

// --- state ------------------------------------------------------------------------

int GetOutputBits() { return 16; }
int GetOutputChannels() { return 2; }
void SetOutputLatency(int ms) { s_latency = ms; }
int GetOutputLatency() {
    VORN_CALL_PROGRAM(kGetOutputLatency, GetOutputLatency);
    return s_latency.load();
}
VORN_SHARE(kGetOutputLatency, GetOutputLatency);
int GetSpeed() { return s_speed.load(); }
int GetPitch() { return s_pitch.load(); }
void SetSpeed(int v) {
    v = std::clamp(v, kMinSpeed, kMaxSpeed);
    NeedTimeStretch(v, s_pitch.load());
    s_speed = v;
}
void TrySetSpeed(int v) {
    if (v >= kMinSpeed && v <= kMaxSpeed) SetSpeed(v);
}
void SetPitch(int v) {
    v = std::clamp(v, kMinSpeed, kMaxSpeed);
    NeedTimeStretch(s_speed.load(), v);
    s_pitch = v;
}
void TrySetPitch(int v) {
    if (v >= kMinSpeed && v < 0x4000) SetPitch(v);
}
int GetVolume() { return s_volume.load(); }
void SetVolume(int v) { s_volume = std::clamp(v, 0, 0xFFFF); }
int GetInputGain() { return s_inputGain.load(); }
void SetInputGain(int v) { s_inputGain = v; }
void SetMute(int v) {
    if (v == -1)
        s_mute = !s_mute.load();
    else
        s_mute = v != 0;
}
bool IsMuted() { return s_mute.load(); }

PlayState GetPlayState() { return s_playState.load(); }

bool SetPlayState(PlayState s) {
    VORN_CALL_PROGRAM(kSetPlayState, SetPlayState, s);
    const PlayState old = s_playState.load();
    PlayState state = s;
    if (s == PlayState::kPaused)
        state = old != PlayState::kPaused ? PlayState::kPaused : PlayState::kPlaying;
    else if (s == PlayState::kStopped)
        state = old != PlayState::kStopped ? PlayState::kStopped : PlayState::kPlaying;
    s_playState = state;
    if (state != old) {
        if (state == PlayState::kPaused)
            PauseOutput();
        else if (state == PlayState::kPlaying)
            ResumeOutput();
        s_stopRecordingAtStop = state == PlayState::kStopped;
    }
    return true;
}
VORN_SHARE(kSetPlayState, SetPlayState);

bool StopRecordingAtStop() { return s_stopRecordingAtStop.load(); }

void PauseOutput() {
    OutputSoundList().Control(kPause, 0, 0);
    if (AudioOutputDevice* dev = s_devicePtr.load()) dev->Stop();
}

void ResumeOutput() {
    OutputSoundList().Control(kResume, 0, 0);
    if (AudioOutputDevice* dev = s_devicePtr.load()) dev->Play();
}

void RestartOutputAfterSeek(int flag) {
    s_seekRestart = flag != 0;
    OutputSoundList().Control(kResume, 0, 0);
}

const uint8_t* GetOutputRingData() { return OutputRing().buffer; }
int GetOutputRingReadPos() { return OutputRing().readPos.load(std::memory_order_acquire); }
int GetOutputRingSize() { return OutputRing().size; }
uint8_t* OutputRingDataForTest() { return OutputRing().buffer; }
void SetOutputRingReadPosForTest(int bytes) {
    OutputRing().readPos.store(bytes, std::memory_order_release);
}

void InstallSoundSettingsOwners() {
    SettingsOwners& o = SettingsOwnerHooks();
    o.applyVolume = [](int v) { SetVolume(v); };
    o.applyPlayMode = [](int order, int repeat) {
        CurrentSoundList().SetPlayOrder(order);
        CurrentSoundList().SetRepeatMode(repeat);
    };
    o.applyCrossFade = [](int ms) { CurrentSoundList().SetFadeTime(ms); };
    o.applyLyricsFolder = [](const std::string& folder) {
        CurrentSoundList().GetLyrics().SetFolder(folder);
    };
}

void PatchSoundSettings(SettingsRecord& record) {
    record.volume = GetVolume();
    record.playOrder = CurrentSoundList().GetPlayOrder();
    record.repeatMode = CurrentSoundList().GetRepeatMode();
    record.crossFadeMs = CurrentSoundList().GetFadeTime();
}

// --- process-wide values of the shell -----------------------------------------------

std::atomic<DisplayMode>& DisplayState() {
    VORN_CALL_PROGRAM(kDisplayMode, DisplayState);
    static std::atomic<DisplayMode> s_value{DisplayMode::kDesktop};
    return s_value;
}
VORN_SHARE(kDisplayMode, DisplayState);

std::atomic<bool>& QuitRequested() {
    static std::atomic<bool> s_value{false};
    return s_value;
}

std::atomic<int>& RunningThreadCount() {
    static std::atomic<int> s_value{0};
    return s_value;
}

}  // namespace vorn
