// SPDX-License-Identifier: MIT
// What the output tests share: the fixture that plays a list through the null
// device (its clock driven by the test) and the tones and measures they use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"

namespace vorn::testing {

// 8 ms at 44.1 kHz: the cross-fade of a seek.
inline constexpr int kRampFrames = 352;

inline kit::SynthConfig Tone(double f, int ms, int16_t amplitude = 8000) {
    kit::SynthConfig c;
    c.frequency = f;
    c.lengthMs = ms;
    c.amplitude = amplitude;
    return c;
}

// The largest sample step of a sine (one channel): amplitude x 2 pi f / rate.
inline int ToneStep(double hz, int amplitude = 8000, int rate = 44100) {
    return static_cast<int>(std::ceil(amplitude * 2 * M_PI * hz / rate));
}

// The longest run of silent frames in `played` after its first sound.
inline int LongestSilenceAfterStart(const std::vector<int16_t>& played) {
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

class SoundOutputTest : public kit::OutputTest {
protected:
    void Play(const std::string& path) {
        list.Add(path, nullptr, kAddEnqueueOnly);
        list.PlayIndex(list.GetCount() - 1);
        ASSERT_TRUE(kit::WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
    }

    // A minute-long song whose samples tell its time in 10 ms steps, playing.
    void PlayCountingSong() {
        kit::SynthConfig c;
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

// The output tests that check what the speakers, the recording and the
// stream got: a WAV recording and the caster's feed kept in `Cast()`.
class ThreePathsTest : public SoundOutputTest {
protected:
    void SetUp() override {
        SoundOutputTest::SetUp();
        Settings().recordFormat = 0;
        Cast().clear();
        InstallCasterFeed(HearCast);
    }
    void TearDown() override {
        InstallCasterFeed(nullptr);
        SoundOutputTest::TearDown();
    }
    static std::vector<int16_t>& Cast() {
        static std::vector<int16_t> s_cast;
        return s_cast;
    }
    static void HearCast(const void* region, int bytes, int) {
        const auto* p = static_cast<const int16_t*>(region);
        Cast().insert(Cast().end(), p, p + bytes / 2);
    }

    kit::TempHome home;
    kit::FakeHost host;
};

}  // namespace vorn::testing
