// SPDX-License-Identifier: MIT
// The state the output plays by, and the play state's one writer.
#include "engine/output_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/io/debug_log.h"
#include "engine/sound_list.h"
#include "engine/time_stretch.h"
#include "platform/audio_output.h"
#include "platform/lazy_library.h"
#include "platform/sync.h"

namespace vorn {

namespace {

// The most the stretcher gives at once: the output's fill block, the
// largest device buffer.
constexpr int kStretchOutFrames = OutputBufferBytes(kMaxOutputRate) / 4;

// The sound buffer setting: within a few passes and the device buffer
// (750 ms); unset: the default.
constexpr int kDefaultLatencyMs = 250;
constexpr int kMinLatencyMs = 50;
constexpr int kMaxLatencyMs = 750;

// Above kUnheardBits of the unheard word, the seek serial.
constexpr int kUnheardBits = 40;
constexpr uint64_t kUnheardMask = (uint64_t{1} << kUnheardBits) - 1;

}  // namespace

class OutputState {
public:
    void Ask(unsigned what) {
        asks.fetch_or(what);
        wake.Set();
    }
    SoundList& List() const {
        SoundList* l = list.load();
        return l ? *l : CurrentSoundList();
    }
    // playStateLock orders the user's requests and the list's own stop and
    // resume (stoppedByList: stopped because a song ended in
    // stop-after-song); the list is told after the lock is let go.
    void RequestState(PlayState s);
    void ListStopped(const SoundList* l);
    void ListResumes(const SoundList* l);
    void CarryState(PlayState old, PlayState state);
    void Pause() {
        List().Control(kPause, 0, 0);
        Ask(kAskPause);
    }
    void Resume() {
        List().Control(kResume, 0, 0);
        Ask(kAskResume);
    }
    void Sought();
    void LoadStretch();

    std::atomic<int> latency{kDefaultLatencyMs};
    std::atomic<int> speed{kUnitySpeed};
    std::atomic<int> pitch{kUnitySpeed};
    std::atomic<int> volume{256};
    std::atomic<int> inputGain{kUnitySpeed};
    std::atomic<PlayState> playState{PlayState::kPlaying};
    std::atomic<bool> mute{false};
    std::atomic<bool> stopRecording{false};
    // The list stopped after a song: the recording ends with what was written.
    std::atomic<bool> stopRecordingAfterWritten{false};
    std::mutex playStateLock;
    bool stoppedByList = false;  // playStateLock
    std::atomic<SoundList*> list{nullptr};
    std::atomic<unsigned> asks{0};
    Event wake;
    std::atomic<uint64_t> unheard{0};
    std::atomic<TimeStretch*> stretch{nullptr};
    std::once_flag stretchOnce;
};

OutputState& TheOutputState() {
    // Never destroyed: a sound thread left running at exit still reads it.
    static OutputState* s_state = new OutputState;
    return *s_state;
}

void OutputState::RequestState(PlayState s) {
    PlayState old, state;
    {
        std::lock_guard<std::mutex> g(playStateLock);
        stoppedByList = false;
        old = playState.load();
        state = s;
        if (s == PlayState::kPaused)
            state = old != PlayState::kPaused ? PlayState::kPaused : PlayState::kPlaying;
        else if (s == PlayState::kStopped)
            state = old != PlayState::kStopped ? PlayState::kStopped : PlayState::kPlaying;
        playState = state;
        if (state != old) {
            stopRecording = state == PlayState::kStopped;
            stopRecordingAfterWritten = false;
        }
    }
    CarryState(old, state);
}

// A song ends only while the output renders, so the state is not the user's
// pause. The song's end is part of the song: what was written plays out (the
// list gave silence after the song's last frame), nothing fades or is
// dropped, and the output renders silence from here on.
void OutputState::ListStopped(const SoundList* l) {
    std::lock_guard<std::mutex> g(playStateLock);
    const PlayState old = playState.load();
    if (l != &List() || old == PlayState::kPaused) return;
    playState = PlayState::kStopped;
    // The recording ends where the output's sound does, not at the next
    // region it hands on: the song's last regions are still to be heard.
    if (old != PlayState::kStopped) stopRecordingAfterWritten = true;
    stoppedByList = true;
}

void OutputState::ListResumes(const SoundList* l) {
    {
        std::lock_guard<std::mutex> g(playStateLock);
        if (l != &List() || !stoppedByList) return;
        stoppedByList = false;
        if (playState.load() != PlayState::kStopped) return;
        playState = PlayState::kPlaying;
        stopRecording = false;
        stopRecordingAfterWritten = false;
    }
    CarryState(PlayState::kStopped, PlayState::kPlaying);
}

void OutputState::CarryState(PlayState old, PlayState state) {
    if (state == old) return;
    if (state == PlayState::kPaused)
        Pause();
    else if (state == PlayState::kPlaying)
        Resume();
    else
        Ask(kAskStop);
}

void OutputState::Sought() {
    // What was rendered before the seek is not heard: it is dropped.
    uint64_t old = unheard.load();
    while (!unheard.compare_exchange_weak(old, ((old >> kUnheardBits) + 1) << kUnheardBits)) {
    }
    Ask(kAskSeek);
}

void OutputState::LoadStretch() {
    std::call_once(stretchOnce, [this] {
        std::string why;
        auto create = reinterpret_cast<CreateTimeStretchFn>(
            ProgramModuleEntry(kTimeStretchModule, kTimeStretchEntry, &why));
        TimeStretch* made = create ? create(kStretchFrames, kStretchOutFrames) : nullptr;
        if (!made) {
            std::string line = "speed and pitch: " + (why.empty() ? "out of memory" : why) +
                               "; the sound plays unchanged\n";
            GlobalLog().Write(line);
            fputs(line.c_str(), stderr);
        }
        stretch = made;
    });
}

// What the lists ask of their output.
namespace {

class LinkToOutput final : public ListOutput {
public:
    bool Plays(const SoundList* l) const override { return l == &TheOutputState().List(); }
    int UnheardMs() const override {
        return static_cast<int>(TheOutputState().unheard.load() & kUnheardMask);
    }
    void Sought() const override { TheOutputState().Sought(); }
    void Changed(const SoundList* l) const override {
        OutputState& o = TheOutputState();
        if (l == &o.List()) o.Ask(kAskDrop);
    }
    void StoppedAfterSong(const SoundList* l) const override { TheOutputState().ListStopped(l); }
    void ResumesAfterStop(const SoundList* l) const override { TheOutputState().ListResumes(l); }
};

const LinkToOutput s_link;
const ListOutputRegistration s_linkInstalled(&s_link);

}  // namespace

// --- the functions over the state ---------------------------------------------------------

void SetOutputSoundList(SoundList* list) { TheOutputState().list = list; }
SoundList& OutputSoundList() { return TheOutputState().List(); }

void SetOutputLatency(int ms) { TheOutputState().latency = ms; }
int GetOutputLatency() { return TheOutputState().latency.load(); }
int OutputLatencyFromSetting(int ms) {
    return ms <= 0 ? kDefaultLatencyMs : std::clamp(ms, kMinLatencyMs, kMaxLatencyMs);
}

int GetSpeed() { return TheOutputState().speed.load(); }
int GetPitch() { return TheOutputState().pitch.load(); }

void SetSpeed(int v) {
    OutputState& o = TheOutputState();
    v = std::clamp(v, kMinSpeed, kMaxSpeed);
    if (v != kUnitySpeed) o.LoadStretch();
    if (o.speed.exchange(v) != v) o.Ask(kAskRestretch);
}
void TrySetSpeed(int v) {
    if (v >= kMinSpeed && v <= kMaxSpeed) SetSpeed(v);
}
void SetPitch(int v) {
    OutputState& o = TheOutputState();
    v = std::clamp(v, kMinSpeed, kMaxSpeed);
    if (v != kUnitySpeed) o.LoadStretch();
    if (o.pitch.exchange(v) != v) o.Ask(kAskRestretch);
}
void TrySetPitch(int v) {
    if (v >= kMinSpeed && v < 0x4000) SetPitch(v);
}

int GetVolume() { return TheOutputState().volume.load(); }
void SetVolume(int v) {
    TheOutputState().volume = std::clamp(v, 0, 0xFFFF);
    WakeOutput();
}
int GetInputGain() { return TheOutputState().inputGain.load(); }
void SetInputGain(int v) { TheOutputState().inputGain = v; }
void SetMute(int v) {
    OutputState& o = TheOutputState();
    o.mute = v == -1 ? !o.mute.load() : v != 0;
    WakeOutput();
}
bool IsMuted() { return TheOutputState().mute.load(); }

PlayState GetPlayState() { return TheOutputState().playState.load(); }
void RequestPlayState(PlayState s) { TheOutputState().RequestState(s); }
bool TakeStopRecordingAtStop() { return TheOutputState().stopRecording.exchange(false); }
void SetStopRecordingAtStop(bool on) { TheOutputState().stopRecording = on; }
bool TakeStopRecordingAfterWritten() {
    return TheOutputState().stopRecordingAfterWritten.exchange(false);
}
void PauseOutput() { TheOutputState().Pause(); }
void ResumeOutput() { TheOutputState().Resume(); }
void RestartOutputAfterSeek(int flag) {
    OutputState& o = TheOutputState();
    o.List().Control(kResume, 0, 0);
    o.Ask(flag != 0 ? kAskSeek : kAskResume);
}

unsigned TakeOutputAsks() { return TheOutputState().asks.exchange(0); }
void WaitForOutputAsks(int ms) { TheOutputState().wake.Wait(ms); }
void WakeOutput() { TheOutputState().wake.Set(); }
void LoadTimeStretch() { TheOutputState().LoadStretch(); }
TimeStretch* OutputTimeStretch() { return TheOutputState().stretch.load(); }
uint64_t OutputSeekSerial() { return TheOutputState().unheard.load() >> kUnheardBits; }

void NoteOutputUnheard(uint64_t serial, int64_t ms) {
    // The seek's count stays until the pass that carries the seek out.
    std::atomic<uint64_t>& unheard = TheOutputState().unheard;
    const uint64_t word = serial << kUnheardBits | (static_cast<uint64_t>(ms) & kUnheardMask);
    uint64_t old = unheard.load();
    while (old >> kUnheardBits == serial && !unheard.compare_exchange_weak(old, word)) {
    }
}

}  // namespace vorn
