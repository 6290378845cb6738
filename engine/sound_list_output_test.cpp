// SPDX-License-Identifier: MIT
// What plays next, through the real play list and the output on the null
// device (its clock driven by the test): songs added or handed over after a
// list ended, the end of a one-entry list, the end of a song by its length,
// stop-after-song, and the choice between a list step and a selector walk.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/command_ids.h"
#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::Tone;
using kit::WaitUntil;

class ListOutputTest : public kit::OutputTest {
protected:
    // Passes of 2205 frames for `frames` of device time; the worker is
    // waited for after each, as a real pass is 50 ms apart. Answers what the
    // device played.
    std::vector<int16_t> Run(int frames) {
        std::vector<int16_t> all;
        for (; frames > 0; frames -= 2205) {
            Device()->AdvanceClock(2205);
            std::vector<int16_t> p = Device()->TakePlayed();
            all.insert(all.end(), p.begin(), p.end());
            SoundOutputPass();
            list.WaitIdle();
        }
        return all;
    }

    // The strongest frequency of the last 8192 frames the device played.
    // (The device is written a whole buffer, 0.75 s, ahead of what it plays.)
    static double Heard(const std::vector<int16_t>& played) {
        if (played.size() < 8192 * 2) return 0;
        std::vector<int16_t> tail(played.end() - 8192 * 2, played.end());
        if (kit::IsSilent(tail)) return 0;
        return kit::PeakFrequency(kit::Channel(tail, 0), 44100);
    }

    kit::FakeHost host;
};

// A song given after the list has played to its end plays, the way it was
// given: handed over (added, then asked for) or added by the selector (added
// to play, which starts nothing by itself but lets the song follow).
TEST_F(ListOutputTest, SongGivenAfterTheEndOfTheListPlays) {
    struct Case {
        const char* how;
        bool askFor;     // the hand-over asks for the new entry
        bool beforeEnd;  // added in the last seconds of the song, before its end
    } cases[] = {
        {"handed over after the end", true, false},
        {"added by the selector after the end", false, false},
        {"added by the selector before the end", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        list.Close();
        list.Clear();
        host.Clear();
        RequestPlayState(PlayState::kPlaying);
        kit::SetSynth("/l/a.syn", Tone(440, 300));
        kit::SetSynth("/l/b.syn", Tone(1320, 20000));
        ASSERT_EQ(list.Add("/l/a.syn", nullptr, 0), 0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        Run(4410);
        if (!c.beforeEnd) Run(22050);  // a ends after 13230 frames
        const int index = list.Add("/l/b.syn", nullptr, 0);
        ASSERT_EQ(index, 1);
        if (c.askFor) list.PlayIndex(index);
        list.WaitIdle();
        std::vector<int16_t> played = Run(66150);
        EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
        EXPECT_NEAR(Heard(played), 1320, 10) << "the new song reaches the device";
        EXPECT_EQ(list.GetCurrentIndex(), 1);
    }
}

// The end of a one-entry list: the selector is asked once for its next row,
// the output keeps running with silence, and a next asked later plays
// without a restart.
TEST_F(ListOutputTest, OneEntryListRunsOnAtItsEnd) {
    kit::SetSynth("/l/a.syn", Tone(440, 200));
    ASSERT_EQ(list.Add("/l/a.syn", nullptr, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    std::vector<int16_t> played = Run(88200);
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    EXPECT_EQ(host.Commands(), (std::vector<std::pair<int, intptr_t>>{{cmd::kNextAtEnd, 1}}));
    ASSERT_GE(played.size(), 88200u * 2 - 4410 * 2) << "the device is fed on";
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(played.end() - 4410 * 2, played.end())));

    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    played = Run(44100);
    EXPECT_FALSE(kit::IsSilent(played)) << "the song plays again without a restart";
    EXPECT_EQ(host.Commands().size(), 2u) << "asked once more at the end of the song again";
}

// A source that plays on past its known length has ended by it: the list
// itself goes on (a step, or the selector for a list of one), once.
TEST_F(ListOutputTest, SongThatPlaysOnPastItsLengthEndsThere) {
    for (int entries : {2, 1}) {
        SCOPED_TRACE(entries);
        list.Close();
        list.Clear();
        host.Clear();
        kit::SetSynth("/l/a.syn", Tone(440, 0), 500);  // endless, says 500 ms
        kit::SetSynth("/l/b.syn", Tone(1320, 20000));
        ASSERT_EQ(list.Add("/l/a.syn", nullptr, kAddEnqueueOnly), 0);
        if (entries == 2) list.Add("/l/b.syn", nullptr, kAddEnqueueOnly);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        std::vector<int16_t> played = Run(44100);
        if (entries == 2) {
            EXPECT_EQ(list.GetCurrentIndex(), 1);
            EXPECT_NEAR(Heard(played), 1320, 10);
            EXPECT_TRUE(host.Commands().empty());
        } else {
            EXPECT_EQ(host.Commands(),
                      (std::vector<std::pair<int, intptr_t>>{{cmd::kNextAtEnd, 1}}));
        }
    }
}

// Stop after the song: the device gets the song to its last frame, then the
// list's worker stops playback; a song asked for afterwards plays again.
TEST_F(ListOutputTest, StopAfterSongStopsAndASongAskedForPlaysAgain) {
    const SynthConfig a = Tone(441.3, 1000);
    kit::SetSynth("/l/a.syn", a);
    kit::SetSynth("/l/b.syn", Tone(1320, 20000));
    list.SetRepeatMode(kStopAfterSong);
    list.Add("/l/a.syn", nullptr, kAddEnqueueOnly);
    list.Add("/l/b.syn", nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    std::vector<int16_t> played = Run(22050);
    ASSERT_TRUE(WaitUntil([] { return GetPlayState() == PlayState::kStopped; }));
    const std::vector<int16_t> rest = Run(44100);
    played.insert(played.end(), rest.begin(), rest.end());
    // The song to its last frame (past the few milliseconds its start may
    // ramp in), then silence.
    const std::vector<int16_t> song = kit::SynthSamples(a, 441, 44100 - 441);
    const auto at = std::search(played.begin(), played.end(), song.begin(), song.end());
    ASSERT_NE(at, played.end()) << "the song reaches the device whole";
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(at + song.size(), played.end())));
    EXPECT_EQ(list.GetCurrentIndex(), 0) << "nothing follows";
    list.SetRepeatMode(kRepeatNone);
    list.PlayIndex(1);
    list.WaitIdle();
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    EXPECT_NEAR(Heard(Run(44100)), 1320, 10);

    // A stop the user asked for stays: a song asked for changes, silently.
    RequestPlayState(PlayState::kStopped);
    list.PlayIndex(0);
    list.WaitIdle();
    EXPECT_EQ(GetPlayState(), PlayState::kStopped);
}

// The user's next and previous: a step through a list of two or more, a walk
// of the selector (asked of the host) for fewer.
TEST_F(ListOutputTest, NextStepsThroughTheListOrWalksTheSelector) {
    kit::SetSynth("/l/a.syn", Tone(440, 20000));
    kit::SetSynth("/l/b.syn", Tone(1320, 20000));
    list.Add("/l/a.syn", nullptr, 0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    Run(4410);
    list.PlayNext(1);
    list.PlayNext(-1);
    list.WaitIdle();
    EXPECT_EQ(host.Commands(),
              (std::vector<std::pair<int, intptr_t>>{{cmd::kNextAtEnd, 1}, {cmd::kNextAtEnd, -1}}));
    EXPECT_EQ(list.GetCurrentIndex(), 0);

    host.Clear();
    list.Add("/l/b.syn", nullptr, kAddEnqueueOnly);
    list.PlayNext(1);
    list.WaitIdle();
    EXPECT_NEAR(Heard(Run(44100)), 1320, 10);
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_TRUE(host.Commands().empty());
}

}  // namespace
}  // namespace vorn
