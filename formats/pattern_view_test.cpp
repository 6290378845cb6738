// SPDX-License-Identifier: MIT
// The module source's channel and pattern panels drawn headless on the
// software renderer.
#include "formats/pattern_view.h"

#include <memory>
#include <string>
#include <vector>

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

// 4 * 0.12 s gives 48 sound blocks of 10 ms each in Playing.
constexpr int kRowsHeard = 4;  // 0.5 s at 0.12 s a row

// A volume of -1 and TrackerEffect::None leave those places empty.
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
    // Channel 0 climbs one note every four rows from C5. Channel 1 holds a panned bass an octave
    // lower, stopped by a note off at row 8. Channels 2 and 3 get a speed and a panned note only
    // when present. The position jump at row 31 loops the song.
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
    // Each block is 441 stereo frames, 10 ms at 44100 Hz. Example: 4 rows * 0.12 s * 100 + 1 = 49
    // blocks. Render takes the buffer's size in bytes.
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
    // Clearing first makes each frame's pixels and dirty rects its own.
    int Frame(XSoundFile& f, int code = 0) {
        ClearBack();
        DirtyRects().Clear();
        return f.DrawView(code);
    }
    // True when a single dirty rect wholly covers want.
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
    // Nine frames fill the delay lines; the tenth shows row 4.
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
    // The row has not moved since the last frame, so the panel is not repainted; Frame cleared the
    // back buffer, so nothing is lit.
    Frame(*f);
    EXPECT_FALSE(Dirty({0, 232, 1024, 632}));
    EXPECT_EQ(LitPixels(Back(), 0, 232, 1024, 400), 0);
    // kRedraw forces the repaint that a still row would skip.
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
    // Both the covered code and code 3 draw nothing and mark nothing dirty.
    EXPECT_EQ(Frame(*f, int(kViewCovered)), 0);
    EXPECT_EQ(Frame(*f, 3), 0);
    EXPECT_EQ(LitPixels(Back(), 0, 0, 1024, 640), 0);
    EXPECT_EQ(DirtyRects().Count(), 0);
    f->Close();
    // After Close the view still reports kDrewWholeView but lights no pixel.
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
        // Column 1023 is right of the right-hand row number (1010..1021), so it holds only the
        // band.
        const uint32_t band = Back().At(1023, y);
        // x 2..13 holds the left number's two characters; 0, 1 and 14..19 must match the band.
        for (int x = 2; x < 14; ++x) numbers += Back().At(x, y) != band;
        for (int x : {0, 1, 14, 15, 16, 17, 18, 19}) touching += Back().At(x, y) != band;
    }
    EXPECT_GT(numbers, 100);
    EXPECT_EQ(touching, 0);
}

// Channels declared but never used leave the columns wide.
TEST_F(PatternViewTest, ColumnsCountTheChannelsInUse) {
    const struct {
        int declared, lastUsed, columnWidth;
    } cases[] = {{32, 1, 76}, {32, 20, 40}, {32, 31, 20}, {2, 0, 76}};
    for (const auto& c : cases) {
        kit::TrackerSample a;
        ModuleBuilder m(ModuleFormat::Xm);
        m.Channels(c.declared).Sample(a).Pattern().Cell(0, c.lastUsed, Cell(kit::kNoteC5, 1));
        auto f = Playing(m.Build(), 1);
        ASSERT_TRUE(f);
        Frame(*f);
        EXPECT_EQ(f->view().columnWidth(), c.columnWidth) << c.declared << " " << c.lastUsed;
    }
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

// Rows of one channel and the pitch after the last (notes; 61 = C-5).
TEST(ChannelPitchTest, SlidesAndVibratoFromTheEffectColumns) {
    struct Row {
        int note, effect, volumeCommand, param, speed;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        double ticks;  // into the vibrato
        double pitch;
    } cases[] = {
        {"a plain note", {{61, 0, 0, 0, 6}}, 0, 61},
        {"slide up 16 units over five ticks", {{61, 2, 0, 0x10, 6}}, 0, 66},
        {"slide down 8 units over two ticks", {{61, 3, 0, 0x08, 3}}, 0, 60},
        {"a new note ends the slide", {{61, 2, 0, 0x10, 6}, {49, 0, 0, 0, 6}}, 0, 49},
        {"portamento to the note, part way", {{49, 0, 0, 0, 6}, {61, 4, 0, 0x20, 6}}, 0, 59},
        {"portamento to the note, arrived",
         {{49, 0, 0, 0, 6}, {61, 4, 0, 0x20, 6}, {0, 4, 0, 0, 6}},
         0,
         61},
        {"portamento from the volume column",
         {{49, 0, 0, 0, 6}, {0, 4, 0, 0x10, 6}, {55, 0, 11, 0, 6}},
         0,
         54},
        {"vibrato at its crest", {{61, 5, 0, 0x48, 6}}, 4, 61.5},
        {"fine vibrato is a quarter as deep", {{61, 26, 0, 0x48, 6}}, 4, 61.125},
        {"vibrato ends with the row that has none", {{61, 5, 0, 0x48, 6}, {0, 0, 0, 0, 6}}, 4, 61},
        {"vibrato with a volume slide goes on", {{61, 5, 0, 0x48, 6}, {0, 7, 0, 0x01, 6}}, 4, 61.5},
        {"note off", {{61, 0, 0, 0, 6}, {255, 0, 0, 0, 6}}, 0, 0},
        {"slides stop at the highest note", {{118, 2, 0, 0xFF, 31}}, 0, 120},
    };
    for (const Case& c : cases) {
        ChannelPitch p;
        for (const Row& r : c.rows) p.Row(r.note, r.effect, r.volumeCommand, r.param, r.speed);
        EXPECT_NEAR(p.Now(c.ticks), c.pitch, 1e-9) << c.what;
    }
}

// One glyph byte followed by the rest, matching PatternCellText::text.
std::string Text(int glyph, const char* rest) { return std::string(1, char(glyph)) + rest; }

// Every row of the effect and volume-command glyph tables, with parameters
// whose high and low digits differ so that a swapped digit shows.
TEST(PatternViewGlyphs, EffectsAndVolumeCommands) {
    // The same values as the view's own colours, repeated so the test checks them.
    constexpr uint32_t kGreen = 0xFF00E000, kBlue = 0xFF8080FF, kPurple = 0xFFE000E0,
                       kRed = 0xFFF00000, kLight = 0xFFC0C0C0;
    struct Case {
        int effect, param;
        std::string text;  // "" for nothing
        uint32_t colour;
        bool tilde;
    } effects[] = {
        {0, 0x12, "", 0, false},
        {22, 0x12, "", 0, false},
        {24, 0x12, "", 0, false},
        {31, 0x12, "", 0, false},
        {1, 0x37, Text(0xF0, "37"), kGreen, false},
        {2, 0x37, Text(0x18, "07"), kGreen, false},
        {3, 0x37, Text(0x19, "07"), kGreen, false},
        {4, 0x37, Text(0xBE, "37"), kGreen, false},
        {5, 0x37, Text(0x7E, "37"), kGreen, false},
        {11, 0x3F, Text(0x1E, "03"), kBlue, false},
        {11, 0xF4, Text(0x1F, "04"), kBlue, false},
        {11, 0x05, Text(0x19, "05"), kBlue, false},
        {6, 0x30, Text(0x18, "03"), kBlue, false},
        {6, 0x00, Text(0x17, ""), kBlue, false},
        {7, 0x05, " " + Text(0x19, "5"), kBlue, true},
        {8, 0x37, Text(0xF0, "37"), kBlue, false},
        {9, 0x37, Text(0x70, "37"), kPurple, false},
        {10, 0x37, Text(0x1A, "37"), kRed, false},
        {12, 0x37, Text(0x19, "37"), kRed, false},
        {13, 0x37, Text(0x76, "37"), kBlue, false},
        {14, 0x37, "^^^", kRed, false},
        {15, 0x37, Text(0x13, "37"), kRed, false},
        {16, 0x37, Text(0x0D, "37"), kRed, false},
        {17, 0x37, Text(0x0E, "37"), kRed, false},
        {18, 0x37, Text(0x7E, "37"), kBlue, false},
        {19, 0x17, Text(0x1E, "07"), kGreen, false},
        {19, 0x27, Text(0x1F, "07"), kGreen, false},
        {19, 0x87, Text(0x70, "78"), kPurple, false},
        {19, 0x97, Text(0x13, "07"), kRed, false},
        {19, 0xA7, Text(0x1E, "07"), kBlue, false},
        {19, 0xB7, Text(0x1F, "07"), kBlue, false},
        {19, 0xC7, "^^^", kRed, false},
        {19, 0xD7, Text(0x64, "07"), kRed, false},
        {19, 0xE7, Text(0x44, "07"), kRed, false},
        {19, 0x37, Text(0x45, "37"), kLight, false},
        {20, 0x87, Text(0x70, "78"), kPurple, false},
        {20, 0xC7, "^^^", kRed, false},
        {20, 0x37, Text(0x53, "37"), kLight, false},
        {21, 0x37, Text(0x63, "37"), kBlue, false},
        {23, 0x37, Text(0x67, "37"), kBlue, false},
        {25, 0x37, "---", kLight, false},
        {26, 0x37, Text(0xF8, "37"), kGreen, false},
        {27, 0x37, Text(0x7E, "37"), kPurple, false},
        {28, 0x17, Text(0x1E, "07"), kGreen, false},
        {28, 0x27, Text(0x1F, "07"), kGreen, false},
        {28, 0x37, Text(0x58, "37"), kLight, false},
        {29, 0x3F, Text(0x1B, "03"), kPurple, false},
        {29, 0xF4, Text(0x1A, "04"), kPurple, false},
        {29, 0x34, Text(0x1D, ""), kPurple, false},
        {30, 0x37, Text(0x5E, "37"), kLight, false},
        {40, 0x37, Text(0x68, "37"), kLight, false},
    };
    for (const Case& c : effects) {
        const PatternCellText t = PatternView::EffectCell(c.effect, c.param);
        EXPECT_EQ(std::string(t.text), c.text) << "effect " << c.effect << " " << c.param;
        // Colour is checked only for shown text, since empty cells keep the default colour.
        if (!c.text.empty()) {
            EXPECT_EQ(t.colour, c.colour) << "effect " << c.effect << " " << c.param;
        }
        EXPECT_EQ(t.tilde, c.tilde) << "effect " << c.effect;
    }
    Case volumes[] = {
        {0, 0x37, "", 0, false},
        {1, 0x37, Text(0x76, "37"), kBlue, false},
        {2, 0x37, Text(0x70, "37"), kPurple, false},
        {3, 0x37, Text(0x18, "03"), kBlue, false},
        {4, 0x37, Text(0x19, "07"), kBlue, false},
        {5, 0x37, Text(0x1E, "37"), kBlue, false},
        {6, 0x37, Text(0x1F, "37"), kBlue, false},
        {7, 0x37, Text(0x0D, "37"), kGreen, false},
        {8, 0x37, Text(0x7E, "37"), kGreen, false},
        {9, 0x37, Text(0x1B, "07"), kPurple, false},
        {10, 0x37, Text(0x1A, "07"), kPurple, false},
        {11, 0x37, Text(0xBE, "A5"), kGreen, false},  // the effect's parameter
        {12, 0x37, Text(0x18, "37"), kGreen, false},
        {13, 0x37, Text(0x19, "37"), kGreen, false},
        {14, 0x37, Text(0x4E, "37"), kLight, false},
    };
    for (const Case& c : volumes) {
        // 0xA5 differs from every 0x37, so command 11 is seen to show the effect's parameter.
        const PatternCellText t = PatternView::VolumeCell(c.effect, c.param, 0xA5);
        EXPECT_EQ(std::string(t.text), c.text) << "volume command " << c.effect;
        if (!c.text.empty()) {
            EXPECT_EQ(t.colour, c.colour) << "volume command " << c.effect;
        }
    }
}

}  // namespace
}  // namespace vorn
