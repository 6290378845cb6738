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

// "/r/a.syn" and "/r/b.syn" listed, cutting, "a" current and rendered once.
void PlayTheFirstOfTwo(SoundList& list, std::vector<int16_t>& block) {
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    for (const char* p : {"/r/a.syn", "/r/b.syn"})
        ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    list.WaitIdle();
    list.Render(block.data(), static_cast<int>(block.size() * 2));
    list.WaitIdle();
    ASSERT_EQ(list.GetCurrentPath(), "/r/a.syn");
}

// A render stalled in a source (a slow disc or network) past the worker's
// wait for it keeps all it may still reach: the deck a change replaced and,
// once the list closes, the source it renders are freed only after it has
// returned.
TEST_F(SongSwitchRaceTest, WhatAStalledRenderMayReachIsKeptUntilItReturns) {
    static std::atomic<bool> stall{false};
    static std::atomic<int> held{0}, aGone{0};
    stall = false;
    held = 0;
    aGone = 0;
    SynthConfig a = Tone(440, 60000);
    a.holdRender = &stall;
    a.held = &held;
    a.destroyed = &aGone;
    kit::SetSynth("/r/a.syn", a);
    kit::SetSynth("/r/b.syn", Tone(660, 60000));
    SoundList list;
    std::vector<int16_t> block(2 * 441);
    ASSERT_NO_FATAL_FAILURE(PlayTheFirstOfTwo(list, block));

    stall = true;
    std::thread sound([&] { list.Render(block.data(), 441 * 4); });
    ASSERT_TRUE(WaitUntil([&] { return held.load() == 1; }));
    list.PlayIndex(1);  // a new deck: the worker frees the old one past its wait
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    list.WaitIdle();
    list.Close();  // a and b leave play: a is still rendering
    EXPECT_EQ(aGone.load(), 0) << "a source freed while its render runs";
    stall = false;
    sound.join();  // the render goes on through its deck and returns
    list.Close();
    EXPECT_EQ(aGone.load(), 1) << "freed once the render returned";
}

// A refresh of what plays asks the current source; when a change made
// meanwhile brought another song, the answer (the old song's) is written
// neither onto the new song's record nor onto its entry.
TEST_F(SongSwitchRaceTest, ARefreshAnsweredAfterAChangeWritesNothing) {
    static std::atomic<bool> holdInfo{false};
    static std::atomic<int> held{0};
    holdInfo = false;
    held = 0;
    SynthConfig a = Tone(440, 60000), b = Tone(660, 50000);
    a.title = "a";
    b.title = "b";
    a.holdInfo = &holdInfo;
    a.held = &held;
    kit::SetSynth("/r/a.syn", a);
    kit::SetSynth("/r/b.syn", b);
    SoundList list;
    std::vector<int16_t> block(2 * 441);
    ASSERT_NO_FATAL_FAILURE(PlayTheFirstOfTwo(list, block));

    // The change waits for the sound thread when the refresh asks a.
    list.PlayIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    list.WaitIdle();
    holdInfo = true;
    std::thread refresh([&] { list.RefreshCurrentInfo(); });
    ASSERT_TRUE(WaitUntil([&] { return held.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] {
        list.Render(block.data(), 441 * 4);
        return list.GetCurrentPath() == "/r/b.syn";
    }));
    holdInfo = false;  // a answers now, as the song it no longer is
    refresh.join();
    list.WaitIdle();
    const SoundInfo shown = list.GetCurrentInfo();
    EXPECT_STREQ(shown.title, "b");
    EXPECT_EQ(shown.lengthMs, 50000);
    ASSERT_TRUE(list.GetEntryInfo(0) && list.GetEntryInfo(1));
    EXPECT_STREQ(list.GetEntryInfo(0)->title, "a");
    EXPECT_STREQ(list.GetEntryInfo(1)->title, "b");
    EXPECT_EQ(list.GetEntryInfo(1)->lengthMs, 50000);

    // Asked again, the song that plays refreshes its own.
    list.RefreshCurrentInfo();
    EXPECT_STREQ(list.GetCurrentInfo().title, "b");
    list.Close();
}

// A disc's source that takes another of its tracks over is asked for its
// information by the worker without the source lock: a caller on another
// thread holding that lock inside the source (which may call into the list,
// whose mutex the worker holds) never stops the change of track.
TEST_F(SongSwitchRaceTest, ATrackTakenOverIsNotHeldUpByAnotherThreadInTheSource) {
    static std::atomic<bool> holdInfo{false};
    static std::atomic<int> held{0};
    holdInfo = false;
    held = 0;
    SynthConfig a = Tone(440, 60000), taken = Tone(550, 1000);
    a.title = "01";
    a.holdInfo = &holdInfo;
    a.held = &held;
    taken.takenByPlaying = true;
    kit::SetSynth("/r/a.syn", a);
    kit::SetSynth("/r/b.syn", taken);
    SoundList list;
    std::vector<int16_t> block(2 * 441);
    ASSERT_NO_FATAL_FAILURE(PlayTheFirstOfTwo(list, block));

    holdInfo = true;
    std::thread refresh([&] { list.RefreshCurrentInfo(); });
    ASSERT_TRUE(WaitUntil([&] { return held.load() == 1; }));
    ASSERT_TRUE(list.PlayRelative(1));
    const bool asked = WaitUntil([&] { return held.load() == 2; });
    holdInfo = false;
    refresh.join();
    list.WaitIdle();
    EXPECT_TRUE(asked) << "the worker waited for the source lock";
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_EQ(list.GetCurrentPath(), "/r/b.syn");
    list.Close();
}

}  // namespace
}  // namespace vorn
