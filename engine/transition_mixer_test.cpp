// SPDX-License-Identifier: MIT
// The arithmetic of a song change: weights, the four ways of mixing a block,
// and fades long enough to leave 32 bits.
#include "engine/transition_mixer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace vorn {
namespace {

TEST(TransitionMixerTest, WeightOfTheNewSong) {
    struct Case {
        int progress, total, weight;
    } cases[] = {
        {0, 44100, 0},
        {4410, 44100, 410},  // MulDiv(4096, 4410, 44100) = 409.6
        {22050, 44100, 2048},
        {44099, 44100, 4096},
        {44100, 44100, 4096},
        {50000, 44100, 4096},
        {1, 3, 1365},
        {2, 3, 2731},  // rounds half away
        {5, 0, 4096},
        {-5, 100, 0},
        {INT_MAX - 1, INT_MAX, 4096},
        {INT_MAX / 2, INT_MAX, 2048},  // a fade at the clamp keeps its weight in range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransitionMixer::Weight(c.progress, c.total), c.weight)
            << c.progress << "/" << c.total;
        EXPECT_EQ(TransitionMixer::Done(c.progress, c.total), c.progress >= c.total);
    }
}

TEST(TransitionMixerTest, FadeFramesAndProgressStayInThirtyTwoBits) {
    struct Case {
        int ms, rate, frames;
    } cases[] = {
        {1000, 44100, 44100},
        {200, 44100, 8820},
        {0, 44100, 44},  // at least 1 ms
        {-7, 48000, 48},
        {kMaxFadeMs, 192000, static_cast<int>(int64_t{kMaxFadeMs} * 192000 / 1000)},
        {INT_MAX, 192000, static_cast<int>(int64_t{kMaxFadeMs} * 192000 / 1000)},
        {INT_MAX, 8000, static_cast<int>(int64_t{kMaxFadeMs} * 8000 / 1000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransitionMixer::FadeFrames(c.ms, c.rate), c.frames) << c.ms << "@" << c.rate;
        EXPECT_GT(TransitionMixer::FadeFrames(c.ms, c.rate), 0);
    }
    EXPECT_EQ(TransitionMixer::Advance(100, 4410), 4510);
    EXPECT_EQ(TransitionMixer::Advance(INT_MAX - 10, 4410), INT_MAX);
    EXPECT_EQ(TransitionMixer::Advance(5, -3), 5);
    // The whole of the longest fade weighs the new song in, step by step.
    const int total = TransitionMixer::FadeFrames(INT_MAX, 192000);
    int last = -1;
    for (int p = 0; p < total - 4410; p += total / 7) {
        const int e = TransitionMixer::Weight(p, total);
        EXPECT_GE(e, 0);
        EXPECT_LT(e, 4096);
        EXPECT_GT(e, last);
        last = e;
    }
}

TEST(TransitionMixerTest, MixesOneBlock) {
    const std::vector<int16_t> oldBlock{1000, -1000, 32767, -32768, 0, 7};
    const std::vector<int16_t> newBlock{-2000, 2000, -32768, 32767, 123, -7};
    auto mixed = [&](MixKind kind, int weight, int joinAt = 0) {
        std::vector<int16_t> out = oldBlock;
        TransitionMixer::Mix(kind, weight, out.data(), newBlock.data(),
                             static_cast<int>(out.size()), joinAt);
        return out;
    };
    auto formula = [&](int e, bool withNew) {
        std::vector<int16_t> out(oldBlock.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<int16_t>(
                ((withNew ? newBlock[i] * e : 0) + oldBlock[i] * (4096 - e)) >> 12);
        return out;
    };
    for (int e : {0, 1, 410, 2048, 4095, 4096}) {
        EXPECT_EQ(mixed(MixKind::CrossFade, e), formula(e, true)) << e;
        EXPECT_EQ(mixed(MixKind::FadeOut, e), formula(e, false)) << e;
    }
    EXPECT_EQ(mixed(MixKind::CrossFade, 5000), newBlock) << "weights are clamped";
    EXPECT_EQ(mixed(MixKind::FadeOut, -3), oldBlock);
    EXPECT_EQ(mixed(MixKind::Cut, 0), newBlock);
    // The join: the old song's last samples, then the new one from its first.
    EXPECT_EQ(mixed(MixKind::Join, 0, 4),
              (std::vector<int16_t>{1000, -1000, 32767, -32768, -2000, 2000}));
    EXPECT_EQ(mixed(MixKind::Join, 0, 0), newBlock);
    EXPECT_EQ(mixed(MixKind::Join, 0, 6), oldBlock);
}

}  // namespace
}  // namespace vorn
