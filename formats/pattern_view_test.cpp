// SPDX-License-Identifier: MIT
// The module source's channel and pattern panels drawn headless on the
// software renderer.
#include "formats/pattern_view.h"

#include <memory>
#include <string>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "formats/module_sound_file.h"
#include "tests/kit/module_builder.h"
#include "tests/kit/source_root.h"

namespace vorn {
namespace {

using kit::ModuleBuilder;
using kit::ModuleFormat;
using kit::TrackerCell;
using kit::TrackerEffect;
using testing::LitPixels;

constexpr int kRowsHeard = 4;  // 0.5 s at 0.12 s a row

TrackerCell Cell(int note, int instrument, int volume = -1,
                 TrackerEffect effect = TrackerEffect::None, int param = 0) {
    TrackerCell c;
    c.note = note;
    c.instrument = instrument;
    c.volume = volume;
    c.effect = effect;
    c.param = param;
    return c;
}

// Two square instruments over four channels, notes, volumes and a few commands.
std::string Song(ModuleFormat format, int channels) {
    kit::TrackerSample a, b;
    a.name = "lead square";
    b.name = "bass square";
    b.cycle = 64;
    ModuleBuilder m(format);
    m.Title("view song").Channels(channels).Rows(32).Sample(a).Sample(b).Pattern();
    for (int row = 0; row < 32; row += 4) m.Cell(row, 0, Cell(kit::kNoteC5 + row / 4, 1, 48));
    m.Cell(0, 1, Cell(kit::kNoteC5 - 12, 2, -1, TrackerEffect::Panning, 0x20));
    m.Cell(8, 1, Cell(kit::kNoteOff, 0));
    if (channels > 2) {
        m.Cell(2, 2, Cell(0, 0, -1, TrackerEffect::Speed, 6));
        m.Cell(3, 3, Cell(kit::kNoteC5 + 7, 1, 64, TrackerEffect::Panning, 0xC0));
    }
    m.Cell(31, 0, Cell(0, 0, -1, TrackerEffect::PositionJump, 0));
    return m.Build();
}

class PatternViewTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        UseGoldensIn(kit::SourcePath("formats/testdata"));
    }
    std::unique_ptr<ModuleSoundFile> Playing(const std::string& bytes, int rows = kRowsHeard) {
        auto f = std::make_unique<ModuleSoundFile>();
        if (!f->Init(44100, 16, 2)) return nullptr;
        if (!f->OpenImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            return nullptr;
        std::vector<int16_t> pcm(2 * 441);
        const int blocks = static_cast<int>(rows * ModuleBuilder::RowSeconds(6, 125) * 100) + 1;
        for (int i = 0; i < blocks; ++i) f->Render(pcm.data(), int(pcm.size() * 2));
        return f;
    }
    int Frame(XSoundFile& f, int code = 0) {
        ClearBack();
        DirtyRects().Clear();
        return f.DrawView(code);
    }
    bool Dirty(ScreenRect want) {
        for (const ScreenRect& r : DirtyRects().Rects())
            if (r.left <= want.left && r.top <= want.top && r.right >= want.right &&
                r.bottom >= want.bottom)
                return true;
        return false;
    }
};

TEST_F(PatternViewTest, ShowsTheRowsHeardNineFramesLate) {
    auto f = Playing(Song(ModuleFormat::Xm, 4));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->playState().row.load(), kRowsHeard);
    for (int i = 0; i < 9; ++i) Frame(*f);
    ResetChannelBrightness();
    EXPECT_EQ(Frame(*f), kDrewWholeView);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "module_view", 0, 32, 1024, 600));
    EXPECT_TRUE(Dirty({0, 32, 1024, 224}));
    EXPECT_TRUE(Dirty({0, 232, 1024, 632}));
}

TEST_F(PatternViewTest, TallChannelPanelAndHalfWidthPatterns) {
    auto f = Playing(Song(ModuleFormat::It, 2));
    ASSERT_TRUE(f);
    for (int i = 0; i < 10; ++i) Frame(*f, 2);
    // Code 2: a 96-pixel channel panel (four rows a column) and the pattern
    // panel on the left half only.
    EXPECT_GT(LitPixels(Back(), 0, 136, 512, 496), 0);
    EXPECT_EQ(LitPixels(Back(), 512, 136, 512, 496), 0);
    EXPECT_TRUE(Dirty({0, 136, 512, 632}));
    // Four columns of 76 pixels although the song has two channels.
    EXPECT_GT(LitPixels(Back(), 16 + 3 * 76, 136, 76, 496), 0);
    // Two channels: rows 0 and 1 of the first column, nothing below them.
    EXPECT_GT(LitPixels(Back(), 0, 32, 512, 24), 0);
    EXPECT_GT(LitPixels(Back(), 0, 56, 512, 24), 0);
    EXPECT_EQ(LitPixels(Back(), 0, 80, 512, 48), 0);
    // Another layout repaints the pattern panel at once: code 1, full width.
    Frame(*f, 1);
    EXPECT_GT(LitPixels(Back(), 512, 424, 512, 208), 0);
}

TEST_F(PatternViewTest, RedrawsThePatternOnlyWhenTheRowMoves) {
    auto f = Playing(Song(ModuleFormat::S3m, 4));
    ASSERT_TRUE(f);
    for (int i = 0; i < 12; ++i) Frame(*f);
    Frame(*f);
    EXPECT_FALSE(Dirty({0, 232, 1024, 632}));
    EXPECT_EQ(LitPixels(Back(), 0, 232, 1024, 400), 0);
    f->Control(kRedraw, 0, 0);
    Frame(*f);
    EXPECT_TRUE(Dirty({0, 232, 1024, 632}));
    // A seek moves the heard row once it has passed the delay.
    ASSERT_EQ(f->Control(kSeek, 2400, 0), 1);
    for (int i = 0; i < 9; ++i) Frame(*f);
    Frame(*f);
    EXPECT_TRUE(Dirty({0, 232, 1024, 632}));
}

TEST_F(PatternViewTest, NothingWhenCoveredOrClosed) {
    auto f = Playing(Song(ModuleFormat::Xm, 4));
    ASSERT_TRUE(f);
    EXPECT_EQ(Frame(*f, int(kViewCovered)), 0);
    EXPECT_EQ(Frame(*f, 3), 0);
    EXPECT_EQ(LitPixels(Back(), 0, 0, 1024, 640), 0);
    EXPECT_EQ(DirtyRects().Count(), 0);
    f->Close();
    EXPECT_EQ(Frame(*f), kDrewWholeView);
    EXPECT_EQ(LitPixels(Back(), 0, 0, 1024, 640), 0);
}

// Each row number keeps off the screen's edge and a character's width from the
// first column's notes: those strips hold only the row's band.
TEST_F(PatternViewTest, RowNumbersStandApartFromTheNotes) {
    auto f = Playing(Song(ModuleFormat::Xm, 4));
    ASSERT_TRUE(f);
    for (int i = 0; i < 10; ++i) Frame(*f);
    int numbers = 0, touching = 0;
    for (int y = 232; y < 632; ++y) {
        const uint32_t band = Back().At(1023, y);
        for (int x = 2; x < 14; ++x) numbers += Back().At(x, y) != band;
        for (int x : {0, 1, 14, 15, 16, 17, 18, 19}) touching += Back().At(x, y) != band;
    }
    EXPECT_GT(numbers, 100);
    EXPECT_EQ(touching, 0);
}

TEST(PatternViewLayout, ColumnsNarrowWithMoreChannels) {
    struct Case {
        int width, channels;
        bool noVolume;
        int columnWidth, detail;
    } cases[] = {
        {1024, 4, false, 76, 31},  {1024, 12, false, 76, 31},
        {1024, 13, false, 70, 15}, {1024, 18, false, 52, 7},
        {1024, 24, false, 40, 5},  {1024, 25, false, 20, 1},
        {512, 4, false, 76, 31},   {512, 8, false, 52, 7},
        {1024, 4, true, 76, 27},   // MOD: no volume column
        {1024, 0, false, 76, 31},  // no channels: counted as eight
    };
    for (const Case& c : cases) {
        int width = 0, detail = 0;
        PatternView::ColumnLayout(c.width, c.channels, c.noVolume, width, detail);
        EXPECT_EQ(width, c.columnWidth) << c.width << " px, " << c.channels << " channels";
        EXPECT_EQ(detail, c.detail) << c.width << " px, " << c.channels << " channels";
    }
}

}  // namespace
}  // namespace vorn
