// SPDX-License-Identifier: MIT
// The output call every core shares: Render(stereo, frames) writes `frames`
// interleaved stereo frames of 32 bits and never adds to what the caller's
// buffer held, so a board may sum several chips and saturate once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chips/huc6280_psg.h"
#include "chips/k054539.h"
#include "chips/qsound.h"
#include "chips/sn76489.h"
#include "chips/ym2151.h"
#include "chips/ym2413.h"
#include "chips/ym2610.h"
#include "chips/ym2612.h"

namespace vorn::chips {
namespace {

constexpr int kFrames = 300;
constexpr int kRate = 44100;

// A fresh core of one kind, rendered into `buffer`.
using RenderFresh = std::function<void(std::vector<int32_t>& buffer)>;

struct Core {
    const char* name;
    RenderFresh render;
};

const std::vector<uint8_t>& Rom() {
    static const std::vector<uint8_t> rom(0x10000, 0x40);
    return rom;
}

std::vector<Core> Cores() {
    return {
        {"YM2151",
         [](std::vector<int32_t>& b) {
             Ym2151 ym(Ym2151::kDefaultClock, kRate);
             ym.Render(b.data(), kFrames);
         }},
        {"YM2612",
         [](std::vector<int32_t>& b) {
             Ym2612 ym;
             ASSERT_TRUE(ym.Init(7670453, kRate, true));
             ym.Render(b.data(), kFrames);
         }},
        {"YM2610",
         [](std::vector<int32_t>& b) {
             Ym2610 ym;
             ASSERT_TRUE(ym.Init(8000000, kRate, Rom().data(), Rom().size(), Rom().data(),
                                 Rom().size(), {}));
             ym.Render(b.data(), kFrames);
         }},
        {"YM2413",
         [](std::vector<int32_t>& b) {
             auto ym = std::make_unique<Ym2413>(kRate, 3579545);
             ym->Render(b.data(), kFrames);
         }},
        {"SN76489",
         [](std::vector<int32_t>& b) {
             Sn76489 sn(kRate, 3579545);
             sn.Render(b.data(), kFrames);
         }},
        {"QSound",
         [](std::vector<int32_t>& b) {
             QSound q(kRate);
             q.Start(Rom().data(), Rom().size(), 4000000);
             q.Render(b.data(), kFrames);
         }},
        {"K054539",
         [](std::vector<int32_t>& b) {
             K054539 k;
             k.AttachRom(Rom().data(), uint32_t(Rom().size()));
             k.Reset();
             k.Render(b.data(), kFrames);
         }},
        {"HuC6280 PSG",
         [](std::vector<int32_t>& b) {
             Huc6280Psg psg;
             psg.SetRate(kRate);
             psg.EndFrame(psg.CyclesFor(kFrames));
             ASSERT_GE(psg.Available(), kFrames);
             psg.Render(b.data(), kFrames);
         }},
    };
}

TEST(ChipRenderConvention, RenderWritesTheFramesWhateverTheBufferHeld) {
    for (const Core& core : Cores()) {
        // One spare frame past the end shows the core stops at `frames`.
        std::vector<int32_t> clean(2 * kFrames + 2, 0), dirty(2 * kFrames + 2, 12345);
        core.render(clean);
        core.render(dirty);
        EXPECT_TRUE(std::equal(clean.begin(), clean.end() - 2, dirty.begin())) << core.name;
        EXPECT_EQ(dirty[2 * kFrames], 12345) << core.name;
        EXPECT_EQ(dirty[2 * kFrames + 1], 12345) << core.name;
    }
}

}  // namespace
}  // namespace vorn::chips
