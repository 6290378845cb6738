// SPDX-License-Identifier: MIT
#include "display/top_bar.h"

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "display/skin_art.h"
#include "display/text_console.h"
#include "engine/command_ids.h"
#include "engine/io/utils.h"
#include "engine/recording.h"
#include "engine/sound_output.h"
#include "platform/audio_capture.h"

namespace vorn {
namespace {

using testing::DisplayTest;
using testing::FillInfo;
using testing::Pointer;
using testing::World;

class TopBarTest : public DisplayTest {
protected:
    // Which skin digit cell (row 141, 8 x 8) is drawn at (x, y) in white.
    int CellAt(int x, int y) {
        const Surface& skin = *Textures().parts.Get();
        for (int cell = 0; cell < 21; ++cell) {
            bool same = true;
            for (int j = 0; j < 8 && same; ++j)
                for (int i = 0; i < 8 && same; ++i)
                    same =
                        Back().At(x + i, y + j) == (skin.At(8 * cell + i, 141 + j) | 0xFF000000u);
            if (same) return cell;
        }
        return -1;
    }
    void Frame() {
        ClearBack();
        SoundInfo info = World().info;
        const PlayPosition pos{World().positionMs, World().elapsedMs};
        DrawMainPanel(0, 0, World().haveInfo ? &info : nullptr, &pos);
    }
};

TEST_F(TopBarTest, DigitCellsShowTheRightDigitsAndSeparators) {
    struct Case {
        bool hex;
        int value;
        int first, second;  // cells; second -1: only one cell drawn
    } cases[] = {
        {false, 7, 1, 8},                                                // "07"
        {false, 123, 3, 4},                                              // last two digits "23"
        {false, -1, 0, 0},                                               // two blanks
        {false, -2, 17, -1},                                             // one cell only
        {false, -3, 18, -1}, {true, -4, 19, -1}, {true, 0x1AB, 11, 12},  // "AB"
        {true, 0x0F, 1, 16},
    };
    Renderer().BlendOpaque();
    for (const Case& c : cases) {
        ClearBack();
        if (c.hex)
            DrawHexDigits(100, 50, c.value, 0xFFFFFFFF);
        else
            DrawDecimalDigits(100, 50, c.value, 0xFFFFFFFF);
        EXPECT_EQ(CellAt(100, 50), c.first) << c.value;
        if (c.second >= 0)
            EXPECT_EQ(CellAt(108, 50), c.second) << c.value;
        else
            EXPECT_EQ(Back().At(110, 53), 0xFF000000u) << c.value;
    }
}

TEST_F(TopBarTest, ValueBoxesRespondToClicks) {
    struct Case {
        int x, y;
        bool left, right;
        int wantSpeed;
    } cases[] = {
        {725, 5, true, false, 4096 + 128},
        {725, 5, false, true, 4096 - 128},
        {740, 5, true, false, 4096 + 8},
        {706, 4, true, false, 4096},  // the reset box
    };
    for (const Case& c : cases) {
        SetSpeed(c.wantSpeed != 4096 ? 4096 : 5000);
        Pointer(c.x, c.y, c.left, c.right);
        Frame();
        EXPECT_EQ(GetSpeed(), c.wantSpeed) << c.x;
    }
    // Past its ends the speed stops at the limit rather than staying put.
    SetSpeed(0xC0);
    Pointer(725, 5, false, true);
    Frame();
    EXPECT_EQ(GetSpeed(), 128);
    SetSpeed(0x7FC0);
    Pointer(725, 5, true);
    Frame();
    EXPECT_EQ(GetSpeed(), 0x8000);
    // The volume box's right click switches to the input gain, whose clicks
    // are set times 16.
    Pointer(660, 4, false, true);
    Frame();
    EXPECT_EQ(VolumeBoxMode(), 1);
    SetInputGain(4096);
    Pointer(675, 4, true);
    Frame();
    EXPECT_EQ(GetInputGain(), (4096 / 16 + 128) * 16);
}

TEST_F(TopBarTest, BoxesPostTheirCommands) {
    struct Case {
        int x, y;
        bool left, right;
        PlayState playState;
        int command;
    } cases[] = {
        {930, 20, true, false, PlayState::kStopped, cmd::kPrev},
        {940, 20, true, false, PlayState::kStopped, cmd::kPlay},
        {965, 20, true, false, PlayState::kStopped, cmd::kRepeatToggle},
        {965, 20, true, false, PlayState::kPlaying, cmd::kStop},
        {965, 20, false, true, PlayState::kPlaying, cmd::kOneSongToggle},
        {980, 18, true, false, PlayState::kStopped, cmd::kNext},
        {820, 20, false, true, PlayState::kStopped, cmd::kRemoveAll},
    };
    for (const Case& c : cases) {
        host.Clear();
        testing::SetEnginePlayState(c.playState);
        Pointer(c.x, c.y, c.left, c.right);
        Frame();
        ASSERT_EQ(host.Commands().size(), 1u) << c.x;
        EXPECT_EQ(host.Commands()[0].first, c.command) << c.x;
    }
    // Mode boxes step the play-list modes both ways; the visual box the mode.
    Pointer(990, 22, true);
    Frame();
    EXPECT_EQ(World().repeat, 1);
    World().order = 2;
    Pointer(1004, 22, false, true);
    Frame();
    EXPECT_EQ(World().order, 1);
    Pointer(978, 10, false, true);
    Frame();
    EXPECT_EQ(GetVisualMode(), 5);
}

TEST_F(TopBarTest, SeekBarSeeksOnlyASongWithLengthAndPosition) {
    FillInfo("tune", 200000);
    World().positionMs = 1000;
    Pointer(248 + 8 + 128, 12, true);  // the middle of the bar
    Frame();
    ASSERT_FALSE(World().controls.empty());
    EXPECT_EQ(World().controls.back().first, kSeek);
    EXPECT_EQ(World().controls.back().second, 100000);
    World().controls.clear();
    World().positionMs = 0;
    Pointer(300, 12, true);
    Frame();
    EXPECT_TRUE(World().controls.empty());
}

TEST_F(TopBarTest, MessageLogVisibilityFollowsThePointer) {
    FillInfo("tune", 1000);
    ConsolePrint("hello\n", 0xFFFFFF);
    EXPECT_EQ(ConsoleShowFrames().load(), 512);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 511);
    // Resting on the log holds a low count at 7.
    ConsoleShowFrames().store(3);
    Pointer(600, 700);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 7);
    Pointer(600, 700);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 7);
    // A left click on it hides it at once.
    Pointer(600, 700, true);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 0);
    // Hovering the strip at the bottom shows it for 15 frames, a click for 511.
    Pointer(520, 760);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 15);
    ConsoleShowFrames().store(0);
    Pointer(520, 760, true);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 511);
    // Without a sound the log is not drawn and does not count down.
    World().haveInfo = false;
    ConsoleShowFrames().store(100);
    Frame();
    EXPECT_EQ(ConsoleShowFrames().load(), 100);
}

TEST_F(TopBarTest, GoldenBarStates) {
    // No sound: "no sound" in glyph text, red lamps.
    Frame();
    EXPECT_TRUE(testing::MatchesGolden(Back(), "top_bar_no_sound", 0, 0, 1024, 32));

    // Playing with a position, muted, recording, selector shown, three entries.
    FillInfo("tune", 185000);
    World().positionMs = 61230;
    testing::SetEnginePlayState(PlayState::kPlaying);
    SetMute(1);
    ASSERT_TRUE(StartRecording());
    World().entries = 3;
    World().index = 1;
    World().repeat = 1;
    World().order = 2;
    Display().selectorVisible.store(true);
    Display().fps.store(60);
    Frame();
    EXPECT_TRUE(testing::MatchesGolden(Back(), "top_bar_playing", 0, 0, 1024, 32));

    // Paused, pointer over the speed value (highlight), loading.
    testing::SetEnginePlayState(PlayState::kPaused);
    World().busy = true;
    StopRecording();
    Pointer(725, 5);
    Frame();
    EXPECT_TRUE(testing::MatchesGolden(Back(), "top_bar_paused_hover", 0, 0, 1024, 32));
}

// The file name fills the strip from x 166 up to the title drawn over it;
// a name too long for that room is cut with "..." on a character boundary,
// however long the title (text measured at 6 pixels a byte).
TEST_F(TopBarTest, LongFileNamesAreCutWithAnEllipsis) {
    testing::InstallBlockText();
    const std::string longName(100, 'n');
    const std::string longTitle(120, 't');
    const struct {
        std::string title, name, shown;
    } cases[] = {
        {"", longName, std::string(54, 'n') + "..."},  // to the strip's end, 342 pixels
        {"tune", "song.mp3", "song.mp3"},
        {longTitle, "a-long-file-name.mp3", "a-long-fi..."},  // 72 pixels before the title
        {longTitle, "曲名の長いファイル.mp3", "曲名の..."},
        {std::string(30, 't'), std::string(70, 'n'), std::string(54, 'n') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.size());
        FillInfo(c.title.c_str(), 1000);
        std::strncpy(World().info.name, c.name.c_str(), sizeof World().info.name - 1);
        testing::Drawn().clear();
        Frame();
        std::vector<std::string> names;
        for (const testing::DrawnText& t : testing::Drawn())
            if (t.x == 166 && t.y == 20) names.push_back(t.text);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], c.shown);
    }
    InstallTextPainter({});
    SetTextCanvasEnabled(false);
}

// After the slash: the length, blank only for a length of 0. A song without
// a known length (-1) shows digits as one of 1 ms does.
TEST_F(TopBarTest, TheLengthFieldIsBlankOnlyForAZeroLength) {
    auto lengthField = [&](int lengthMs) {
        FillInfo("tune", lengthMs);
        Frame();
        std::vector<uint32_t> px;
        for (int y = 2; y < 10; ++y)
            for (int x = 448; x < 512; ++x) px.push_back(Back().At(x, y));
        return px;
    };
    const auto digits = lengthField(1);  // "00:00.00"
    const struct {
        int lengthMs;
        bool shown;
    } cases[] = {{-1, true}, {0, false}, {185000, false}};
    for (const auto& c : cases) EXPECT_EQ(lengthField(c.lengthMs) == digits, c.shown) << c.lengthMs;
}

std::unique_ptr<AudioCaptureDevice> MakeSilentCapture() {
    return std::make_unique<FakeCaptureDevice>();
}

// Every value of the bar shown at once, with the markers that move over
// them: the seek marker under the clock, the pointer's marker under the
// position, the meters' peak markers under the format and volume values.
class TopBarInUse : public TopBarTest {
protected:
    void ShowEverything() {
        FillInfo("tune", 600000);
        World().positionMs = 81230;  // the seek marker at x 248 + 34: under the clock
        testing::SetEnginePlayState(PlayState::kPlaying);
        World().entries = 0x123;
        World().index = 0x45;
        World().repeat = 2;
        World().order = 1;
        World().switchMode = 2;
        SetSpeed(0x1234);
        SetPitch(0x0FED);
        SetVolume(0x0180);
        Display().fps.store(0x3C);
        World().cast.casting = true;
        World().cast.listeners = 7;
        World().cast.maxListeners = 32;
        World().cast.bytesSent = 1000;
        SetCaptureDeviceFactory(&MakeSilentCapture);
        ASSERT_TRUE(StartCapture());
        SetInputPeaks(18000, 18000);
        AddFileReadBytes(4096);
        testing::FillRingWithSine(1000, 12000);
        const OutputRingView ring = ReadOutputRing();
        ComputeSpectrum(ring.samples, ring.readPosBytes, ring.sizeBytes, -1);
    }
};

TEST_F(TopBarInUse, MarkersStayClearOfTheValues) {
    ShowEverything();
    for (int i = 0; i < 8; ++i) Frame();  // the input meters smooth their peaks in
    Pointer(248 + 8 + 150, 12);           // the pointer's marker under the position
    Frame();
    // Values are orange digits: white light on their rows comes from a marker.
    int over = 0;
    for (int y = 2; y < 10; ++y)
        for (int x = 248; x < 812; ++x) over += (Back().At(x, y) & 0xFF) > 0xC0;
    EXPECT_EQ(over, 0);
    // The markers are there, below the values.
    int markers = 0;
    for (int y = 10; y < 16; ++y)
        for (int x = 248; x < 812; ++x) markers += (Back().At(x, y) & 0xFF) > 0xC0;
    EXPECT_GT(markers, 20);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "top_bar_in_use", 0, 0, 1024, 32));
}

// A label written after a value starts a little past that value's last digit
// cell, so the two read apart. Skin rows 160..191 hold the bar's left half,
// rows 192..223 its right half.
TEST_F(TopBarTest, LabelsStartClearOfTheValueBeforeThem) {
    testing::InstallBlockText();
    DrawStaticPanel();
    const struct {
        const char* label;
        int valueEnd;  // screen x just past the value's last cell
    } cases[] = {
        {"pos", 288 + 64}, {"freq", 496 + 16}, {"bits", 535 + 48},
        {"ch", 606 + 16},  {"amp", 636 + 16},  {"tmp", 670 + 32},
        {"pch", 720 + 32}, {"net", 770 + 32},  {"fps", 976 + 16},
    };
    for (const auto& c : cases) {
        int x = -1;
        for (const testing::DrawnText& t : testing::Drawn())
            if (t.text == c.label && t.y == 162)
                x = t.x;
            else if (t.text == c.label && t.y == 194)
                x = t.x + 512;
        ASSERT_GE(x, 0) << c.label;
        EXPECT_GE(x - c.valueEnd, 2) << c.label;
    }
    InstallTextPainter({});
    SetTextCanvasEnabled(false);
}

// Labels are written into the skin at start: where each one lands the art is
// plain background, one colour a row, so no box, well or icon lies under it.
TEST(SkinArt, LabelPlacesArePlain) {
    const Surface skin = PaintKeyboardSkin();
    struct Label {
        int x, y, chars;
    } labels[] = {
        {265, 162, 4}, {358, 162, 3}, {2, 194, 4},   {74, 194, 4},  {112, 194, 2}, {142, 194, 3},
        {192, 194, 3}, {242, 194, 3}, {292, 194, 3}, {482, 194, 3}, {142, 226, 3}, {192, 226, 3},
        {242, 226, 3}, {64, 160, 25}, {64, 168, 11}, {64, 264, 11}, {463, 202, 5}, {463, 234, 5},
    };
    for (const Label& l : labels)
        for (int y = l.y; y < l.y + 8; ++y)
            for (int x = l.x; x < l.x + 5 * l.chars; ++x)
                ASSERT_EQ(skin.At(x, y), skin.At(l.x, y)) << l.x << ", " << l.y << " at " << x;
}

TEST_F(TopBarTest, ConsolePrintsColourEscapesWrapsAndScrolls) {
    TextConsole& c = Console();
    ASSERT_TRUE(c.HasCells());
    c.Create(&Textures().glyphFonts[1], 512, 648, 50, 15, 6, 8);
    const std::string text = std::string("\x01\xFF\x00\x00", 4) +
                             "abc\x02"
                             "def";
    c.Print(text, 0x00FF00);
    EXPECT_EQ(c.CellColour(0, 0), 0xFF0000u);
    EXPECT_EQ(c.CellColour(2, 0), 0xFF0000u);
    EXPECT_EQ(c.CellColour(3, 0), 0x00FF00u);
    EXPECT_EQ(c.CellGlyph(5, 0), 'f');
    EXPECT_EQ(c.CursorColumn(), 6);
    // An escape cut short ends the text.
    c.Print(std::string("x\x01\x10", 3), 0x123456);
    EXPECT_EQ(c.CursorColumn(), 7);
    // The 51st character of a line wraps.
    c.Create(&Textures().glyphFonts[1], 512, 648, 50, 15, 6, 8);
    c.Print(std::string(51, 'w'), 0xFFFFFF);
    EXPECT_EQ(c.CursorRow(), 1);
    EXPECT_EQ(c.CursorColumn(), 1);
    EXPECT_EQ(c.CellGlyph(0, 1), 'w');
    // A 16th line scrolls the log up by one.
    c.Create(&Textures().glyphFonts[1], 512, 648, 50, 15, 6, 8);
    for (int i = 0; i < 16; ++i) c.Print(std::string(1, char('A' + i)) + "\n", 0xFFFFFF);
    EXPECT_EQ(c.CellGlyph(0, 0), 'C');
    EXPECT_EQ(c.CellGlyph(0, 13), 'P');
    EXPECT_EQ(c.CellGlyph(0, 14), -1);
    EXPECT_EQ(c.CursorRow(), 14);

    // The log as drawn: outline, half-dark backing, coloured glyphs.
    c.Create(&Textures().glyphFonts[1], 512, 648, 50, 15, 6, 8);
    c.Print(std::string("status ") + std::string("\x01\x40\xC0\xFF", 4) + "blue\x02 white\n",
            0xFFFFFF);
    c.Print("second line 0123456789 abcdefghijklmnopqrstuvwxyz!", 0xE0E040);
    for (int y = 640; y < 768; ++y)
        for (int x = 500; x < 820; ++x)
            Back().Row(y)[x] = ((x / 8 + y / 8) & 1) ? 0xFF406080 : 0xFF204030;
    Renderer().BlendAdditive();  // the bar's preset when the log is drawn
    DrawConsole(Renderer(), c);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "message_log", 500, 640, 320, 128));
}

}  // namespace
}  // namespace vorn
