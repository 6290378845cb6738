// SPDX-License-Identifier: MIT
// Seeks through the real play list and the output on the null device (its
// clock driven by the test), on a signal whose every sample tells its place
// in the song: a seek the source makes lands where it was asked from the
// place heard and is heard at once; one the source refuses changes nothing
// heard; the caller never waits on the source's seek, and seeks asked while
// one runs add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "engine/sound_output_test_support.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/song_place.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::WaitUntil;

constexpr int kRate = 44100;
constexpr int kCountMs = 10;  // a sample's value is its place in 10 ms steps
constexpr int kPassFrames = 2205;

SynthConfig Counter(bool seekable) {
    SynthConfig c;
    c.lengthMs = 120000;
    c.countMs = kCountMs;
    c.seekable = seekable;
    return c;
}

class SeekTest : public kit::OutputTest {
protected:
    // Passes of 50 ms for `frames` of device time; the worker is waited for
    // after each unless `wait` is false (a seek it runs is held).
    std::vector<int16_t> Run(int frames, bool wait = true) {
        std::vector<int16_t> all;
        for (; frames > 0; frames -= kPassFrames) {
            Device()->AdvanceClock(kPassFrames);
            std::vector<int16_t> p = Device()->TakePlayed();
            all.insert(all.end(), p.begin(), p.end());
            SoundOutputPass();
            if (wait) list.WaitIdle();
        }
        return all;
    }
    // The place the last frame played carries, in ms of the song.
    static int PlaceMs(const std::vector<int16_t>& played) {
        return played.size() < 2 ? -1 : played[played.size() - 2] * kCountMs;
    }
    // The first frame whose place is not the one before it or the next
    // (-1: the place runs on throughout).
    static int FirstJump(const std::vector<int16_t>& played, int from = 0) {
        for (size_t i = 2 * static_cast<size_t>(from) + 2; i < played.size(); i += 2) {
            const int step = played[i] - played[i - 2];
            if (step != 0 && step != 1) return static_cast<int>(i / 2);
        }
        return -1;
    }
    void Play(bool seekable, int ms) {
        kit::SetSynth("/s/count.syn", Counter(seekable));
        ASSERT_EQ(list.Add("/s/count.syn", nullptr, 0), 0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        Run(ms * kRate / 1000);
    }
};

TEST_F(SeekTest, SeekLandsFromThePlaceHeardOrChangesNothing) {
    struct Case {
        const char* what;
        bool seekable;
        int playMs;  // before the seek
        int deltaMs;
    } cases[] = {
        {"forward", true, 4000, 5000},
        {"back", true, 9000, -5000},
        {"back past the start", true, 3000, -30000},
        {"forward, refused", false, 4000, 5000},
        {"back, refused", false, 9000, -5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.Close();
        list.Clear();
        Play(c.seekable, c.playMs);
        const int before = PlaceMs(Run(kPassFrames));
        list.SeekBy(c.deltaMs);
        list.WaitIdle();
        const std::vector<int16_t> after = Run(kRate);
        const int jump = FirstJump(after);
        if (!c.seekable) {
            EXPECT_EQ(jump, -1) << "the place jumps at frame " << jump << " from "
                                << after[2 * jump - 2] * kCountMs << " to "
                                << after[2 * jump] * kCountMs << " ms";
            EXPECT_NEAR(PlaceMs(after), before + 1000, 60) << "the song plays on";
            continue;
        }
        ASSERT_GE(jump, 0) << "the seek is heard";
        EXPECT_LT(jump, kRate * 4 / 10) << "heard within 0.4 s";
        // The place heard right after the splice (its ramp past).
        const int settled =
            std::min<int>(jump + kRate / 20, static_cast<int>(after.size() / 2) - 1);
        const int landed = after[2 * settled] * kCountMs - (settled - jump) * 1000 / kRate;
        EXPECT_NEAR(landed, std::max(0, before + c.deltaMs) + jump * 1000 / kRate, 300)
            << "landed at " << landed << " ms";
        EXPECT_EQ(FirstJump(after, settled), -1) << "and plays on from there";
    }
}

// The source's seek may take seconds (a stream opened anew): the caller has
// asked and gone, the list still answers what the display draws, the song
// plays on meanwhile, and seeks asked during it add up to one more.
TEST_F(SeekTest, SeekRunsOnTheListsWorkerAndSeeksAskedMeanwhileAddUp) {
    std::atomic<bool> hold{true};
    std::atomic<int> seeks{0};
    SynthConfig cfg = Counter(true);
    cfg.holdSeek = &hold;
    cfg.seekCalls = &seeks;
    kit::SetSynth("/s/held.syn", cfg);
    ASSERT_EQ(list.Add("/s/held.syn", nullptr, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    Run(2 * kRate);
    const int before = PlaceMs(Run(kPassFrames));

    list.SeekBy(5000);
    ASSERT_TRUE(WaitUntil([&] { return seeks.load() == 1; })) << "the worker seeks";
    EXPECT_GE(list.Control(kGetPosition, 0, 0), 0) << "the display's questions are answered";
    const std::vector<int16_t> meanwhile = Run(kRate / 2, false);
    EXPECT_EQ(FirstJump(meanwhile), -1) << "the song plays on while the seek runs";
    list.SeekBy(5000);
    list.SeekBy(-2000);
    hold = false;
    list.WaitIdle();
    EXPECT_EQ(seeks.load(), 2) << "the seeks asked meanwhile are one";
    const std::vector<int16_t> after = Run(kRate);
    const int jump = FirstJump(after);
    ASSERT_GE(jump, 0);
    const int settled = jump + kRate / 20;
    const int landed = after[2 * settled] * kCountMs - (settled - jump) * 1000 / kRate;
    // 5 s from the place heard, then 3 s more from where that one landed.
    EXPECT_NEAR(landed, before + 8000 + jump * 1000 / kRate, 300);
}

// --- on the signal that carries its place, in the speakers, the recording
// and the stream ------------------------------------------------------------------------

using SpliceSeekTest = testing::ThreePathsTest;

// A seek forward and back, in a source that seeks and in one that refuses:
// no path steps above twice the signal's own step; a seek made lands within
// 0.3 s of its 5 s and is heard within 0.4 s; a refused one changes nothing
// heard (no jump beyond 10 ms).
TEST_F(SpliceSeekTest, SeekIsSplicedIntoWhatIsHeard) {
    constexpr double kAct = 6.0, kEnd = 8.0;
    constexpr int kPass = kRate / 100;  // a pass every 10 ms, as the sound thread's
    struct Case {
        const char* what;
        bool seekable;
        int deltaMs;
    } cases[] = {
        {"forward", true, 5000},
        {"back", true, -5000},
        {"forward, refused", false, 5000},
        {"back, refused", false, -5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        kit::SynthConfig song = kit::SongPlace(30000);
        song.seekable = c.seekable;
        kit::SetSynth("/splice/seek.syn", song);
        ASSERT_TRUE(StartRecording());
        const std::string path = RecordingPath();
        Play("/splice/seek.syn");
        SoundOutputPass();
        std::vector<int16_t> device;
        for (int step = 0; step < static_cast<int>(kEnd * 100); ++step) {
            if (step == static_cast<int>(kAct * 100)) {
                list.SeekBy(c.deltaMs);
                list.WaitIdle();  // the worker's turn, as between two passes
            }
            const std::vector<int16_t> p = Step(kPass);
            device.insert(device.end(), p.begin(), p.end());
        }
        StopRecording();
        ASSERT_TRUE(WaitRecordingWrittenForTest());
        const auto file = kit::ReadWav(path);
        ASSERT_TRUE(file);
        struct Path {
            const char* name;
            const std::vector<int16_t>& pcm;
        } paths[] = {
            {"the speakers", device}, {"the recording", file->samples}, {"the stream", Cast()}};
        const double own = kit::SongPlaceOwnStep(kEnd + 6);
        for (const Path& p : paths) {
            ASSERT_GT(p.pcm.size(), static_cast<size_t>(kRate * 2)) << p.name;
            EXPECT_LE(kit::MaxJump(p.pcm, 0), 2 * own) << p.name;
            const std::vector<kit::PlaceJump> jumps =
                kit::FindJumps(kit::ReadPlaces(p.pcm, kRate, 5, 20, 1.0, 400), 0.012, 100);
            if (!c.seekable) {
                for (const kit::PlaceJump& j : jumps)
                    ADD_FAILURE() << p.name << ": at " << j.at << " s the song moved by " << j.by
                                  << " s";
                continue;
            }
            ASSERT_EQ(jumps.size(), 1u) << p.name;
            EXPECT_NEAR(jumps[0].by, c.deltaMs / 1000.0, 0.3) << p.name;
            if (p.pcm.data() == device.data()) {
                EXPECT_GE(jumps[0].at, kAct - 0.05) << p.name;
                EXPECT_LE(jumps[0].at, kAct + 0.4) << p.name << ": heard late";
            }
        }
    }
}

}  // namespace
}  // namespace vorn
