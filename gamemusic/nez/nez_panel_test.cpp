// SPDX-License-Identifier: MIT
// The chip-music channel view: snapshots from the voice meters, the delay
// lines, the key of a known pitch and the drawn rows (golden images).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "display/panel_draw.h"
#include "gamemusic/nez/nez_sound_file.h"
#include "tests/kit/chip_builders.h"
#include "tests/kit/open_bytes.h"
#include "tests/kit/source_root.h"

namespace vorn {
namespace {

using testing::LitPixels;

TEST(ChipSnapshot, LevelsAreLimitedAndGameBoyVoicesReordered) {
    ChipVoiceMeters m;
    const int level[] = {480, 100, 300, 520, 40, 0, 0, 0};
    for (int v = 0; v < kChipMeterVoices; ++v) {
        m.level[size_t(v)] = level[v];
        m.period[size_t(v)] = 100 * (v + 1);
    }
    std::array<ChipChannelSnapshot, kApuChannels> apu{};
    SnapshotApuChannels(0, m, apu);
    EXPECT_EQ(apu[0].level, 255);
    EXPECT_EQ(apu[0].bar, 480);
    EXPECT_EQ(apu[3].level, 255);  // noise is limited like the squares
    EXPECT_EQ(apu[3].bar, 520);
    EXPECT_EQ(apu[4].level, 40);
    EXPECT_EQ(apu[2].period, 300);
    std::array<ChipChannelSnapshot, kDmgChannels> dmg{};
    SnapshotDmgChannels(0, m, dmg);
    EXPECT_EQ(dmg[2].bar, 520);  // noise row from the emulator's voice 3
    EXPECT_EQ(dmg[3].bar, 300);  // wave row from voice 2
    EXPECT_EQ(dmg[3].period, 300);
    // A non-zero first argument leaves the arrays alone.
    std::array<ChipChannelSnapshot, kApuChannels> kept{};
    kept[0].level = 7;
    SnapshotApuChannels(1, m, kept);
    EXPECT_EQ(kept[0].level, 7);
}

class ChipPanel : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        UseGoldensIn(kit::SourcePath("gamemusic/nez/testdata"));
    }
    static std::unique_ptr<NezSoundFile> Load(const std::string& image) {
        auto f = std::make_unique<NezSoundFile>();
        EXPECT_TRUE(f->Init(44100, 16, 2));
        if (!kit::OpenBytes(*f, image)) return nullptr;
        f->Control(kSetDisplayMode, 0, 0);  // the view is on screen
        return f;
    }
};

TEST_F(ChipPanel, NothingWithoutAFile) {
    NezSoundFile f;
    DrawFrame(f);
    EXPECT_EQ(LitPixels(Back(), 0, 32, 1024, 72), 0);
    ASSERT_TRUE(f.Init(44100, 16, 2));
    EXPECT_FALSE(kit::OpenBytes(f, "NESM"));
    DrawFrame(f);
    EXPECT_EQ(LitPixels(Back(), 0, 32, 1024, 72), 0);
}

TEST_F(ChipPanel, RowsFollowTheSoundNineFramesLate) {
    // 441 Hz: a hair above the A of 440 Hz, key 69.
    auto f = Load(kit::MakeSquareNsf({252}));
    ASSERT_TRUE(f);
    std::array<ChipViewRow, kChipViewRows> rows{};
    for (int frame = 1; frame <= 12; ++frame) {
        RenderDisplayFrame(*f);
        ASSERT_EQ(f->UpdateView(rows), kApuChannels);
        if (frame <= NezSoundFile::kDelayLead) {
            EXPECT_EQ(rows[0].level, 0) << frame;
            EXPECT_EQ(rows[0].note, 0) << frame;
        }
    }
    EXPECT_EQ(rows[0].level, 255);
    EXPECT_GT(rows[0].bar, 400);
    EXPECT_EQ(rows[0].note, 69);
    EXPECT_NEAR(rows[0].pitch, 0.75, 0.01);
    for (int i = 1; i < kApuChannels; ++i) EXPECT_EQ(rows[size_t(i)].level, 0) << i;

    RenderDisplayFrame(*f);
    DrawFrame(*f);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "chip_nes_view", 0, 32, 1024, 72));
    bool covered = false;
    for (const ScreenRect& r : DirtyRects().Rects())
        covered |= r.left == 0 && r.top <= 32 && r.right == 1024 && r.bottom >= 104;
    EXPECT_TRUE(covered);
    // Three rows on the left, two on the right.
    for (int i = 0; i < kApuChannels; ++i)
        EXPECT_GT(LitPixels(Back(), 512 * (i / 3), 32 + 24 * (i % 3), 512, 24), 0) << i;
}

TEST_F(ChipPanel, GameBoyFilesShowFourRows) {
    auto f = Load(kit::MakeSquareGbs({1750}));
    ASSERT_TRUE(f);
    for (int frame = 0; frame < 12; ++frame) {
        RenderDisplayFrame(*f);
        f->Draw();
    }
    RenderDisplayFrame(*f);
    DrawFrame(*f);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "chip_dmg_view", 0, 32, 1024, 72));
    EXPECT_EQ(LitPixels(Back(), 512, 32 + 24, 512, 24), 0);  // no fifth row
    EXPECT_STREQ(f->Labels()[3], "WAV");
}

// HES rows come straight from the sound chip's registers, one for each of
// its six channels: the same key and a full bar for a full-volume channel,
// nothing on the silent ones, the sixth drawn at the bottom of the right column.
TEST_F(ChipPanel, HesRowsFollowTheChipRegisters) {
    for (int channel : {0, 5}) {
        // 442 Hz: just above A, key 69.
        auto f = Load(kit::MakeToneHes({253}, {.channel = channel}));
        ASSERT_TRUE(f);
        std::array<ChipViewRow, kChipViewRows> rows{};
        for (int frame = 1; frame <= 12; ++frame) {
            RenderDisplayFrame(*f);
            ASSERT_EQ(f->UpdateView(rows), kHesChannels);
        }
        for (int i = 0; i < kHesChannels; ++i) {
            EXPECT_EQ(rows[size_t(i)].level, i == channel ? 255 : 0) << channel << i;
            EXPECT_EQ(rows[size_t(i)].bar, i == channel ? 480 : 0) << channel << i;
            EXPECT_EQ(rows[size_t(i)].note, i == channel ? 69 : 0) << channel << i;
        }
        EXPECT_STREQ(f->Labels()[channel], "PSG");
        RenderDisplayFrame(*f);
        DrawFrame(*f);
        for (int i = 0; i < kHesChannels; ++i)
            EXPECT_GT(LitPixels(Back(), 512 * (i / 3), 32 + 24 * (i % 3), 512, 24), 0) << i;
    }
}

}  // namespace
}  // namespace vorn
