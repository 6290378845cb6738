// SPDX-License-Identifier: MIT
// The GYM channel panel drawn headless on the software renderer.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "display/panel_draw.h"
#include "gamemusic/gym/gym_sound_file.h"
#include "tests/kit/gym_builder.h"
#include "tests/kit/open_bytes.h"

namespace vorn {
namespace {

using testing::LitPixels;

class GymPanelTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        UseGoldensIn(kit::SourcePath("gamemusic/gym/testdata"));
    }
    static std::unique_ptr<GymSoundFile> OpenBytes(const std::string& bytes) {
        auto f = std::make_unique<GymSoundFile>();
        if (!f->Init(44100, 16, 2)) return nullptr;
        if (!kit::OpenBytes(*f, bytes)) return nullptr;
        return f;
    }
    void Frame(XSoundFile& f) {
        ClearBack();
        DirtyRects().Clear();
        f.Draw();
    }
};

TEST_F(GymPanelTest, NothingWithoutASong) {
    GymSoundFile never;
    ASSERT_TRUE(never.Init(44100, 16, 2));
    Frame(never);
    EXPECT_EQ(LitPixels(Back(), 0, 0, 1024, 768), 0);
    EXPECT_EQ(DirtyRects().Count(), 0);
    GymSoundFile refused;
    ASSERT_TRUE(refused.Init(44100, 16, 2));
    const std::string packed = kit::GymBuilder().Packed(1).Frames(2).Build();
    EXPECT_FALSE(kit::OpenBytes(refused, packed));
    Frame(refused);
    EXPECT_EQ(LitPixels(Back(), 0, 0, 1024, 768), 0);
}

TEST_F(GymPanelTest, TenRowsAfterTheDelay) {
    auto f = OpenBytes(kit::GymBuilder()
                           .YmTone(0, 440)
                           .PsgTone(1, 440, 3)
                           .PsgStereo(0x22)
                           .Frames(60)
                           .End()
                           .Build());
    ASSERT_TRUE(f);
    // The delay lines hold the first nine frames back; the tenth shows the tones.
    for (int i = 0; i < 9; ++i) f->Draw();
    ResetChannelBrightness();
    Frame(*f);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "gym_panel", 0, 32, 1024, 144));
    ASSERT_EQ(DirtyRects().Count() >= 1, true);
    bool covered = false;
    for (const ScreenRect& r : DirtyRects().Rects())
        covered |= r.left == 0 && r.top <= 32 && r.right == 1024 && r.bottom >= 176;
    EXPECT_TRUE(covered);
    // Six FM rows at x 0 and four PSG rows at x 512: no fifth PSG row.
    EXPECT_GT(LitPixels(Back(), 0, 32 + 24 * 5, 512, 24), 0);
    EXPECT_GT(LitPixels(Back(), 512, 32 + 24 * 3, 512, 24), 0);
    EXPECT_EQ(LitPixels(Back(), 512, 32 + 24 * 4, 512, 48), 0);
}

TEST_F(GymPanelTest, KeysAppearNineFramesLate) {
    auto f = OpenBytes(kit::GymBuilder().YmTone(0, 440).Frames(60).End().Build());
    auto quiet = OpenBytes(kit::GymBuilder().Frames(60).End().Build());
    ASSERT_TRUE(f && quiet);
    // The keyboard strip of FM row 0 (x 32..335, below the row's top) looks
    // like the silent song's until the key reaches the front of its line.
    for (int i = 0; i < 10; ++i) {
        ResetChannelBrightness();
        Frame(*quiet);
        const Surface silent = Back();
        ResetChannelBrightness();
        Frame(*f);
        int differ = 0;
        for (int y = 36; y < 56; ++y)
            for (int x = 32; x < 336; ++x) differ += Back().At(x, y) != silent.At(x, y);
        if (i < 9)
            EXPECT_EQ(differ, 0) << "frame " << i;
        else
            EXPECT_GT(differ, 0) << "frame " << i;
    }
}

}  // namespace
}  // namespace vorn
