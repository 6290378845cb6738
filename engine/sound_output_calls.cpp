// SPDX-License-Identifier: MIT
// The output's free functions on the process-wide object, the settings it
// owns, and the process-wide values of the shell.
#include <algorithm>
#include <atomic>
#include <string>

#include "engine/app_state.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/program_host.h"

namespace vorn {

namespace {

// Bounds for TrySetSpeed and TrySetPitch, in the units where the tests treat 4096 as speed or
// pitch 1: 128 is 1/32 and 0x8000 is 8.
constexpr int kMinSpeed = 128;
constexpr int kMaxSpeed = 0x8000;

}  // namespace

// --- the free functions ---------------------------------------------------------------------

bool InitializeSound(const SoundStartOptions& options) { return TheSoundOutput().Start(options); }
void ShutdownSound() { TheSoundOutput().Shutdown(); }
bool IsSoundRunning() { return TheSoundOutput().IsRunning(); }
void SetSoundThreadHighest(bool highest) { TheSoundOutput().SetThreadHighest(highest); }
SoundPriority GetSoundThreadPriority() { return TheSoundOutput().ThreadPriority(); }
AudioOutputDevice* GetAudioOutputDevice() { return TheSoundOutput().Device(); }
void SetOutputSoundList(SoundList* list) { TheSoundOutput().SetList(list); }
SoundList& OutputSoundList() { return TheSoundOutput().List(); }
void SoundOutputPass() { TheSoundOutput().Pass(); }

void FillOutputBlock(int16_t* buffer, int bytes) { TheSoundOutput().Fill(buffer, bytes); }

// Scales each 16-bit sample by gain/1024 and saturates. bytes/2 samples are processed, so an odd
// trailing byte is left as it is.
void ScaleSamples(int16_t* buffer, int bytes, int64_t gain) {
    for (int i = 0; i < bytes / 2; ++i) {
        // gain is int64_t, so the product is formed in 64 bits and cannot overflow for any 16-bit
        // sample.
        int64_t v = buffer[i] * gain;
        // The limits are compared before the shift, since ±0x2000000 is ±32768 × 1024. For
        // example, 16000 × 2048 = 32768000 gives 32000. 20000 × 2048 = 40960000 is past the limit
        // and gives 32767. A negative product shifts arithmetically, rounding toward minus
        // infinity.
        buffer[i] = v >= 0x2000000   ? 32767
                    : v < -0x2000000 ? -32768
                                     : static_cast<int16_t>(v >> 10);
    }
}

void ApplyVolume(int16_t* buffer, int bytes) { TheSoundOutput().ApplyVolume(buffer, bytes); }

int TimeStretchBlock(int16_t* buffer, double pitchFactor, double tempoFactor, int frames,
                     int maxFrames) {
    return TheSoundOutput().Stretch(buffer, pitchFactor, tempoFactor, frames, maxFrames);
}

int GetOutputBits() { return 16; }
int GetOutputChannels() { return 2; }
void SetOutputLatency(int ms) { TheSoundOutput().SetLatency(ms); }
int GetOutputLatency() { return TheSoundOutput().Latency(); }
int GetSpeed() { return TheSoundOutput().Speed(); }
int GetPitch() { return TheSoundOutput().Pitch(); }
void SetSpeed(int v) { TheSoundOutput().SetSpeed(v); }
// A speed outside 128..0x8000 (both ends included) is ignored without notice. SetSpeed itself
// takes any value.
void TrySetSpeed(int v) {
    if (v >= kMinSpeed && v <= kMaxSpeed) SetSpeed(v);
}
void SetPitch(int v) { TheSoundOutput().SetPitch(v); }
// Pitch shares the lower bound but stops below 0x4000, so 0x4000 itself is refused while a speed
// of 0x4000 is accepted.
void TrySetPitch(int v) {
    if (v >= kMinSpeed && v < 0x4000) SetPitch(v);
}
int GetVolume() { return TheSoundOutput().Volume(); }
void SetVolume(int v) { TheSoundOutput().SetVolume(v); }
int GetInputGain() { return TheSoundOutput().InputGain(); }
void SetInputGain(int v) { TheSoundOutput().SetInputGain(v); }
void SetMute(int v) { TheSoundOutput().SetMute(v); }
bool IsMuted() { return TheSoundOutput().IsMuted(); }
PlayState GetPlayState() { return TheSoundOutput().State(); }
bool SetPlayState(PlayState s) { return TheSoundOutput().SetState(s); }
bool StopRecordingAtStop() { return TheSoundOutput().StopRecordingAtStop(); }
void PauseOutput() { TheSoundOutput().Pause(); }
void ResumeOutput() { TheSoundOutput().Resume(); }
// Any nonzero flag counts as true.
void RestartOutputAfterSeek(int flag) { TheSoundOutput().RestartAfterSeek(flag != 0); }

const uint8_t* GetOutputRingData() { return TheSoundOutput().RingData(); }
int GetOutputRingReadPos() { return TheSoundOutput().RingReadPos(); }
int GetOutputRingSize() { return TheSoundOutput().RingSize(); }
uint8_t* OutputRingDataForTest() { return const_cast<uint8_t*>(TheSoundOutput().RingData()); }
void SetOutputRingReadPosForTest(int bytes) { TheSoundOutput().SetRingReadPosForTest(bytes); }

// The hooks only store lambdas; the header asks for them to be installed before LoadSettings. Each
// lambda looks up CurrentSoundList() when it runs, so settings apply to whatever list is current
// at load time.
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

// Copies the live volume and the current list's play order, repeat mode and cross-fade time over
// what the record held.
void PatchSoundSettings(SettingsRecord& record) {
    record.volume = GetVolume();
    record.playOrder = CurrentSoundList().GetPlayOrder();
    record.repeatMode = CurrentSoundList().GetRepeatMode();
    record.crossFadeMs = CurrentSoundList().GetFadeTime();
}

// --- process-wide values of the shell -----------------------------------------------

std::atomic<DisplayMode>& DisplayState() {
    VORN_CALL_PROGRAM(kDisplayMode, DisplayState);
    // The function-local static is created on the first call, with thread-safe initialisation
    // under C++11, so any thread may reach it first.
    static std::atomic<DisplayMode> s_value{DisplayMode::kDesktop};
    return s_value;
}
VORN_SHARE(kDisplayMode, DisplayState);

std::atomic<bool>& QuitRequested() {
    // Set by the shell to ask the sound output to stop, as the header's start-and-stop example
    // shows.
    static std::atomic<bool> s_value{false};
    return s_value;
}

std::atomic<int>& RunningThreadCount() {
    // Starts at 0. Nothing in this file changes it.
    static std::atomic<int> s_value{0};
    return s_value;
}

}  // namespace vorn
