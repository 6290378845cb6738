// SPDX-License-Identifier: MIT
// Song changes never jump: a cut ramps the old song out in a few
// milliseconds, and a change asked during a change fades out what sounds
// (at every switch mode, across sample rates) while the new song comes in.
// Measured on steady tones as the largest step from one sample to the next
// against the tones' own largest step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::Tone;
using kit::WaitUntil;

class SongRampTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::InstallSynthFormats();
        kit::ClearSynths();
        SetOutputRate(44100, 16, 2);
        list.Init(44100, 16, 2);
    }
    void TearDown() override {
        list.Close();
        SetOutputRate(44100, 16, 2);
    }

    // Renders `frames` in blocks of `block`, appending to `heard`.
    void Render(int frames, int block) {
        std::vector<int16_t> out;
        for (; frames > 0; frames -= block) {
            const int n = std::min(frames, block);
            out.assign(static_cast<size_t>(n) * 2, 0);
            const int got = list.Render(out.data(), n * 4);
            heard.insert(heard.end(), out.begin(), out.begin() + got / 2);
        }
    }

    // The largest step between neighbouring samples of one channel.
    int LargestStep(size_t from = 0) const {
        int largest = 0;
        for (size_t i = std::max<size_t>(from, 2); i < heard.size(); ++i)
            largest = std::max(largest, std::abs(heard[i] - heard[i - 2]));
        return largest;
    }

    kit::FakeHost host;
    SoundList list;
    std::vector<int16_t> heard;
};

// A tone's own largest step: amplitude x 2 pi f / rate.
int ToneStep(double frequency, int rate, int amplitude = 8000) {
    return static_cast<int>(std::ceil(amplitude * 2 * std::numbers::pi * frequency / rate));
}

// A cut between two steady tones, asked in blocks smaller and larger than
// its ramp: no step beyond twice the tones' own, and after the ramp the new
// song plays on exactly from where the ramp left it.
TEST_F(SongRampTest, CutRampsTheOldSongOut) {
    for (int block : {64, 1024}) {
        SCOPED_TRACE(block);
        list.Close();
        list.Clear();
        heard.clear();
        SynthConfig a = Tone(440, 20000), b = Tone(660, 20000);
        kit::SetSynth("/r/a.syn", a);
        kit::SetSynth("/r/b.syn", b);
        list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        list.Add("/r/a.syn", nullptr, kAddEnqueueOnly);
        list.Add("/r/b.syn", nullptr, kAddEnqueueOnly);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        Render(1013, block);  // a stops where its sine is far from zero
        ASSERT_TRUE(list.PlayRelative(1));
        list.WaitIdle();
        const size_t changeAt = heard.size();
        Render(4410, block);
        list.WaitIdle();
        EXPECT_EQ(list.GetCurrentIndex(), 1);
        EXPECT_LE(LargestStep(), 2 * ToneStep(660, 44100));
        // 5 ms at 44100 Hz: 220 frames of ramp, then b as it is.
        const int ramp = 220;
        std::vector<int16_t> after(heard.begin() + static_cast<long>(changeAt) + ramp * 2,
                                   heard.end());
        EXPECT_EQ(after, SynthSamples(b, ramp, 4410 - ramp));
    }
}

// Next asked during a change, in each switch mode and across sample rates:
// what sounds fades out, the next song comes in, nothing jumps, and the
// last song asked for is the one that plays in the end.
TEST_F(SongRampTest, ChangeAskedDuringAChangeStartsFromWhatSounds) {
    struct Case {
        const char* what;
        SwitchMode mode;
        int fadeMs;
        std::vector<int> rates;  // of the songs, in list order
        // Frames rendered before each Next (odd counts: the tones are off
        // their zero crossings there).
        std::vector<int> nextsAt;
    } cases[] = {
        {"second next halfway into a 3 s cross-fade",
         SwitchMode::CrossFade,
         3000,
         {44100, 44100, 44100},
         {4451, 66187}},
        {"second next halfway into a fade-out",
         SwitchMode::FadeOut,
         1000,
         {44100, 44100, 44100},
         {4451, 22087}},
        {"three quick nexts across rates",
         SwitchMode::CrossFade,
         1000,
         {44100, 48000, 44100, 48000},
         {4451, 4451, 4451}},
        {"next during a cut's ramp", SwitchMode::Cut, 1000, {44100, 44100, 44100}, {4451, 101}},
    };
    const double freqs[] = {440, 550, 660, 770};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.Close();
        list.Clear();
        heard.clear();
        SetOutputRate(44100, 16, 2);
        list.SetSwitchMode(static_cast<int>(c.mode));
        list.SetFadeTime(c.fadeMs);
        for (size_t i = 0; i < c.rates.size(); ++i) {
            SynthConfig cfg = Tone(freqs[i], 60000);
            cfg.rate = cfg.askRate = c.rates[i];
            const std::string path = "/r/" + std::to_string(i) + ".syn";
            kit::SetSynth(path, cfg);
            list.Add(path, nullptr, kAddEnqueueOnly);
        }
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        for (int frames : c.nextsAt) {
            Render(frames, 441);
            ASSERT_TRUE(list.PlayRelative(1));
            list.WaitIdle();
        }
        // Long enough for every fade and the tail to end.
        for (int i = 0; i < 40; ++i) {
            Render(4410, 441);
            list.WaitIdle();
        }
        EXPECT_EQ(list.GetCurrentIndex(), static_cast<int>(c.nextsAt.size()));
        EXPECT_EQ(list.GetTransitionState(), Transition::None);
        EXPECT_LE(LargestStep(), 2 * ToneStep(freqs[c.rates.size() - 1], 44100));
        // Only the last song sounds now, at its own level.
        std::vector<int16_t> tail(heard.end() - 8192 * 2, heard.end());
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(tail, 0), GetOutputRate()),
                    freqs[c.nextsAt.size()], 10);
        int peak = 0;
        for (int16_t v : tail) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_LE(peak, 8001);
    }
}

// A song asked during a cross-fade that cannot be loaded: what was coming in
// comes back up from where it had faded to and plays on, without a jump,
// instead of fading to silence.
TEST_F(SongRampTest, AChangeThatCannotLoadBringsWhatSoundsBack) {
    SynthConfig a = Tone(440, 60000), b = Tone(660, 60000), bad = Tone(550, 60000);
    bad.failOpen = true;
    kit::SetSynth("/r/a.syn", a);
    kit::SetSynth("/r/b.syn", b);
    kit::SetSynth("/r/bad.syn", bad);
    list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
    list.SetFadeTime(3000);
    for (const char* path : {"/r/a.syn", "/r/b.syn", "/r/bad.syn"})
        list.Add(path, nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    list.WaitIdle();
    Render(4451, 441);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    Render(66187, 441);
    list.PlayIndex(2);
    list.WaitIdle();
    for (int i = 0; i < 40; ++i) {
        Render(4410, 441);
        list.WaitIdle();
    }
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_LE(LargestStep(), 2 * ToneStep(660, 44100));
    std::vector<int16_t> tail(heard.end() - 8192 * 2, heard.end());
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(tail, 0), 44100), 660, 10);
    int peak = 0;
    for (int16_t v : tail) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GE(peak, 7900);
    EXPECT_LE(peak, 8001);
}

}  // namespace
}  // namespace vorn
