// SPDX-License-Identifier: MIT
// Changes of speed and pitch through the output path on the null device's
// clock: the sound goes on without a cut or a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

constexpr int kRate = 44100;
constexpr int kPass = 2205;  // 50 ms, as on the desktop

class TimeStretchTest : public kit::OutputTest {
protected:
    void SetUp() override {
        kit::OutputTest::SetUp();
        list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
    }
    // What the device plays over `passes` passes of 50 ms.
    void Run(int passes, std::vector<int16_t>& into) {
        for (int i = 0; i < passes; ++i) {
            Device()->AdvanceClock(kPass);
            std::vector<int16_t> played = Device()->TakePlayed();
            into.insert(into.end(), played.begin(), played.end());
            SoundOutputPass();
        }
    }
};

// A 440 Hz tone through the steps a user makes with the keys: slower,
// pitch up three times (across 1, where the stretcher reorders its
// stages), then faster. No sample may jump by more than a little over the
// largest step of the tone at its highest pitch, and no 10 ms may fall
// silent.
TEST_F(TimeStretchTest, SpeedAndPitchStepsNeitherCutNorClick) {
    kit::SynthConfig tone;
    tone.frequency = 440;
    tone.lengthMs = 60000;
    tone.amplitude = 8000;
    kit::SetSynth("/s/tone.syn", tone);
    list.Add("/s/tone.syn", nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    ASSERT_TRUE(kit::WaitUntil([&] { return list.IsSwitchPending(); }));
    list.WaitIdle();
    std::vector<int16_t> heard;
    Run(20, heard);
    heard.clear();  // the start of the device, not measured
    Run(10, heard);
    const struct {
        int speed, pitch;
    } steps[] = {{3840, 4096}, {3840, 4352}, {3840, 4608}, {3840, 4864}, {4352, 4864}};
    for (const auto& s : steps) {
        SetSpeed(s.speed);
        SetPitch(s.pitch);
        Run(10, heard);
    }
    const double highest = 440.0 * 4864 / 4096;
    const int toneStep = int(std::ceil(tone.amplitude * 2 * M_PI * highest / kRate));
    EXPECT_LT(kit::MaxJump(heard, 0), 2 * toneStep);
    const std::vector<double> rms = kit::RmsEnvelope(kit::Channel(heard, 0), kRate / 100);
    const double tone_rms = tone.amplitude / 32768.0 / std::sqrt(2.0);
    EXPECT_GT(*std::min_element(rms.begin(), rms.end()), tone_rms / 2);
}

}  // namespace
}  // namespace vorn
