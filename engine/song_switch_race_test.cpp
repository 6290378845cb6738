// SPDX-License-Identifier: MIT
// The seams between the play list's loader worker and the sound thread: a
// request and a song's end that arrive together are applied in the order
// they came, and decks replaced while the sound thread renders are never
// used after they left (run under ThreadSanitizer by `make tsan`).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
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

class SongSwitchRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::InstallSynthFormats();
        kit::ClearSynths();
    }
    void TearDown() override {
        hold = false;
        SetOutputRate(44100, 16, 2);
    }
    kit::FakeHost host;
    // The held load may outlive a failed test's list: the flags outlive both.
    static inline std::atomic<bool> hold{false};
    static inline std::atomic<int> bOpens{0};
};

// Next asked as the song ends with nothing prepared: the end (which prepares
// the next song) and the request wait together behind a load in either
// order. Either way the list moves on by one song, loads it once, and plays
// it from its first frame.
TEST_F(SongSwitchRaceTest, NextAndTheEndOfASongAreAppliedInOrder) {
    for (bool endFirst : {true, false}) {
        SCOPED_TRACE(endFirst ? "the end, then next" : "next, then the end");
        kit::ClearSynths();
        hold = true;
        bOpens = 0;
        // a cannot overlap: nothing is prepared ahead, its end asks for b.
        SynthConfig a = Tone(440, 50, false), b = Tone(660, 60000);
        b.holdOpen = &hold;
        b.openCalls = &bOpens;
        kit::SetSynth("/r/a.syn", a);
        kit::SetSynth("/r/b.syn", b);
        kit::SetSynth("/r/c.syn", Tone(880, 60000));
        SoundList list;
        list.Init(44100, 16, 2);
        list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
        for (const char* p : {"/r/a.syn", "/r/b.syn", "/r/c.syn"})
            ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        std::vector<int16_t> block(2 * 1000);
        list.Render(block.data(), 4000);
        list.WaitIdle();
        // a has 2205 frames: two more blocks reach its end.
        auto toTheEnd = [&] {
            for (int i = 0; i < 2; ++i) list.Render(block.data(), 4000);
        };
        if (endFirst) {
            toTheEnd();  // the worker loads b to follow a
            ASSERT_TRUE(WaitUntil([&] { return bOpens.load() == 1; }));
            ASSERT_TRUE(list.PlayRelative(1));
        } else {
            ASSERT_TRUE(list.PlayRelative(1));  // the worker loads b
            ASSERT_TRUE(WaitUntil([&] { return bOpens.load() == 1; }));
            toTheEnd();
        }
        hold = false;
        list.WaitIdle();
        ASSERT_TRUE(WaitUntil([&] {
            list.Render(block.data(), 400);
            list.WaitIdle();
            return list.GetCurrentIndex() == 1 && list.GetTransitionState() == Transition::None;
        }));
        list.Render(block.data(), 4000);
        list.WaitIdle();
        EXPECT_EQ(list.GetCurrentIndex(), 1);
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(block, 0), 44100), 660, 30);
        EXPECT_EQ(kit::SynthCreateCount("/r/b.syn"), 1) << "b loaded once";
        EXPECT_EQ(kit::SynthCreateCount("/r/c.syn"), 0) << "the list moved on by one song";
        list.Close();
    }
}

// The sound thread renders without a pause while requests replace the deck
// under it (cuts, cross-fades cut short, chosen entries): no deck or source
// is used after it left play, and once the requests stop the song heard is
// the list's current one.
TEST_F(SongSwitchRaceTest, DecksReplacedWhileTheSoundThreadRenders) {
    const double freqs[] = {440, 660, 880, 1320};
    std::vector<std::string> paths;
    for (double f : freqs) {
        paths.push_back("/r/" + std::to_string(static_cast<int>(f)) + ".syn");
        kit::SetSynth(paths.back(), Tone(f, 60000));
    }
    SoundList list;
    list.Init(44100, 16, 2);
    list.SetFadeTime(30);
    for (const auto& p : paths) ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread sound([&] {
        std::vector<int16_t> block(2 * 441);
        while (!stop.load()) {
            list.Render(block.data(), 441 * 4);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        const int seen = blocks.load();
        if (i % 3 == 2)
            list.PlayIndex(i % 4);
        else
            ASSERT_TRUE(list.PlayRelative(i % 2 ? 1 : -1));
        list.SetSwitchMode(i % 5 == 0 ? static_cast<int>(SwitchMode::Cut)
                                      : static_cast<int>(SwitchMode::CrossFade));
        // Some requests land while the last change still waits or fades.
        if (i % 4 == 0) {
            list.WaitIdle();
            ASSERT_TRUE(WaitUntil([&] { return blocks.load() > seen + 2; }));
        }
    }
    list.WaitIdle();
    ASSERT_TRUE(WaitUntil([&] {
        list.WaitIdle();
        return !list.IsSwitchPending() && list.GetTransitionState() == Transition::None;
    }));
    stop = true;
    sound.join();
    list.WaitIdle();
    std::vector<int16_t> block(2 * 8192);
    list.Render(block.data(), 8192 * 4);
    const int index = list.GetCurrentIndex();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 4);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(block, 0), 44100), freqs[index], 10);
    list.Close();
}

}  // namespace
}  // namespace vorn
