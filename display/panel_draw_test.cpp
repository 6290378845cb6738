// SPDX-License-Identifier: MIT
#include "display/panel_draw.h"

#include <cmath>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"

namespace vorn {
namespace {

using testing::DisplayTest;

using PanelDrawTest = DisplayTest;

// Columns of row `y` that are not black.
std::vector<int> LitColumns(const Surface& s, int y, int from, int to) {
    std::vector<int> out;
    for (int x = from; x < to; ++x)
        if ((s.At(x, y) & 0xFFFFFF) != 0) out.push_back(x);
    return out;
}

TEST_F(PanelDrawTest, KeyboardKeysLandOnTheirKeys) {
    struct Case {
        int note;
        std::vector<int> columns;
        bool shortKey;
    } cases[] = {
        {60, {172, 173, 174}, false},  // C of octave 5 at x 172
        {61, {174, 175, 176}, true},   // C# is a short key at 174
        {0, {32, 33, 34}, false},
        {128, {32 + 10 * 28 + 18, 32 + 10 * 28 + 19, 32 + 10 * 28 + 20}, true},  // G# of octave 10
    };
    for (const Case& c : cases) {
        ClearBack();
        DrawKeyboardKey(3, 0, 100, c.note, 200, false);
        EXPECT_EQ(LitColumns(Back(), 110, 0, 400), c.columns) << c.note;
        EXPECT_EQ(LitColumns(Back(), 118, 0, 400).empty(), c.shortKey) << c.note;
        EXPECT_TRUE(LitColumns(Back(), 103, 0, 400).empty()) << c.note;  // keys start at y + 4
    }
    // Note 129 draws nothing but still flashes the channel.
    ClearBack();
    DrawChannelRow(0, 300, 5, 0, 100, 0, 0, 0, nullptr, 40, 1, nullptr, 0);
    ASSERT_GT(ChannelBrightness(5), 0);
    DrawKeyboardKey(5, 0, 100, 129, 100, true);
    EXPECT_EQ(ChannelBrightness(5), 0);
    EXPECT_TRUE(LitColumns(Back(), 110, 0, 1024).empty());
}

// A frequency names the key a musician would: 440 Hz is A (not the C or B
// a formula anchored on the wrong key gave), a hair below 440 Hz still A,
// and the pitch marker stands over the key that lights up.
TEST(KeyOfFrequencyTest, NamesTheKeyAndPlacesTheMarkerOverIt) {
    struct Case {
        double hz;
        int key;
        const char* name;
    } cases[] = {
        {440.0, 69, "A-5"},  {439.9, 69, "A-5"}, {442.0, 69, "A-5"},
        {261.63, 60, "C-5"}, {880.0, 81, "A-6"}, {220.0, 57, "A-4"},
        {277.18, 61, "C#5"}, {27.5, 21, "A-1"},  {4186.0, 108, "---"},
    };
    constexpr int kKeyOffset[12] = {0, 2, 4, 6, 8, 12, 14, 16, 18, 20, 22, 24};
    for (const Case& c : cases) {
        float offset = -7;
        int key = -1;
        ASSERT_TRUE(KeyOfFrequency(c.hz, offset, &key)) << c.hz;
        EXPECT_EQ(key, c.key) << c.hz;
        EXPECT_EQ(KeyName(key), c.name) << c.hz;
        // DrawChannelRow centres the marker on 172 + 28 x offset; the key's
        // 3-pixel quad starts at 32 + 28 x octave + its place in the octave.
        const double marker = 172 + 28.0 * offset;
        const double keyCentre = 32 + 28 * (key / 12) + kKeyOffset[key % 12] + 1.5;
        EXPECT_NEAR(marker, keyCentre, 3.0) << c.hz;
    }
    for (double none : {0.0, -5.0, std::nan(""), double(INFINITY)}) {
        float offset = 3;
        int key = 5;
        EXPECT_FALSE(KeyOfFrequency(none, offset, &key)) << none;
        EXPECT_EQ(key, 0);
        EXPECT_EQ(offset, 0.0f);
    }
}

// The sample players' views name the key at or below a pitch (cut toward
// zero, not rounded), keep the exact offset for the marker and show nothing
// for a pitch that has none.
TEST(KeyOfOctavesTest, CutsTowardZeroAndShowsNoPitchAsNoMarker) {
    struct Case {
        double octaves;
        int key;
    } cases[] = {
        {0.0, 60},  {0.75, 69}, {0.999, 71},   {1.0, 72},       {-0.01, 59},
        {-1.0, 48}, {-5.5, -6}, {100.0, 1000}, {-100.0, -1000},
    };
    for (const Case& c : cases) {
        float offset = -7;
        EXPECT_EQ(KeyOfOctaves(c.octaves, &offset), c.key) << c.octaves;
        EXPECT_EQ(offset, float(c.octaves)) << c.octaves;
        EXPECT_EQ(KeyOfOctaves(c.octaves, nullptr), c.key) << c.octaves;
    }
    for (double none : {kNoPitch, -double(INFINITY), double(INFINITY)}) {
        float offset = 3;
        EXPECT_EQ(KeyOfOctaves(none, &offset), 0) << none;
        EXPECT_EQ(offset, kNoPitchMarker) << none;
    }
}

TEST_F(PanelDrawTest, ChannelRowsFadeAtTheirRates) {
    // 112 per frame with a sounding note: 0x8000 after 293 frames; silent rows
    // add 32 more and get there after 228.
    DrawKeyboardKey(1, 0, 0, 60, 100, true);
    DrawKeyboardKey(2, 0, 0, 60, 100, true);
    for (int i = 0; i < 292; ++i)
        DrawChannelRow(0, 200, 1, 50, 100, 0, 0, 0.5f, "ch", 60, 2, nullptr, 0);
    EXPECT_LT(ChannelBrightness(1), 0x8000);
    DrawChannelRow(0, 200, 1, 50, 100, 0, 0, 0.5f, "ch", 60, 2, nullptr, 0);
    EXPECT_EQ(ChannelBrightness(1), 0x8000);
    for (int i = 0; i < 227; ++i)
        DrawChannelRow(0, 200, 2, 0, 0, 0, 0, 0, nullptr, 0, -1, nullptr, 0);
    EXPECT_LT(ChannelBrightness(2), 0x8000);
    DrawChannelRow(0, 200, 2, 0, 0, 0, 0, 0, nullptr, 0, -1, nullptr, 0);
    EXPECT_EQ(ChannelBrightness(2), 0x8000);
}

TEST_F(PanelDrawTest, GoldenChannelPanel) {
    ClearBack();
    BeginPanelDraw();
    struct Row {
        int channel, level, volume;
        float pitch, pan, amplitude;
        const char* name;
        int note, instrument;
        const char* text;
    } rows[] = {
        {0, 200, 100, 0.0f, 0.0f, 0.5f, "FM1", 60, 1, "lead"},
        {1, 80, 255, -2.5f, -1.0f, 1.0f, "FM2", 107, 0x1F, nullptr},  // B-8
        {2, 0, 0, 6.0f, 1.0f, 0.0f, nullptr, 108, -1, "a text longer than twenty-six characters"},
        {-1, 30, 64, 1.25f, 0.5f, 0.25f, "PSG", 36, 3, nullptr},
    };
    int y = 32;
    for (const Row& r : rows) {
        DrawChannelRow(0, y, r.channel, r.level, r.volume, r.pitch, r.pan, r.amplitude, r.name,
                       r.note, r.instrument, r.text, 0xFFE0C080);
        if (r.channel >= 0 && r.note <= 107)
            DrawKeyboardKey(r.channel, 0, y, r.note, r.volume, r.channel == 0);
        y += 24;
    }
    EXPECT_TRUE(testing::MatchesGolden(Back(), "channel_panel", 0, 32, 512, 96));
}

}  // namespace
}  // namespace vorn
