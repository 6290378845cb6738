// SPDX-License-Identifier: MIT
// The output path through the null device, its clock driven by the test:
// what reaches the device, volume and mute, play states, speed and pitch,
// and restarts at another rate.
#include "engine/sound_output.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/output_dsp.h"
#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::WaitUntil;

// 8 ms at 44.1 kHz: the cross-fade of a seek.
constexpr int kRampFrames = 352;

SynthConfig Tone(double f, int ms, int16_t amplitude = 8000) {
    SynthConfig c;
    c.frequency = f;
    c.lengthMs = ms;
    c.amplitude = amplitude;
    return c;
}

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

class SoundOutputTest : public kit::OutputTest {
protected:
    void Play(const std::string& path) {
        list.Add(path, nullptr, kAddEnqueueOnly);
        list.PlayIndex(list.GetCount() - 1);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
    }

    // A minute-long song whose samples tell its time in 10 ms steps, playing.
    void PlayCountingSong() {
        SynthConfig c;
        c.countMs = 10;
        c.lengthMs = 60000;
        kit::SetSynth("/o/count.syn", c);
        Play("/o/count.syn");
        SoundOutputPass();
    }

    // Steps of at most 4410 frames (a pass sees an unmoved cursor after a
    // whole buffer, as after no movement at all).
    std::vector<int16_t> Run(int frames, int step = 4410) {
        std::vector<int16_t> all;
        while (frames > 0) {
            int n = frames < step ? frames : step;
            std::vector<int16_t> p = Step(n);
            all.insert(all.end(), p.begin(), p.end());
            frames -= n;
        }
        return all;
    }
};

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
    EXPECT_TRUE(StopRecordingAtStop());
    RequestPlayState(PlayState::kStopped);
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    EXPECT_FALSE(StopRecordingAtStop());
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

// The longest run of silent frames in `played` after its first sound.
int LongestSilenceAfterStart(const std::vector<int16_t>& played) {
    int longest = 0, run = 0;
    bool started = false;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        bool silent = played[i] == 0 && played[i + 1] == 0;
        if (!silent) {
            started = true;
            longest = std::max(longest, run);
            run = 0;
        } else if (started) {
            ++run;
        }
    }
    return longest;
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
    ASSERT_TRUE(IsDspBusActive(kDspBusMainA));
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
    EXPECT_TRUE(IsDspBusActive(kDspBusFinal));
    EXPECT_TRUE(IsDspBusActive(kDspBusMainA));
    EXPECT_EQ(GetDspBus(kDspBusFinal).Rate(), 48000);
    int after[2] = {0, 0};
    GetDspSlotParam(code, 0, after);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    std::vector<int16_t> dry = SynthSamples(a, 3000, 1000);
    FillOutputBlock(block.data(), 4000);
    EXPECT_NE(block, dry);
    ResetDspRegistry();
    ConfigureDspBuses(44100);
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

// --- discontinuities ---------------------------------------------------------------

// The largest sample step of a sine (one channel).
int ToneStep(double hz, int amplitude, int rate = 44100) {
    return static_cast<int>(std::ceil(amplitude * 2 * M_PI * hz / rate));
}

// Everything a user does to a playing tone ramps: seeks both ways, pause and
// resume, stop and play, speed up and back to 1, pitch up and back, a cut to
// another song. No sample
// of the device's output steps by more than twice the tone's own largest step
// (at the highest pitch it reaches).
TEST_F(SoundOutputTest, DiscontinuitiesRampInsteadOfClicking) {
    // Everything the device plays is looked at, also while an action runs.
    std::vector<int16_t> heard;
    auto play = [&](int frames) {
        const std::vector<int16_t> p = Run(frames);
        heard.insert(heard.end(), p.begin(), p.end());
    };
    auto seek = [&](int deltaMs) {
        PauseOutput();
        list.Control(kSeek, list.Control(kGetPosition, 0, 0) + deltaMs, 0);
        RestartOutputAfterSeek(1);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        double highestHz;
    } cases[] = {
        {"seek forward", [&] { seek(5230); }, 440},
        {"seek back", [&] { seek(-4760); }, 440},
        {"pause and resume",
         [&] {
             RequestPlayState(PlayState::kPaused);
             play(4410);
             RequestPlayState(PlayState::kPaused);
         },
         440},
        {"stop and play",
         [&] {
             RequestPlayState(PlayState::kStopped);
             play(8820);
             RequestPlayState(PlayState::kStopped);
         },
         440},
        {"speed up and back to 1",
         [&] {
             SetSpeed(4352);
             play(22050);
             SetSpeed(4096);
         },
         440},
        {"pitch up and back",
         [&] {
             SetPitch(4352);
             play(22050);
             SetPitch(4096);
         },
         440.0 * 4352 / 4096},
        // Play while paused: the song again from its start, not first what
        // the pause had kept of where it was.
        {"play while paused",
         [&] {
             RequestPlayState(PlayState::kPaused);
             play(4410);
             list.Control(kSeek, 0, 0);
             RequestPlayState(PlayState::kPlaying);
         },
         440},
        // The other song starts at its own phase, wherever the first one is.
        {"cut to another song",
         [&] {
             kit::SetSynth("/o/other.syn", Tone(440, 60000));
             Play("/o/other.syn");
         },
         440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen([&] { kit::SetSynth("/o/steady.syn", Tone(440, 60000)); });
        Play("/o/steady.syn");
        SoundOutputPass();
        // Passes of 50 ms, as on the desktop; 6 s in, so a seek back lands
        // inside the song.
        heard = Run(6 * 44100, 2205);
        list.WaitIdle();
        c.act();
        const std::vector<int16_t> after = Run(88200, 2205);
        heard.insert(heard.end(), after.begin(), after.end());
        const int limit = 2 * ToneStep(c.highestHz, 8000);
        EXPECT_LE(kit::MaxJump(heard, 0), limit);
        EXPECT_LE(kit::MaxJump(heard, 1), limit);
        EXPECT_FALSE(kit::IsSilent(std::vector<int16_t>(heard.end() - 4410 * 2, heard.end())));
    }
}

// A station renders silence while it fills its buffer, then its sound
// starts wherever the station happens to be: out of the output's silence it
// fades in instead of stepping to full level. A decoder's first frames are
// near-silence rather than silence: sound rising out of them fades in too.
class BufferingSource final : public XSoundFile {
public:
    static constexpr int kBufferingFrames = 44100;
    explicit BufferingSource(bool nearSilence) : m_nearSilence(nearSilence) {}
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    int Render(void* buffer, int bytes) override {
        auto* out = static_cast<int16_t*>(buffer);
        m_waiting = 0;
        for (int i = 0; i < bytes / 4; ++i, ++m_frame) {
            const int64_t at = m_frame - kBufferingFrames;
            double v = at < 0 ? 0 : 8000 * std::cos(2 * M_PI * 440.0 * at / 44100);
            if (at < 0 && m_nearSilence) v = (m_frame % 3) - 1;
            if (at < 0) m_waiting += 4;
            out[i * 2] = out[i * 2 + 1] = static_cast<int16_t>(std::lround(v));
        }
        return bytes & ~3;
    }
    int Control(int code, int, int) override {
        if (code == kWaitingForData) return m_waiting;
        return code == kCanOverlap ? 1 : 0;
    }

private:
    const bool m_nearSilence;
    int64_t m_frame = 0;
    int m_waiting = 0;
};

bool MatchBuffering(const char* names) { return NameHasExtension(names, ".station"); }
XSoundFile* CreateBuffering() { return new BufferingSource(false); }
bool MatchDecoding(const char* names) { return NameHasExtension(names, ".decoded"); }
XSoundFile* CreateDecoding() { return new BufferingSource(true); }

TEST_F(SoundOutputTest, AStationStartingAfterItsBufferingFadesIn) {
    kit::EnsureSoundFormat({MatchBuffering, CreateBuffering, nullptr, nullptr});
    kit::EnsureSoundFormat({MatchDecoding, CreateDecoding, nullptr, nullptr});
    for (const char* path : {"/o/radio.station", "/o/radio.decoded"}) {
        SCOPED_TRACE(path);
        Reopen();
        Play(path);
        SoundOutputPass();
        const std::vector<int16_t> heard = Run(2 * 44100, 2205);
        ASSERT_FALSE(kit::IsSilent(std::vector<int16_t>(heard.end() - 4410 * 2, heard.end())));
        EXPECT_LE(kit::MaxJump(heard, 0), 2 * ToneStep(440, 8000));
        // Past its fade the station is heard as it comes (the first sound is
        // the first sample beyond the decoder's near-silence).
        size_t first = 0;
        while (first < heard.size() && std::abs(heard[first]) <= 1) ++first;
        const size_t settled = first + 2 * kRampFrames * 2;
        ASSERT_LT(settled + 2, heard.size());
        EXPECT_NEAR(heard[settled],
                    8000 * std::cos(2 * M_PI * 440.0 * (settled - first) / 2 / 44100), 2);
    }
}

// Beeps of 205 ms every 500 ms: their lengths show a stretcher that repeats
// or drops sound when it is entered or left.
class BeepSource final : public XSoundFile {
public:
    static constexpr int kPeriod = 22050;
    static constexpr int kOn = 9040;  // 205 ms
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    int Render(void* buffer, int bytes) override {
        auto* out = static_cast<int16_t*>(buffer);
        for (int i = 0; i < bytes / 4; ++i, ++m_frame) {
            const int64_t at = m_frame % kPeriod;
            const double v = at < kOn ? 8000 * std::sin(2 * M_PI * 880.0 * at / 44100) : 0;
            out[i * 2] = out[i * 2 + 1] = static_cast<int16_t>(std::lround(v));
        }
        return bytes & ~3;
    }
    int Control(int code, int, int) override { return code == kCanOverlap ? 1 : 0; }

private:
    int64_t m_frame = 0;
};

bool MatchBeep(const char* names) { return NameHasExtension(names, ".beep"); }
XSoundFile* CreateBeep() { return new BeepSource; }

// The lengths (in frames) of the loud runs of a channel, measured in 2 ms
// windows; the first and last runs (cut by the ends) are left out.
std::vector<int> LoudRuns(const std::vector<int16_t>& pcm) {
    constexpr int kWindow = 88;
    const std::vector<double> rms = kit::RmsEnvelope(kit::Channel(pcm, 0), kWindow);
    std::vector<int> runs;
    int run = 0;
    bool seenQuiet = false;
    for (double r : rms) {
        if (r > 0.05) {
            ++run;
        } else {
            if (run > 0 && seenQuiet) runs.push_back(run * kWindow);
            run = 0;
            seenQuiet = true;
        }
    }
    return runs;
}

// Leaving speed and pitch 1 (the first time and again) and coming back
// neither drops nor repeats sound: every beep keeps its length (a pitch
// change) or shortens by the speed (a speed change), never more than a few
// milliseconds off.
TEST_F(SoundOutputTest, TheStretcherTakesOverAndHandsBackWithoutARepeat) {
    kit::EnsureSoundFormat({MatchBeep, CreateBeep, nullptr, nullptr});
    struct Case {
        const char* what;
        int speed, pitch;
    } cases[] = {{"pitch up", 4096, 4352}, {"speed up", 4352, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.Close();
        list.Clear();
        list.Add("/o/b.beep", nullptr, kAddEnqueueOnly);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        SoundOutputPass();
        Run(44100, 2205);
        SetSpeed(c.speed);
        SetPitch(c.pitch);
        Run(33072, 2205);  // what was written before the change plays out
        const std::vector<int16_t> changed = Run(132300, 2205);
        const double expected = BeepSource::kOn * 4096.0 / c.speed;
        for (int run : LoudRuns(changed)) EXPECT_NEAR(run, expected, 441) << "a stretched beep";
        SetSpeed(4096);
        SetPitch(4096);
        const std::vector<int16_t> back = Run(132300, 2205);
        const std::vector<int> runs = LoudRuns(back);
        ASSERT_GE(runs.size(), 4u);
        for (int run : runs) EXPECT_NEAR(run, BeepSource::kOn, 441) << "a beep after leaving";
    }
}

// --- the side paths -----------------------------------------------------------------------

std::vector<int16_t> s_heardByCaster;

void HearCast(const void* region, int bytes, int) {
    const auto* p = static_cast<const int16_t*>(region);
    s_heardByCaster.insert(s_heardByCaster.end(), p, p + bytes / 2);
}

// The largest step between neighbouring samples of one channel.
int LargestStep(const std::vector<int16_t>& v) {
    int largest = 0;
    for (size_t i = 2; i < v.size(); ++i) largest = std::max(largest, std::abs(v[i] - v[i - 2]));
    return largest;
}

// A tone's own largest step: amplitude x 2 pi f / rate.
int ToneStep(double frequency, int amplitude = 8000) {
    return static_cast<int>(std::ceil(amplitude * 2 * M_PI * frequency / 44100));
}

// Seeks, a pause and the play that ends it, and a seek while muted ramp in
// the recording and in what the caster gets as they do on the speakers.
TEST_F(SoundOutputTest, TheRecordingAndTheCasterRampAsTheSpeakersDo) {
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    s_heardByCaster.clear();
    InstallCasterFeed(HearCast);
    const SynthConfig a = Tone(441.7, 60000);
    kit::SetSynth("/o/a.syn", a);
    Play("/o/a.syn");
    ASSERT_TRUE(StartRecording());
    const std::string path = RecordingPath();
    SoundOutputPass();
    std::vector<int16_t> heard = Run(44100);
    auto hear = [&](int frames) {
        const std::vector<int16_t> more = Run(frames);
        heard.insert(heard.end(), more.begin(), more.end());
    };
    auto seek = [&](int ms) {
        list.WaitIdle();
        PauseOutput();
        list.Control(kSeek, ms, 0);
        RestartOutputAfterSeek(1);
        SoundOutputPass();
    };
    // Places whose phase is not the one left.
    for (int ms : {5013, 20007, 1531}) {
        seek(ms);
        hear(13230);
    }
    RequestPlayState(PlayState::kPaused);
    SoundOutputPass();
    hear(8820);
    RequestPlayState(PlayState::kPaused);  // plays on
    SoundOutputPass();
    hear(13230);
    // Muted, the device is silent but the recording and the caster hear on.
    SetMute(1);
    Run(33072);
    seek(9011);
    Run(13230);
    SetMute(0);
    StopRecording();
    InstallCasterFeed(nullptr);

    const int own = ToneStep(a.frequency);
    EXPECT_LE(LargestStep(heard), 2 * own) << "the speakers";
    const auto file = kit::ReadWav(path);
    ASSERT_TRUE(file);
    EXPECT_GT(file->frames(), 44100u * 2);
    EXPECT_LE(LargestStep(file->samples), 2 * own) << "the recording";
    EXPECT_GT(s_heardByCaster.size(), 44100u * 2 * 2);
    EXPECT_LE(LargestStep(s_heardByCaster), 2 * own) << "the caster";
}

std::atomic<bool> s_diskAnswers{true};

// A disk that does not answer until told to.
ssize_t StalledWrite(int fd, const void* data, size_t bytes) {
    while (!s_diskAnswers.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return write(fd, data, bytes);
}

// The recording's writer blocks in a write while the output runs on: the
// output keeps its pace (ten seconds of the device's clock pass), the full
// ring ends the recording at once, and once the disk answers what was kept
// is written, the file is whole and the end is reported.
TEST_F(SoundOutputTest, ARecordingWriterThatBlocksNeverStallsTheOutput) {
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    const SynthConfig a = Tone(441.7, 60000);
    kit::SetSynth("/o/a.syn", a);
    Play("/o/a.syn");
    s_diskAnswers = false;
    SetRecordingWriteForTest(StalledWrite);
    ASSERT_TRUE(StartRecording());
    const std::string path = RecordingPath();
    SoundOutputPass();
    // The clock is stepped on a thread of its own, so that a pass stalled
    // by the disk shows as a time-out instead of a hang.
    constexpr int kSteps = 100;
    std::atomic<int> steps{0};
    std::thread clock([&] {
        for (int i = 0; i < kSteps; ++i) {
            Step(4410);
            ++steps;
        }
    });
    const bool paced = WaitUntil([&] { return steps.load() == kSteps; }, 30000);
    const bool endedAtOnce = !IsRecording();
    s_diskAnswers = true;
    clock.join();
    SetRecordingWriteForTest(nullptr);
    EXPECT_TRUE(paced) << "passes made: " << steps.load();
    EXPECT_EQ(Device()->PlayedFrames(), int64_t{kSteps} * 4410);
    EXPECT_TRUE(endedAtOnce) << "the full ring ends the recording";
    ASSERT_TRUE(WaitRecordingWrittenForTest(10000));
    const std::vector<std::string> failures = host.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("Recording stopped: ", 0), 0u) << failures[0];
    const auto file = kit::ReadWav(path);
    ASSERT_TRUE(file) << "a whole file";
    EXPECT_GE(file->frames(), 44100u);
    EXPECT_LT(file->frames(), 44100u * 9);
    EXPECT_EQ(file->samples, SynthSamples(a, 1, static_cast<int>(file->frames())))
        << "nothing lost before the end";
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

// --- rate changes -----------------------------------------------------------------------

std::vector<int16_t> s_cast;
std::vector<int> s_castRates;

void CollectCast(const void* region, int bytes, int rate) {
    const auto* p = static_cast<const int16_t*>(region);
    s_cast.insert(s_cast.end(), p, p + bytes / 2);
    s_castRates.push_back(rate);
}

// A song at another rate rebuilds the device only: the recording goes on in
// one file at its own rate, with the new song converted to it, and the caster
// is fed on without a gap.
TEST_F(SoundOutputTest, RateChangeKeepsTheRecordingAndTheCasterStream) {
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    s_cast.clear();
    s_castRates.clear();
    InstallCasterFeed(CollectCast);
    list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
    SynthConfig a = Tone(441.7, 2000), b = Tone(663.1, 20000);
    b.rate = b.askRate = 48000;
    kit::SetSynth("/o/a.syn", a);
    kit::SetSynth("/o/b.syn", b);
    list.Add("/o/a.syn", nullptr, kAddEnqueueOnly);
    list.Add("/o/b.syn", nullptr, kAddEnqueueOnly);
    ASSERT_TRUE(StartRecording());
    const std::string path = RecordingPath();
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    SoundOutputPass();
    for (int i = 0; i < 120; ++i) {
        Step(2205);
        list.WaitIdle();
        // The clock runs faster than real time: the writer is given time to
        // keep up, as it has at the real pace (a full ring ends a recording).
        if (i % 20 == 19) ASSERT_TRUE(WaitRecordingWrittenForTest());
    }
    EXPECT_EQ(GetOutputRate(), 48000);
    EXPECT_TRUE(IsRecording()) << "the recording goes on";
    EXPECT_EQ(RecordingPath(), path);
    StopRecording();
    InstallCasterFeed(nullptr);

    const auto file = kit::ReadWav(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rate, 44100);
    ASSERT_GT(file->frames(), 88200u + 44100u);
    // The recording leaves out the silent first frame of the song.
    EXPECT_EQ(std::vector<int16_t>(file->samples.begin(), file->samples.begin() + 88199 * 2),
              SynthSamples(a, 1, 88199));
    EXPECT_LE(LongestSilenceAfterStart(file->samples), 2205);
    std::vector<int16_t> tail(file->samples.end() - 22050 * 2, file->samples.end());
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(tail, 0), 44100, 300, 1500), 663.1, 5.0)
        << "the new song converted to the file's rate";

    EXPECT_EQ(s_castRates.front(), 44100);
    EXPECT_EQ(s_castRates.back(), 48000);
    EXPECT_LE(LongestSilenceAfterStart(s_cast), 2205) << "no gap a listener hears";
}

// --- what is heard -----------------------------------------------------------------------

// Quick next and previous across songs at two rates (a press every 30 to
// 500 ms, in a random order, as a user's quick keys): whatever the device
// plays at one rate comes from songs of that rate. The 44.1 kHz songs are a
// positive level and the 48 kHz ones a negative one, so a block of a song
// played at the other rate shows by its sign.
TEST_F(SoundOutputTest, QuickStepsAcrossRatesNeverPlayASongAtTheOtherRate) {
    for (const SwitchMode mode : {SwitchMode::Cut, SwitchMode::CrossFade, SwitchMode::FadeOut}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(mode) << " seed " << seed);
            Reopen([&] { SetOutputRate(44100, 16, 2); });
            list.SetSwitchMode(static_cast<int>(mode));
            list.SetFadeTime(300);
            for (int i = 0; i < 6; ++i) {
                SynthConfig c = Tone(300 + 100 * i, 20000, i % 2 ? -6000 : 6000);
                c.level = true;
                c.rate = c.askRate = i % 2 ? 48000 : 44100;
                const std::string path = "/o/rate" + std::to_string(i) + ".syn";
                kit::SetSynth(path, c);
                list.Add(path, nullptr, kAddEnqueueOnly);
            }
            list.PlayIndex(0);
            ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
            SoundOutputPass();
            std::mt19937 rng(seed);
            int64_t wrong = 0;
            for (int press = 0; press < 60; ++press) {
                list.PlayNext(rng() % 2 ? 1 : -1);
                // Now and then the worker has done its part before the next pass.
                if (rng() % 3 == 0) list.WaitIdle();
                for (int ms = 30 + static_cast<int>(rng() % 471); ms > 0; ms -= 50) {
                    const int rate = GetAudioOutputDevice()->Rate();
                    const std::vector<int16_t> played = Step(rate * std::min(ms, 50) / 1000);
                    for (int16_t v : played) wrong += rate == 44100 ? v < 0 : v > 0;
                }
            }
            list.WaitIdle();
            EXPECT_EQ(wrong, 0) << "samples of a song played at the other rate";
        }
    }
}

// Quick presses across rates with tones (the worker done before each next
// pass): where the old song ends for a change of rate (inside a cross-fade,
// a fade-out or a cut) it falls to silence, and the song after the change
// starts out of silence, never by a step larger than twice a tone's own
// largest one.
TEST_F(SoundOutputTest, QuickStepsAcrossRatesNeverClick) {
    constexpr int kAmplitude = 6000;
    for (const SwitchMode mode : {SwitchMode::Cut, SwitchMode::CrossFade, SwitchMode::FadeOut}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(mode) << " seed " << seed);
            Reopen([&] { SetOutputRate(44100, 16, 2); });
            list.SetSwitchMode(static_cast<int>(mode));
            list.SetFadeTime(300);
            for (int i = 0; i < 6; ++i) {
                SynthConfig c = Tone(200 + 50 * i, 20000, kAmplitude);
                c.rate = c.askRate = i % 2 ? 48000 : 44100;
                const std::string path = "/o/rate" + std::to_string(i) + ".syn";
                kit::SetSynth(path, c);
                list.Add(path, nullptr, kAddEnqueueOnly);
            }
            list.PlayIndex(0);
            ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
            SoundOutputPass();
            std::mt19937 rng(seed);
            int worst = 0, changes = 0;
            std::vector<int16_t> run;  // what one device (one rate) played
            int runRate = GetAudioOutputDevice()->Rate();
            // The largest step (in percent of a tone's own) in the 100 ms of
            // sound that ends a device's run and in those that start the next.
            auto seam = [&](const std::vector<int16_t>& pcm, int rate, bool atEnd) {
                const int frames = static_cast<int>(pcm.size() / 2);
                int edge = atEnd ? frames - 1 : 0;
                while (edge >= 0 && edge < frames && std::abs(pcm[edge * 2]) <= 64 &&
                       std::abs(pcm[edge * 2 + 1]) <= 64)
                    edge += atEnd ? -1 : 1;
                const int from = std::clamp(atEnd ? edge - rate / 10 : edge - 2, 0, frames);
                const int to = std::clamp(atEnd ? edge + 2 : edge + rate / 10, 0, frames);
                const std::vector<int16_t> part(pcm.begin() + from * 2, pcm.begin() + to * 2);
                const int own = ToneStep(450, kAmplitude, rate);
                worst = std::max(
                    {worst, kit::MaxJump(part, 0) * 100 / own, kit::MaxJump(part, 1) * 100 / own});
            };
            bool first = true;
            auto measure = [&](bool changed) {
                if (!first) seam(run, runRate, false);
                if (changed) seam(run, runRate, true);
                first = false;
                run.clear();
            };
            for (int press = 0; press < 60; ++press) {
                list.PlayNext(rng() % 2 ? 1 : -1);
                list.WaitIdle();
                for (int ms = 30 + static_cast<int>(rng() % 471); ms > 0; ms -= 50) {
                    const int rate = GetAudioOutputDevice()->Rate();
                    const std::vector<int16_t> played = Step(rate * std::min(ms, 50) / 1000);
                    run.insert(run.end(), played.begin(), played.end());
                    if (GetAudioOutputDevice()->Rate() != runRate) {
                        measure(true);
                        runRate = GetAudioOutputDevice()->Rate();
                        ++changes;
                    }
                }
            }
            measure(false);
            list.WaitIdle();
            EXPECT_GT(changes, 3) << "the presses changed the rate";
            EXPECT_LE(worst, 200) << "largest step, in percent of a tone's own";
        }
    }
}

// A change the user asks for is heard within 0.4 s of the command, measured
// on the device's clock: what was rendered ahead for the old song, speed or
// pitch is dropped. The first song counts its time; the frames from the
// command to the first one that is not its time as it would go on unchanged
// are the delay.
TEST_F(SoundOutputTest, ChangesAreHeardAtOnce) {
    struct Case {
        const char* what;
        SwitchMode mode;
        std::function<void()> act;
    } cases[] = {
        {"next with a cut", SwitchMode::Cut, [&] { list.PlayNext(1); }},
        {"next with a cross-fade", SwitchMode::CrossFade, [&] { list.PlayNext(1); }},
        {"previous with a fade-out", SwitchMode::FadeOut, [&] { list.PlayNext(-1); }},
        {"speed", SwitchMode::Cut, [] { SetSpeed(6144); }},
        {"pitch", SwitchMode::Cut, [] { SetPitch(5120); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen([&] {
            SetSpeed(4096);
            SetPitch(4096);
        });
        list.SetSwitchMode(static_cast<int>(c.mode));
        list.SetFadeTime(1000);
        SynthConfig other = Tone(440, 60000, -3000);
        other.level = true;
        kit::SetSynth("/o/other.syn", other);
        list.Add("/o/other.syn", nullptr, kAddEnqueueOnly);
        PlayCountingSong();
        list.Add("/o/other.syn", nullptr, kAddEnqueueOnly);
        std::vector<int16_t> heard = Run(3 * 44100, 2205);
        list.WaitIdle();
        const int at = heard.back();  // the song's time, in 10 ms
        c.act();
        list.WaitIdle();
        std::vector<int16_t> after;
        for (int i = 0; i < 40; ++i) {
            const std::vector<int16_t> p = Step(2205);
            after.insert(after.end(), p.begin(), p.end());
            list.WaitIdle();
        }
        int frame = 0;
        // The unchanged song: its time goes on from `at` by 10 ms every 441
        // frames (a step of slack for where in its 10 ms the command fell).
        while (frame < static_cast<int>(after.size() / 2)) {
            const int v = after[frame * 2];
            if (v < at + frame / 441 || v > at + frame / 441 + 1) break;
            ++frame;
        }
        EXPECT_LE(frame, 17640) << "frames from the command to the change";
    }
}

// A minute that counts its time in 10 ms steps, as the counting song does,
// with its own lock around Render and Control, as the real sources have: a
// pass may render it on one thread while the user seeks it on another.
class LockedCountSource final : public XSoundFile {
public:
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    // While set, Render waits before it renders (without the lock): a pass
    // of the sound thread held inside the list's render.
    static std::atomic<bool> s_hold;
    static std::atomic<bool> s_waiting;
    int Render(void* buffer, int bytes) override {
        while (s_hold.load()) {
            s_waiting = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        s_waiting = false;
        std::lock_guard<std::mutex> g(m_lock);
        auto* out = static_cast<int16_t*>(buffer);
        const int frames = static_cast<int>(std::min<int64_t>(bytes / 4, kFrames - m_frame));
        for (int i = 0; i < frames; ++i, ++m_frame)
            out[i * 2] = out[i * 2 + 1] = static_cast<int16_t>(m_frame / 441);
        return frames * 4;
    }
    int Control(int code, int a, int) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (code == kGetPosition) return static_cast<int>(m_frame * 10 / 441);
        if (code == kSeek) m_frame = std::clamp<int64_t>(int64_t{a} * 441 / 10, 0, kFrames);
        return code == kCanOverlap ? 1 : 0;
    }

private:
    static constexpr int64_t kFrames = 60 * 44100;
    std::mutex m_lock;
    int64_t m_frame = 0;
};

std::atomic<bool> LockedCountSource::s_hold{false};
std::atomic<bool> LockedCountSource::s_waiting{false};

bool MatchLockedCount(const char* names) { return NameHasExtension(names, ".lcount"); }
XSoundFile* CreateLockedCount() { return new LockedCountSource; }

// Seeks in a row at random moments (seeded): between passes, with the pause
// carried out in a pass of its own, two right after each other with no pass
// between, a second one right after a first met by a pass that began before
// it and ended after it, and with the stretcher holding sound: each lands
// within 0.3 s of where the user asked, counted from what was heard.
TEST_F(SoundOutputTest, SeeksInARowAtRandomMomentsLandWhereAsked) {
    kit::EnsureSoundFormat({MatchLockedCount, CreateLockedCount, nullptr, nullptr});
    for (const int speed : {4096, 5120}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << " seed " << seed);
            Reopen([&] { SetSpeed(speed); });
            Play("/o/a.lcount");
            SoundOutputPass();
            std::vector<int16_t> heard =
                Run(static_cast<int>(int64_t{20} * 44100 * 4096 / speed), 2205);
            std::mt19937 rng(seed);
            for (int seek = 0; seek < 12; ++seek) {
                // 0: between passes, 1: the pause carried out first, 2: a pass
                // that began before the first of two seeks ends after it,
                // 3: two seeks with no pass between.
                const int way = static_cast<int>(rng() % 4);
                int64_t wanted = heard.back();  // the song's time, in 10 ms
                for (int n = way >= 2 ? 2 : 1; n > 0; --n) {
                    const int delta = wanted < 2000   ? 5000
                                      : wanted > 4000 ? -5000
                                      : rng() % 2     ? 5000
                                                      : -5000;
                    std::thread pass;
                    if (way == 2 && n == 2) {
                        // The sound thread's pass, held inside the list's render.
                        const int frames = 441 + static_cast<int>(rng() % 1764);
                        Device()->AdvanceClock(frames);
                        const std::vector<int16_t> p = Device()->TakePlayed();
                        heard.insert(heard.end(), p.begin(), p.end());
                        wanted = heard.back();
                        LockedCountSource::s_hold = true;
                        pass = std::thread([] { SoundOutputPass(); });
                        // (Through the stretcher a pass may have enough
                        // queued to render nothing of the list.)
                        WaitUntil([] { return LockedCountSource::s_waiting.load(); }, 300);
                    }
                    // The shell's seek.
                    PauseOutput();
                    if (way == 1) SoundOutputPass();
                    list.Control(kSeek, list.Control(kGetPosition, 0, 0) + delta, 0);
                    RestartOutputAfterSeek(1);
                    LockedCountSource::s_hold = false;
                    if (pass.joinable()) pass.join();
                    wanted += delta / 10;
                }
                SoundOutputPass();
                // 0.2 to 0.5 s in uneven steps: what is heard then is where
                // the seek took it, and as much later as was played.
                int frames = 8820 + static_cast<int>(rng() % 13230);
                heard.clear();
                while (frames > 0) {
                    const int n = std::min(frames, 441 + static_cast<int>(rng() % 3969));
                    const std::vector<int16_t> p = Step(n);
                    heard.insert(heard.end(), p.begin(), p.end());
                    frames -= n;
                }
                const int64_t played = static_cast<int64_t>(heard.size() / 2) * speed / 4096;
                EXPECT_NEAR(heard.back(), wanted + played / 441, 30)
                    << "seek " << seek << " (way " << way << ")";
                const std::vector<int16_t> more =
                    Run(22050 + static_cast<int>(rng() % 88200), 2205);
                heard.insert(heard.end(), more.begin(), more.end());
            }
        }
    }
}

// A seek moves what is heard by the length asked, and the clock shows what
// is heard: the list's sources run ahead of the sound by what the output
// holds.
TEST_F(SoundOutputTest, SeeksCountFromWhatIsHeard) {
    PlayCountingSong();
    std::vector<int16_t> heard = Run(3 * 44100, 2205);
    for (const int delta : {5000, -4000}) {
        SCOPED_TRACE(delta);
        const int heardMs = heard.back() * 10;
        const int clock = list.Control(kGetPosition, 0, 0);
        EXPECT_NEAR(clock, heardMs, 30) << "the clock shows what is heard";
        // The shell's seek.
        PauseOutput();
        list.Control(kSeek, clock + delta, 0);
        RestartOutputAfterSeek(1);
        SoundOutputPass();  // the sound thread, woken by the ask
        heard = Run(44100, 2205);
        EXPECT_NEAR(heard.back() * 10 - 1000, heardMs + delta, 30)
            << "1 s after the seek the song is 1 s past where it took it";
    }
}

// Play while paused plays the song again from its start: what the pause kept
// of where the song was is not heard first.
TEST_F(SoundOutputTest, PlayWhilePausedStartsTheSongAgainAtOnce) {
    PlayCountingSong();
    Run(3 * 44100, 2205);
    RequestPlayState(PlayState::kPaused);
    Run(8820, 2205);
    // The shell's play.
    list.Control(kSeek, 0, 0);
    RequestPlayState(PlayState::kPlaying);
    const std::vector<int16_t> heard = Run(22050, 2205);
    EXPECT_LE(*std::max_element(heard.begin(), heard.end()), 50)
        << "within 0.5 s of play, nothing from 3 s into the song";
    EXPECT_GE(heard.back(), 40) << "the song plays from its start";
}

// An effect brought into a slot takes over from the dry sound over a few
// milliseconds: the sound steps no more at its insertion than the effect's
// own sound does.
TEST_F(SoundOutputTest, AnEffectBroughtInFadesIn) {
    for (const int effect : {1, 7}) {  // RLC, Dist
        SCOPED_TRACE(effect);
        Reopen([&] { ResetDspRegistry(); });
        kit::SetSynth("/o/a.syn", Tone(440, 60000));
        Play("/o/a.syn");
        SoundOutputPass();
        std::vector<int16_t> heard = Run(22050, 2205);
        const int dry = std::max(kit::MaxJump(heard, 0), kit::MaxJump(heard, 1));
        AssignDspEffect(DspSlotCode(kDspBusFinal, 0), effect);
        // The effect is heard once the device has played what it held.
        const std::vector<int16_t> wet = Run(88200, 2205);
        const std::vector<int16_t> settled(wet.end() - 44100, wet.end());
        const int own = std::max(kit::MaxJump(settled, 0), kit::MaxJump(settled, 1));
        heard.insert(heard.end(), wet.begin(), wet.end() - 44100);
        const int limit = std::max(dry, own) * 3 / 2;
        EXPECT_LE(kit::MaxJump(heard, 0), limit);
        EXPECT_LE(kit::MaxJump(heard, 1), limit);
    }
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
}  // namespace vorn
