// SPDX-License-Identifier: MIT
// Entries that cannot play, through the real list and the output on the null
// device: each is loaded once, not again at every walk, until it is asked
// for itself; a list in which nothing plays stops and says so, and a song
// that can play, added or asked for, plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::Tone;

class FailedEntryTest : public kit::OutputTest {
protected:
    void Run(int frames) {
        for (; frames > 0; frames -= 2205) {
            Device()->AdvanceClock(2205);
            Device()->TakePlayed();
            SoundOutputPass();
            list.WaitIdle();
        }
    }
    int SaidNothingPlays() {
        int n = 0;
        for (const auto& [line, colour] : host.Lines())
            n += line.find("nothing in the list can play") != std::string::npos;
        return n;
    }
    kit::FakeHost host;
};

// Files handed over one by one (a folder walk that meets programs and
// libraries), none of which plays: each is opened once.
TEST_F(FailedEntryTest, EntryThatFailedIsNotOpenedAgainByTheWalks) {
    struct Case {
        const char* what;
        int flags;  // how the files arrive
    } cases[] = {
        {"added to play", 0},
        {"queued, then the first asked for", kAddEnqueueOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.Close();
        list.Clear();
        host.Clear();
        RequestPlayState(PlayState::kPlaying);
        constexpr int kBad = 6;
        std::atomic<int> opens[kBad];
        for (int i = 0; i < kBad; ++i) {
            opens[i] = 0;
            SynthConfig bad = Tone(440, 1000);
            bad.failOpen = true;
            bad.openCalls = &opens[i];
            kit::SetSynth("/f/bad" + std::to_string(i) + ".syn", bad);
        }
        for (int i = 0; i < kBad; ++i) {
            list.Add("/f/bad" + std::to_string(i) + ".syn", nullptr, c.flags);
            list.WaitIdle();
            Run(4410);
        }
        if (c.flags) list.PlayIndex(0);
        list.WaitIdle();
        Run(44100);
        list.PlayNext(1);  // the user's next walks the list once more
        list.WaitIdle();
        Run(4410);
        for (int i = 0; i < kBad; ++i) EXPECT_EQ(opens[i].load(), 1) << "entry " << i;
        EXPECT_EQ(GetPlayState(), PlayState::kStopped) << "nothing plays: the output stops";
        EXPECT_EQ(SaidNothingPlays(), 1) << "and says so once";

        // Asked for itself, an entry is tried again.
        list.PlayIndex(2);
        list.WaitIdle();
        EXPECT_EQ(opens[2].load(), 2);

        // A song that can play, added, plays.
        kit::SetSynth("/f/good.syn", Tone(660, 5000));
        const int good = list.Add("/f/good.syn", nullptr, 0);
        if (c.flags) list.PlayIndex(good);
        list.WaitIdle();
        Run(4410);
        EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
        EXPECT_EQ(list.GetCurrentIndex(), good);
        for (int i = 0; i < kBad; ++i) EXPECT_LE(opens[i].load(), 2) << "entry " << i;
    }
}

}  // namespace
}  // namespace vorn
