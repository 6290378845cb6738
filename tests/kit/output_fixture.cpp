// SPDX-License-Identifier: MIT
#include "tests/kit/output_fixture.h"

#include <mutex>

#include "engine/output_rate.h"
#include "engine/sound_output.h"
#include "tests/kit/synth_format.h"

namespace vorn::kit {

namespace {

// What every test starts from and leaves behind.
void ResetOutputControls() {
    SetVolume(256);
    SetMute(0);
    SetSpeed(4096);
    SetPitch(4096);
    // Asking for the state it is in toggles pause: ask only when it differs.
    if (GetPlayState() != PlayState::kPlaying) RequestPlayState(PlayState::kPlaying);
    SetOutputRate(44100, 16, 2);
}

}  // namespace

void EnsureSoundFormat(const SoundFormatEntry& entry) {
    static std::mutex s_lock;
    std::lock_guard<std::mutex> g(s_lock);
    for (const SoundFormatEntry& e : SoundFormatRegistry())
        if (e.create == entry.create) return;
    AddSoundFormat(entry);
}

void OutputTest::SetUp() {
    InstallSynthFormats();
    ClearSynths();
    ResetOutputControls();
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    SetOutputSoundList(&list);
    ASSERT_TRUE(InitializeSound(ManualOutputOptions()));
    ASSERT_NE(Device(), nullptr);
    Device()->KeepPlayed(true);
}

void OutputTest::TearDown() {
    ShutdownSound();
    list.Close();
    SetOutputSoundList(nullptr);
    ResetOutputControls();
}

ClockedAudioOutput* OutputTest::Device() {
    return dynamic_cast<ClockedAudioOutput*>(GetAudioOutputDevice());
}

void OutputTest::Reopen(const std::function<void()>& whileClosed) {
    ShutdownSound();
    list.Close();
    list.Clear();
    if (whileClosed) whileClosed();
    ASSERT_TRUE(InitializeSound(ManualOutputOptions()));
    ASSERT_NE(Device(), nullptr);
    Device()->KeepPlayed(true);
}

std::vector<int16_t> OutputTest::Step(int frames) {
    Device()->AdvanceClock(frames);
    std::vector<int16_t> played = Device()->TakePlayed();
    SoundOutputPass();
    return played;
}

}  // namespace vorn::kit
