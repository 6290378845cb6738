// SPDX-License-Identifier: MIT
// Every control spliced into what is heard, through the real list and the
// output on the null device (its clock driven by the test): a signal that
// carries its place in the song plays, a control is used, and what the
// device, the recording and the caster got is read for its steps, for the
// place in the song heard (nothing skipped or heard twice) and for when the
// change is heard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/kit/signal.h"
#include "tests/kit/song_place.h"
#include "tests/kit/synth_format.h"

namespace vorn::testing {
namespace {

// --- the reader ---------------------------------------------------------------------------

// The reader finds a skip, a repeat and a silence that took song time, at
// their places and sizes, and nothing in the clean signal or across a pause.
TEST(SongPlaceTest, ReadsThePlaceAndFindsEveryJump) {
    const kit::SynthConfig song = kit::SongPlace(10000);
    const std::vector<int16_t> clean = kit::SynthSamples(song, 0, 44100 * 6);
    auto part = [&](double from, double seconds) {
        return kit::SynthSamples(song, static_cast<int64_t>(from * 44100),
                                 static_cast<int>(seconds * 44100));
    };
    auto join = [](std::vector<std::vector<int16_t>> parts) {
        std::vector<int16_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* what;
        std::vector<int16_t> pcm;
        double jumpAt;  // < 0: none
        double by;
    } cases[] = {
        {"clean", clean, -1, 0},
        {"skip of 30 ms", join({part(0, 1.0), part(1.03, 1.0)}), 1.0, 0.03},
        {"repeat of 20 ms", join({part(0, 1.5), part(1.48, 1.0)}), 1.5, -0.02},
        {"skip of 1 s", join({part(0, 2.0), part(3.0, 1.0)}), 2.0, 1.0},
        {"silence of 0.5 s, the song going on under it",
         join({part(0, 1.0), std::vector<int16_t>(44100, 0), part(1.5, 1.0)}), 1.5, 0.5},
        {"silence of 0.5 s, the song held (a pause)",
         join({part(0, 1.0), std::vector<int16_t>(44100, 0), part(1.0, 1.0)}), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<kit::PlaceReading> heard = kit::ReadPlaces(c.pcm);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(heard.front().place, heard.front().at, 0.002);
        const std::vector<kit::PlaceJump> jumps = kit::FindJumps(heard, 0.01);
        if (c.jumpAt < 0) {
            EXPECT_TRUE(jumps.empty()) << jumps.front().at << " s: " << jumps.front().by;
            continue;
        }
        ASSERT_EQ(jumps.size(), 1u);
        EXPECT_NEAR(jumps[0].at, c.jumpAt, 0.03);
        EXPECT_NEAR(jumps[0].by, c.by, 0.005);
    }
    EXPECT_NEAR(kit::MaxJump(clean, 0) / kit::SongPlaceOwnStep(6.0), 1.0, 0.01);
}

}  // namespace
}  // namespace vorn::testing
