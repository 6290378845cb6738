// SPDX-License-Identifier: MIT
// The output's side paths through the null device, its clock driven by the
// test: the recording and the caster ramp as the speakers do, a recording
// writer that blocks never stalls the output, and a change of rate keeps the
// recording and the caster's stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "engine/sound_output_test_support.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn::testing {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::WaitUntil;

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
        if (i % 20 == 19) {
            ASSERT_TRUE(WaitRecordingWrittenForTest());
        }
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

}  // namespace
}  // namespace vorn::testing
