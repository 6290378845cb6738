// SPDX-License-Identifier: MIT
// The output path through the null device, its clock driven by the test:
// what reaches the device, volume and mute, play states, speed and pitch,
// restarts at another rate, the DSP buses, the sound thread and the start.
// Ramps, seeks and what is heard: sound_output_ramp_test.cpp; the recording
// and the caster: sound_output_side_test.cpp.
#include "engine/sound_output.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/output_rate.h"
#include "engine/settings.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_output_test_support.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"

namespace vorn::testing {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::WaitUntil;

// A source that answers Render with anything but the bytes asked.
class UnrulySource final : public XSoundFile {
public:
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    int Render(void* buffer, int bytes) override {
        static const int kAnswers[] = {1 << 30, -7, 3, 0, 5, -1};
        auto* p = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 37 + m_calls);
        int answer = kAnswers[m_calls++ % 6];
        return answer == 0 ? bytes : answer;
    }
    int Control(int code, int, int) override { return code == kCanOverlap ? 1 : 0; }

private:
    int m_calls = 0;
};

bool MatchUnruly(const char* names) { return NameHasExtension(names, ".unruly"); }
XSoundFile* CreateUnruly() { return new UnrulySource; }

TEST_F(SoundOutputTest, PlayListReachesTheDeviceUnchanged) {
    SynthConfig a = Tone(440, 20000);
    kit::SetSynth("/o/a.syn", a);
    Play("/o/a.syn");
    ASSERT_EQ(GetAudioOutputDevice()->BufferBytes(), 132288);
    SoundOutputPass();  // the first pass fills the whole buffer
    std::vector<int16_t> played = Run(132288 / 4);
    EXPECT_EQ(played, SynthSamples(a, 0, 132288 / 4));
    played = Step(1000);
    EXPECT_EQ(played, SynthSamples(a, 132288 / 4, 1000));
    // A pass without clock movement writes nothing new.
    SoundOutputPass();
    played = Step(500);
    EXPECT_EQ(played, SynthSamples(a, 132288 / 4 + 1000, 500));
}

TEST_F(SoundOutputTest, GarbageFromASourceNeverStopsTheOutput) {
    kit::EnsureSoundFormat({MatchUnruly, CreateUnruly, nullptr, nullptr});
    kit::SetSynth("/o/next.syn", Tone(440, 20000));
    list.Add("/o/x.unruly", nullptr, kAddEnqueueOnly);
    list.Add("/o/next.syn", nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    SoundOutputPass();
    for (int i = 0; i < 30; ++i) {
        Step(1103);
        if (GetPlayState() != PlayState::kPlaying) RequestPlayState(PlayState::kPlaying);
    }
    list.WaitIdle();
    EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(SoundOutputTest, SeekRewritesFromTheWriteCursor) {
    SynthConfig a = Tone(440, 20000);
    kit::SetSynth("/o/a.syn", a);
    Play("/o/a.syn");
    SoundOutputPass();
    Run(20000);
    list.WaitIdle();  // the song the sound thread started is the list's
    // The shell's seek: pause the buffer, seek the source, restart the output.
    PauseOutput();
    list.Control(kSeek, 0, 0);
    RestartOutputAfterSeek(1);
    SoundOutputPass();
    EXPECT_TRUE(GetAudioOutputDevice()->IsPlaying());
    // The new position is heard at once: after the cross-fade from the old
    // one, exactly where it was asked.
    const std::vector<int16_t> played = Step(4410);
    ASSERT_EQ(played.size(), 4410u * 2);
    EXPECT_EQ(std::vector<int16_t>(played.begin() + kRampFrames * 2, played.end()),
              SynthSamples(a, kRampFrames, 4410 - kRampFrames));
    EXPECT_EQ(Run(8820), SynthSamples(a, 4410, 8820));
}

TEST_F(SoundOutputTest, VolumeScalesWithSaturation) {
    struct Case {
        int volume;
        int16_t in, out;
    } cases[] = {{256, 12345, 12345}, {256, -32768, -32768}, {512, 1000, 2000},
                 {512, 20000, 32767}, {512, -20000, -32768}, {128, -1001, -501},
                 {0, 30000, 0},       {0xFFFF, 1, 255},      {0xFFFF, 32767, 32767}};
    for (const Case& c : cases) {
        SetVolume(c.volume);
        int16_t s[2] = {c.in, c.in};
        ApplyVolume(s, 4);
        EXPECT_EQ(s[0], c.out) << c.volume << " " << c.in;
    }
    SetVolume(70000);
    EXPECT_EQ(GetVolume(), 0xFFFF);
    SetVolume(-1);
    EXPECT_EQ(GetVolume(), 0);
}

TEST_F(SoundOutputTest, VolumeAndMuteOnTheDevice) {
    SynthConfig a = Tone(440, 20000, 20000);
    kit::SetSynth("/o/a.syn", a);
    Play("/o/a.syn");
    SetVolume(512);
    SoundOutputPass();
    std::vector<int16_t> played = Step(4410);
    std::vector<int16_t> ref = SynthSamples(a, 0, 4410);
    for (size_t i = 0; i < ref.size(); ++i)
        ASSERT_EQ(played[i], std::clamp(ref[i] * 2, -32768, 32767)) << i;

    SetMute(-1);
    EXPECT_TRUE(IsMuted());
    Run(33072);  // the buffer written before the mute plays out
    EXPECT_TRUE(kit::IsSilent(Step(4410)));
    SetMute(-1);
    Run(33072);
    EXPECT_FALSE(kit::IsSilent(Step(4410)));
}

TEST_F(SoundOutputTest, PlayStates) {
    kit::SetSynth("/o/a.syn", Tone(440, 20000));
    Play("/o/a.syn");
    SoundOutputPass();
    // A pause fades out within the next pass; the device stops once it has
    // played the fade.
    RequestPlayState(PlayState::kPaused);
    EXPECT_EQ(GetPlayState(), PlayState::kPaused);
    SoundOutputPass();
    Step(1000);
    EXPECT_FALSE(GetAudioOutputDevice()->IsPlaying());
    int position = list.Control(kGetPosition, 0, 0);
    Step(1000);
    EXPECT_EQ(list.Control(kGetPosition, 0, 0), position) << "a paused engine renders nothing";
    RequestPlayState(PlayState::kPaused);
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    SoundOutputPass();
    EXPECT_TRUE(GetAudioOutputDevice()->IsPlaying());

    RequestPlayState(PlayState::kPaused);
    SoundOutputPass();
    Step(1000);
    RequestPlayState(PlayState::kStopped);
    EXPECT_EQ(GetPlayState(), PlayState::kStopped);
    SoundOutputPass();
    EXPECT_FALSE(GetAudioOutputDevice()->IsPlaying())
        << "paused to stopped does not start the buffer";
    EXPECT_TRUE(TakeStopRecordingAtStop());
    SetStopRecordingAtStop(true);
    RequestPlayState(PlayState::kStopped);
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    EXPECT_FALSE(TakeStopRecordingAtStop());
    SoundOutputPass();
    EXPECT_TRUE(GetAudioOutputDevice()->IsPlaying());

    RequestPlayState(PlayState::kStopped);
    SoundOutputPass();
    // Once the stop is carried out (what was written ahead is dropped).
    position = list.Control(kGetPosition, 0, 0);
    Run(33072);
    std::vector<int16_t> played = Step(4410);
    EXPECT_TRUE(kit::IsSilent(played)) << "stopped: the list is not rendered";
    EXPECT_EQ(list.Control(kGetPosition, 0, 0), position);
    EXPECT_TRUE(GetAudioOutputDevice()->IsPlaying()) << "a stopped output keeps running";
}

// The end of what the list has to play is silence from the output, which
// keeps running: the play state is the list's to change, and a song handed
// over later is heard at once (within 150 ms, passes of 10 ms while silent)
// without a restart.
TEST_F(SoundOutputTest, EndOfTheListIsSilenceAndTheOutputKeepsRunning) {
    SynthConfig a = Tone(440, 100), b = Tone(660, 20000);
    kit::SetSynth("/o/a.syn", a);
    kit::SetSynth("/o/b.syn", b);
    list.SetRepeatMode(kRepeatNone);
    Play("/o/a.syn");
    SoundOutputPass();
    const std::vector<int16_t> first = Run(44100, 441);
    EXPECT_EQ(std::vector<int16_t>(first.begin(), first.begin() + 4410 * 2),
              SynthSamples(a, 0, 4410));
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(first.begin() + 4410 * 2, first.end())));
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    EXPECT_TRUE(GetAudioOutputDevice()->IsPlaying());

    Play("/o/b.syn");
    const std::vector<int16_t> heard = Run(22050, 441);
    size_t silent = 0;
    while (silent < heard.size() && heard[silent] == 0) ++silent;
    EXPECT_LT(silent / 2, 6615u) << "heard within 150 ms";
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(heard, 0), 44100, 300, 1500), 660.0, 5.0);
}

TEST_F(SoundOutputTest, SpeedAndPitchLimits) {
    SetSpeed(100);
    EXPECT_EQ(GetSpeed(), 128);
    SetSpeed(4096);
    TrySetSpeed(100);
    EXPECT_EQ(GetSpeed(), 4096);
    TrySetSpeed(0x8000);
    EXPECT_EQ(GetSpeed(), 0x8000);
    TrySetPitch(0x4000);
    EXPECT_EQ(GetPitch(), 4096);
    SetPitch(0x4000);
    EXPECT_EQ(GetPitch(), 0x4000);
    SetPitch(0x9000);
    EXPECT_EQ(GetPitch(), 0x8000);
}

TEST_F(SoundOutputTest, DoubleSpeedConsumesTwiceTheFrames) {
    kit::SetSynth("/o/a.syn", Tone(440, 60000));
    Play("/o/a.syn");
    SetSpeed(8192);
    SoundOutputPass();
    // Passes of 50 ms, as on the desktop. What sits in the ring and the
    // device buffer was rendered but not yet played: compare the rate of
    // consumption over later passes only.
    for (int i = 0; i < 40; ++i) Step(2205);
    int64_t before = list.Control(kGetPosition, 0, 0);
    int64_t played = 0;
    for (int i = 0; i < 40; ++i) played += static_cast<int64_t>(Step(2205).size() / 2);
    ASSERT_EQ(played, 40 * 2205);
    double ratio =
        static_cast<double>(list.Control(kGetPosition, 0, 0) - before) / (played * 1000.0 / 44100);
    EXPECT_NEAR(ratio, 2.0, 0.1);
}

TEST_F(SoundOutputTest, PitchShiftMovesThePeak) {
    kit::SetSynth("/o/a.syn", Tone(440, 60000));
    Play("/o/a.syn");
    SetPitch(8192);
    SoundOutputPass();
    std::vector<int16_t> all;
    for (int i = 0; i < 30; ++i) {
        std::vector<int16_t> p = Step(4410);
        all.insert(all.end(), p.begin(), p.end());
    }
    ASSERT_GT(all.size(), 2u * 44100);
    std::vector<int16_t> tail(all.end() - 2 * 22050, all.end());
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(tail, 0), 44100, 300, 1500), 880.0, 15.0);
}

TEST_F(SoundOutputTest, RestartAtAnotherRate) {
    const uint8_t* ring = GetOutputRingData();
    int ringSize = GetOutputRingSize();
    SetOutputRate(48000, 16, 2);
    EXPECT_EQ(GetOutputRate(), 48000);
    AudioOutputDevice* dev = GetAudioOutputDevice();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->Rate(), 48000);
    EXPECT_EQ(dev->BufferBytes(), 144000);
    EXPECT_EQ(GetOutputLatency(), 250);
    EXPECT_EQ(GetOutputRingData(), ring) << "the display's ring is never moved";
    EXPECT_EQ(GetOutputRingSize(), ringSize);
    EXPECT_GE(ringSize, 144000);
    SetOutputRate(48000, 16, 2);
    EXPECT_EQ(GetAudioOutputDevice(), dev);
    SetOutputRate(1000, 16, 2);
    EXPECT_EQ(GetOutputRate(), 48000) << "rates out of range are refused";
    for (int rate : {8000, 11025, 96000}) {
        SetOutputRate(rate, 16, 2);
        EXPECT_EQ(GetAudioOutputDevice()->BufferBytes(), OutputBufferBytes(rate));
        SoundOutputPass();
        Step(1000);
    }
}

TEST_F(SoundOutputTest, PreparedSongThatWantsAnotherRateChangesItAtTheJoin) {
    SynthConfig a = Tone(440, 100), b = Tone(660, 20000);
    b.askRate = 48000;
    b.rate = 48000;
    kit::SetSynth("/o/a.syn", a);
    kit::SetSynth("/o/b.syn", b);
    list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
    list.Add("/o/a.syn", nullptr, kAddEnqueueOnly);
    list.Add("/o/b.syn", nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    std::vector<int16_t> block(1000 * 2);
    FillOutputBlock(block.data(), 4000);  // takes a; a full block starts the preparation
    ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
    EXPECT_EQ(GetOutputRate(), 44100) << "not 7.5 s before the end";
    for (int i = 0; i < 20 && GetOutputRate() == 44100; ++i) Step(4410);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_EQ(GetOutputRate(), 48000);
    EXPECT_EQ(GetAudioOutputDevice()->BufferBytes(), 144000);
    // The new song starts from its beginning at its own rate.
    Step(0);
    std::vector<int16_t> played = Step(36000);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(played, 0), 48000, 300, 1500), 660.0, 5.0);
}

// Natural song ends with cross-fade on, measured on the device clock: songs
// that may be prepared ahead join without a silent frame; songs that cannot
// overlap leave at most one output pass; a next-song command arriving as the
// song reaches its end (the mini window's) never fades a finished song.
TEST_F(SoundOutputTest, NaturalSongEndsLeaveNoGap) {
    struct Case {
        const char* what;
        bool overlap;
        bool nextAtEnd;
        int maxGapFrames;
    } cases[] = {
        {"prepared ahead", true, false, 2},  // a zero crossing
        {"cannot overlap", false, false, 4410},
        {"next asked at the end", false, true, 4410},
        {"next asked at the end, prepared ahead", true, true, 4410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.Close();
        list.Clear();
        list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
        // A sine that never crosses zero at a sample: odd frequency and phase.
        SynthConfig a = Tone(441.7, 1000), b = Tone(663.1, 3000);
        a.canOverlap = b.canOverlap = c.overlap;
        kit::SetSynth("/o/a.syn", a);
        kit::SetSynth("/o/b.syn", b);
        list.Add("/o/a.syn", nullptr, kAddEnqueueOnly);
        list.Add("/o/b.syn", nullptr, kAddEnqueueOnly);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        std::vector<int16_t> played;
        bool asked = false;
        for (int i = 0; i < 40 && list.GetCurrentIndex() != 1; ++i) {
            std::vector<int16_t> p = Step(2205);
            played.insert(played.end(), p.begin(), p.end());
            if (c.nextAtEnd && !asked && list.Control(kGetPosition, 0, 0) >= 1000)
                asked = list.PlayRelative(1);
            list.WaitIdle();
        }
        ASSERT_EQ(list.GetCurrentIndex(), 1);
        for (int i = 0; i < 20; ++i) {
            std::vector<int16_t> p = Step(2205);
            played.insert(played.end(), p.begin(), p.end());
        }
        EXPECT_LE(LongestSilenceAfterStart(played), c.maxGapFrames);
    }
}

// A song that follows at another rate: the device plays the old song to its
// last frame, then reopens at the new rate and is filled at once, so the
// change costs no more than about a pass of silence (never the buffer's
// 0.75 s), whether the display is shown (250 ms ahead) or not (a whole
// buffer ahead). A pass that comes late (steps that end past the old song's
// last frame) finds the old device played silence there, never its buffer
// from a turn before.
TEST_F(SoundOutputTest, RateChangeAtAJoinPlaysTheOldSongWholeWithoutAPause) {
    for (DisplayMode mode : {DisplayMode::kDesktop, DisplayMode::kShown}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Reopen([&] { SetOutputRate(44100, 16, 2); });
        DisplayState() = mode;
        list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
        SynthConfig a = Tone(441.7, 2000), b = Tone(663.1, 20000);
        b.rate = b.askRate = 48000;
        kit::SetSynth("/o/a.syn", a);
        kit::SetSynth("/o/b.syn", b);
        list.Add("/o/a.syn", nullptr, kAddEnqueueOnly);
        list.Add("/o/b.syn", nullptr, kAddEnqueueOnly);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        SoundOutputPass();
        std::vector<int16_t> played, oldRate;
        const int step = 2000;
        for (int i = 0; i < 132; ++i) {
            const bool old = GetOutputRate() == 44100;
            std::vector<int16_t> p = Step(step);
            played.insert(played.end(), p.begin(), p.end());
            if (old) oldRate.insert(oldRate.end(), p.begin(), p.end());
            list.WaitIdle();
        }
        DisplayState() = DisplayMode::kDesktop;
        EXPECT_EQ(GetOutputRate(), 48000);
        ASSERT_GE(played.size(), 88200u * 2);
        EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 88200 * 2),
                  SynthSamples(a, 0, 88200))
            << "the old song plays to its last frame";
        ASSERT_GT(oldRate.size(), 88200u * 2);
        EXPECT_TRUE(std::all_of(oldRate.begin() + 88200 * 2, oldRate.end(), [](int16_t v) {
            return v == 0;
        })) << "after the old song's last frame: silence";
        EXPECT_LE(LongestSilenceAfterStart(played), 2 * step + 2);
        std::vector<int16_t> tail(played.end() - 24000 * 2, played.end());
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(tail, 0), 48000, 300, 1500), 663.1, 5.0);
    }
}

TEST_F(SoundOutputTest, DspBusesAroundThePlayList) {
    ResetDspRegistry();
    SynthConfig a = Tone(440, 20000);
    kit::SetSynth("/o/a.syn", a);
    Play("/o/a.syn");
    // MAIN-A active with no insert effect: the list's block passes unchanged.
    AssignDspEffect(DspSlotCode(kDspBusMainA, 0), 0);
    ASSERT_TRUE(InstalledDspBuses()->IsActive(kDspBusMainA));
    std::vector<int16_t> block(1000 * 2);
    FillOutputBlock(block.data(), 4000);
    EXPECT_EQ(block, SynthSamples(a, 0, 1000));

    // An effect on FINAL changes the block; a restart empties every slot.
    const int code = DspSlotCode(kDspBusFinal, 0);
    AssignDspEffect(code, 7);  // "Dist"
    int param[2] = {0x10000, 0x10000};
    FillOutputBlock(block.data(), 4000);
    SetDspSlotParam(code, 0, param);
    FillOutputBlock(block.data(), 4000);
    EXPECT_EQ(GetDspSlotEffect(code), 7);
    EXPECT_NE(block, SynthSamples(a, 2000, 1000));
    // A change of output rate keeps the effects, their parameters and the
    // buses' state; the effect goes on working at the new rate.
    int before[2] = {0, 0};
    GetDspSlotParam(code, 0, before);
    SetOutputRate(48000, 16, 2);
    EXPECT_EQ(GetDspSlotEffect(code), 7);
    EXPECT_TRUE(InstalledDspBuses()->IsActive(kDspBusFinal));
    EXPECT_TRUE(InstalledDspBuses()->IsActive(kDspBusMainA));
    EXPECT_EQ(InstalledDspBuses()->Bus(kDspBusFinal).Rate(), 48000);
    int after[2] = {0, 0};
    GetDspSlotParam(code, 0, after);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    std::vector<int16_t> dry = SynthSamples(a, 3000, 1000);
    FillOutputBlock(block.data(), 4000);
    EXPECT_NE(block, dry);
    ResetDspRegistry();
    InstalledDspBuses()->Configure(44100);
}

TEST(SoundSettingsTest, OwnersApplyAndPatchTheLiveValues) {
    InstallSoundSettingsOwners();
    SettingsOwners& o = SettingsOwnerHooks();
    o.applyVolume(300);
    o.applyPlayMode(2, 1);
    o.applyCrossFade(2500);
    SettingsRecord rec{};
    PatchSoundSettings(rec);
    EXPECT_EQ(rec.volume, 300);
    EXPECT_EQ(rec.playOrder, 2);
    EXPECT_EQ(rec.repeatMode, 1);
    EXPECT_EQ(rec.crossFadeMs, 2500);
    o = SettingsOwners{};
    SetVolume(256);
    CurrentSoundList().SetPlayOrder(0);
    CurrentSoundList().SetRepeatMode(0);
    CurrentSoundList().SetFadeTime(1000);
}

TEST_F(SoundOutputTest, NoAudioDeviceFallsBackToTheNullDevice) {
    ShutdownSound();
    setenv("SDL_AUDIODRIVER", "vorn-no-such-driver", 1);
    SoundStartOptions opt;
    opt.device.backend = AudioBackend::Sdl;
    opt.fromEnvironment = false;
    opt.startThread = false;
    ASSERT_TRUE(InitializeSound(opt));
    EXPECT_STREQ(GetAudioOutputDevice()->Name(), "null");
    ShutdownSound();
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(SoundOutputTest, SoundThreadAdvancesThePlayList) {
    ShutdownSound();
    kit::SetSynth("/o/a.syn", Tone(440, 20000));
    Play("/o/a.syn");
    SoundStartOptions opt;
    opt.device.backend = AudioBackend::Null;
    opt.device.clock = AudioClock::RealTime;
    opt.fromEnvironment = false;
    ASSERT_TRUE(InitializeSound(opt));
    EXPECT_TRUE(WaitUntil([&] { return list.Control(kGetPosition, 0, 0) > 0; }));
    EXPECT_TRUE(IsSoundRunning());
    // A restart from another thread ends the sound thread and starts a new one.
    SetOutputRate(32000, 16, 2);
    EXPECT_EQ(GetAudioOutputDevice()->BufferBytes(), 96000);
    EXPECT_TRUE(IsSoundRunning());
    int position = list.Control(kGetPosition, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return list.Control(kGetPosition, 0, 0) > position; }));
    ShutdownSound();
    EXPECT_FALSE(IsSoundRunning());
}

// The sound thread asks for above-normal priority, and for the highest while
// casting wants it, as far as this machine's limits grant (tried first on a
// thread of the test's own); back to above-normal when casting ends.
TEST_F(SoundOutputTest, SoundThreadPriorityFollowsTheCastingRequest) {
    SoundPriority above = SoundPriority::Normal, highest = SoundPriority::Normal;
    std::thread probe([&] {
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        sched_param rr{};
        rr.sched_priority = 1;
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &rr) == 0 ||
            setpriority(PRIO_PROCESS, tid, -15) == 0)
            highest = SoundPriority::Highest;
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        if (setpriority(PRIO_PROCESS, tid, -5) == 0) above = SoundPriority::AboveNormal;
        if (highest == SoundPriority::Normal) highest = above;
    });
    probe.join();
    ShutdownSound();
    SoundStartOptions opt;
    opt.device.backend = AudioBackend::Null;
    opt.device.clock = AudioClock::RealTime;
    opt.fromEnvironment = false;
    ASSERT_TRUE(InitializeSound(opt));
    EXPECT_TRUE(WaitUntil([&] { return GetSoundThreadPriority() == above; }));
    SetSoundThreadHighest(true);
    EXPECT_TRUE(WaitUntil([&] { return GetSoundThreadPriority() == highest; }));
    SetSoundThreadHighest(false);
    EXPECT_TRUE(WaitUntil([&] { return GetSoundThreadPriority() == above; }));
    ShutdownSound();
    EXPECT_EQ(GetSoundThreadPriority(), SoundPriority::Normal);
}

// Reading the rate (a renderer loading a song) builds none of the output's
// buffers: a fresh process of its own.
TEST(SoundOutputBuffers, ReadingTheRateBuildsNoBuffers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int rate = GetOutputRate();
            _exit(rate > 0 && GetOutputRingData() == nullptr && GetOutputRingSize() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The sound buffer setting is what the output keeps queued in full screen,
// within bounds, and the record shows what is in force.
TEST_F(SoundOutputTest, TheSoundBufferSettingIsHonouredWithinBounds) {
    struct Case {
        int setting, latency;
    } cases[] = {{100, 100}, {750, 750}, {50, 50}, {10, 50}, {5000, 750}, {0, 250}, {-3, 250}};
    for (const Case& c : cases) {
        ShutdownSound();
        Settings().soundBufferMs = c.setting;
        ASSERT_TRUE(InitializeSound(kit::ManualOutputOptions()));
        EXPECT_EQ(GetOutputLatency(), c.latency) << c.setting;
        EXPECT_EQ(Settings().soundBufferMs, c.latency) << c.setting;
        SetOutputRate(48000, 16, 2);
        EXPECT_EQ(GetOutputLatency(), c.latency) << "a new device keeps it";
        SetOutputRate(44100, 16, 2);
    }
    // In full screen a pass keeps that much written ahead of what is heard.
    kit::SetSynth("/o/a.syn", Tone(440, 20000));
    const DisplayMode before = DisplayState().load();
    for (int ms : {100, 500}) {
        ShutdownSound();
        Settings().soundBufferMs = ms;
        ASSERT_TRUE(InitializeSound(kit::ManualOutputOptions()));
        Play("/o/a.syn");
        DisplayState() = DisplayMode::kShown;
        SoundOutputPass();
        Step(441);
        DisplayState() = before;
        EXPECT_NEAR(OutputUnheardMs(), ms, 20) << ms;
    }
    Settings().soundBufferMs = 250;
}

// --- the start --------------------------------------------------------------------------

// The output opens before the first song is ready; the song is heard as soon
// as it comes, not after a buffer of silence written ahead.
TEST_F(SoundOutputTest, TheFirstSongIsHeardWithinAFewPassesOfTheDeviceOpening) {
    kit::SetSynth("/o/a.syn", Tone(440, 20000));
    std::vector<int16_t> heard;
    // Passes of 10 ms while there is nothing to play yet.
    SoundOutputPass();
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> p = Step(441);
        heard.insert(heard.end(), p.begin(), p.end());
    }
    Play("/o/a.syn");
    const std::vector<int16_t> rest = Run(44100, 441);
    heard.insert(heard.end(), rest.begin(), rest.end());
    size_t first = 0;
    while (first < heard.size() && heard[first] == 0) ++first;
    EXPECT_LT(first / 2, 6615u) << "sound within 150 ms";
}

// A process that exits without shutting the output down (the display server
// gone, a library calling exit) ends the sound thread before the statics it
// uses are destroyed. The check runs as the last exit handler.
TEST(SoundOutputExitTest, ExitEndsTheSoundThreadBeforeTheStatics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { _exit(IsSoundRunning() ? 3 : 0); });
            SoundStartOptions opt;
            opt.device.backend = AudioBackend::Null;
            opt.device.clock = AudioClock::RealTime;
            opt.fromEnvironment = false;
            if (!InitializeSound(opt)) _exit(4);
            if (!WaitUntil([] { return IsSoundRunning(); })) _exit(5);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::testing
