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

bool OutputRig::Open(SoundList& list, bool keepPlayed) {
    m_list = &list;
    m_keepPlayed = keepPlayed;
    InstallSynthFormats();
    ClearSynths();
    ResetOutputControls();
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    SetOutputSoundList(&list);
    return Start();
}

void OutputRig::Close() {
    ShutdownSound();
    if (m_list) m_list->Close();
    SetOutputSoundList(nullptr);
    m_list = nullptr;
    ResetOutputControls();
}

bool OutputRig::Reopen(const std::function<void()>& whileClosed) {
    ShutdownSound();
    if (m_list) {
        m_list->Close();
        m_list->Clear();
    }
    if (whileClosed) whileClosed();
    return Start();
}

bool OutputRig::Start() {
    if (!InitializeSound(ManualOutputOptions()) || !Device()) return false;
    Device()->KeepPlayed(m_keepPlayed);
    return true;
}

ClockedAudioOutput* OutputRig::Device() {
    return dynamic_cast<ClockedAudioOutput*>(GetAudioOutputDevice());
}

std::vector<int16_t> OutputRig::Step(int frames) {
    Device()->AdvanceClock(frames);
    std::vector<int16_t> played = Device()->TakePlayed();
    SoundOutputPass();
    return played;
}

void OutputTest::SetUp() { ASSERT_TRUE(m_rig.Open(list)); }

void OutputTest::TearDown() { m_rig.Close(); }

void OutputTest::Reopen(const std::function<void()>& whileClosed) {
    ASSERT_TRUE(m_rig.Reopen(whileClosed));
}

}  // namespace vorn::kit
