// SPDX-License-Identifier: MIT
#include "shell/mini_frame.h"

#include <gtest/gtest.h>

#include "tests/kit/bmp_builder.h"
#include "tests/kit/fifo.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// Checks the mini frame code against a synthetic skin whose every pixel is predictable. SkinPixel
// paints flat backgrounds in the two view bands, one lit dot per glyph cell and numbered sprite
// colours. TestSkin turns this into a 24-bit BMP and parses it, and GlyphDot says where a
// character's dot lands. With these, each test can compute the exact frame pixel a text, sprite or
// title column should change. The tests cover skin parsing and loading, both composed views and
// the text helpers.
constexpr uint32_t kNormalBg = 0x202020, kHoverBg = 0x303030;

// Glyph g has one lit pixel at (g mod 6, (g / 6) mod 8) of its cell; sprite
// state n is filled with 0x0000A0 + n, its top-left pixel black.
uint32_t SkinPixel(int x, int y) {
    if (y < 20) return kNormalBg;
    if (y >= 100) return kHoverBg;
    if (y < 44) {
        // Glyph index from the band row (40 cells each) and the cell column, following
        // DrawSkinText's layout; cells past 93 or past x 239 stay black.
        int g = (y - 20) / 8 * 40 + x / 6;
        if (x >= 240 || g > 93) return 0;
        // The dot moves with g, so neighbouring glyphs light different pixels: g 20 ('5') lights
        // (2, 3) of its cell.
        return (x % 6 == g % 6 && (y - 20) % 8 == (g / 6) % 8) ? 0xFFFFFF : 0;
    }
    // Sprite columns 32..95 from row 72 hold state n as blue 0xA0 + n; rows from 100 are hover
    // background, so only states 0..3 exist here.
    if (y >= 72 && x >= 32 && x < 96) {
        int n = (y - 72) / 8;
        // Each sprite's top-left pixel in every state is black to test transparency, and the play
        // column 80..87 adds 0x100 so its pixels differ from its neighbours'.
        bool corner =
            (x == 32 || x == 46 || x == 58 || x == 72 || x == 80 || x == 88) && (y - 72) % 8 == 0;
        return corner ? 0 : 0x0000A0 + n + (x >= 80 && x < 88 ? 0x100 : 0);
    }
    return 0;
}

SubwinSkin TestSkin() {
    auto skin = ParseSubwinSkin(kit::BuildBmp24(256, 120, SkinPixel));
    // A failed parse is recorded as a test failure and a blank skin returned, so later
    // expectations fail rather than crash.
    EXPECT_TRUE(skin);
    return skin ? *skin : SubwinSkin{};
}

// Where glyph `ch` lights its pixel when drawn at (x, y).
std::pair<int, int> GlyphDot(char ch, int x, int y) {
    // Follows SkinPixel's dot rule: '5' (g 20) drawn at (30, 2) lights (32, 5).
    int g = ch - 33;
    return {x + g % 6, y + (g / 6) % 8};
}

TEST(SubwinSkin, ReadsBothRowOrdersAndRefusesDamagedFiles) {
    std::string good = kit::BuildBmp24(256, 120, SkinPixel);
    auto bottomUp = ParseSubwinSkin(good);
    auto topDown = ParseSubwinSkin(kit::BuildBmp24(256, 120, SkinPixel, true));
    ASSERT_TRUE(bottomUp && topDown);
    // Row order must not matter: both encodings give identical pixels, with the normal background
    // on top and the hover background at the bottom.
    EXPECT_EQ(bottomUp->pixels, topDown->pixels);
    EXPECT_EQ(bottomUp->At(0, 0), kNormalBg);
    EXPECT_EQ(bottomUp->At(5, 119), kHoverBg);

    auto patched = [&](size_t at, char v) {
        std::string b = good;
        b[at] = v;
        return b;
    };
    // Offsets are standard BMP header fields: 0 the "BM" magic, 13 the top byte of the pixel-data
    // offset, 14 the info header size, 18 and 22 the low bytes of width and height, 28 bits per
    // pixel and 30 compression. The headers take 54 bytes, and a 256 x 3 byte row needs no
    // padding.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"magic", patched(0, 'X')},
        {"32-bit", patched(28, 32)},
        {"compressed", patched(30, 1)},
        {"width 255", patched(18, static_cast<char>(255))},
        {"height 119", patched(22, 119)},
        {"offset past the end", patched(13, 0x7F)},
        {"short header", patched(14, 12)},
        {"truncated pixels", good.substr(0, good.size() - 1)},
        {"header only", good.substr(0, 54)},
        {"empty", ""},
        {"another size", kit::BuildBmp24(128, 120, SkinPixel)},
    };
    for (const Case& c : cases) EXPECT_FALSE(ParseSubwinSkin(c.bytes)) << c.what;

    kit::TempHome home;
    // A missing file gives no skin.
    EXPECT_FALSE(LoadSubwinSkin(home.file("parts/subwin.bmp")));
    ASSERT_TRUE(kit::WriteBytes(home.file("subwin.bmp"), good));
    EXPECT_TRUE(LoadSubwinSkin(home.file("subwin.bmp")));
    // A FIFO in the skin's place is not waited for.
    ASSERT_TRUE(kit::MakeFifo(home.file("fifo.bmp")));
    EXPECT_TRUE(kit::ReturnsWithoutAWriter(
        home.file("fifo.bmp"), [&] { EXPECT_FALSE(LoadSubwinSkin(home.file("fifo.bmp"))); }));
}

TEST(MiniFrameTest, NormalViewDrawsTimeStatusGlyphAndTitle) {
    SubwinSkin skin = TestSkin();
    TitleBitmap title;
    title.width = TitleBitmapWidth(100);
    // 100 is raised to 256, plus 16 gives 272, already a multiple of 8.
    ASSERT_EQ(title.width, 272);
    title.pixels.assign(static_cast<size_t>(title.width) * TitleBitmap::kHeight, 0);
    // A single white dot at title column 10, row 3, makes every title check one known pixel.
    title.pixels[3 * title.width + 10] = 0xFFFFFF;

    MiniNormalView v;
    v.time = "01:05";
    v.status = "  50%";
    v.statusColour = 0xFFFFFF;
    v.glyph = 'K';
    v.glyphColour = 0x123456;
    v.title = &title;
    MiniFrame f;
    ComposeNormalView(f, skin, v);

    EXPECT_EQ(f.At(255, 19), kNormalBg);
    // '5' is the fifth character of "01:05" drawn from x 6, so its cell starts at 6 + 4 * 6 = 30.
    auto [tx, ty] = GlyphDot('5', 6 + 4 * 6, 2);
    EXPECT_EQ(f.At(tx, ty), 0xFFFFFFu);
    EXPECT_EQ(f.At(6 + 4 * 6, 2 + 7), kNormalBg);  // only the glyph's own pixels change
    auto [gx, gy] = GlyphDot('K', 6, 11);
    EXPECT_EQ(f.At(gx, gy), 0x123456u);
    auto [sx, sy] = GlyphDot('%', 7 + 4 * 6, 11);
    EXPECT_EQ(f.At(sx, sy), 0xFFFFFFu);
    // The title is drawn green at (44, 4), column i from bitmap column i at scroll 0.
    EXPECT_EQ(f.At(44 + 10, 4 + 3), 0x00FF00u);
    // Column 11 is black in the bitmap, so the sharp path leaves the background there.
    EXPECT_EQ(f.At(44 + 11, 4 + 3), kNormalBg);

    v.muted = true;
    // The frame is reused, but each compose recopies the background first; muted white becomes
    // 0x9F9FFF.
    ComposeNormalView(f, skin, v);
    EXPECT_EQ(f.At(44 + 10, 4 + 3), 0x9F9FFFu);

    v.muted = false;
    v.scroll = -64;  // a new title slides in from the right
    ComposeNormalView(f, skin, v);
    // With scroll -64 and width 272, frame column i shows bitmap column (208 + i) mod 272, so
    // column 10 lands at i = 74.
    EXPECT_EQ(f.At(44 + 74, 4 + 3), 0x00FF00u);
    EXPECT_EQ(f.At(44 + 10, 4 + 3), kNormalBg);

    v.scroll = 0;
    v.blur = 2;  // columns averaged and added to the background
    ComposeNormalView(f, skin, v);
    // Blur 2 averages the two columns left of each one. Columns 11 and 12 both include column 10
    // and gain (255 * 256 / 2) >> 9 = 63 green over 0x20; columns 10 and 13 do not.
    EXPECT_EQ(f.At(44 + 11, 4 + 3), 0x205F20u);
    EXPECT_EQ(f.At(44 + 12, 4 + 3), 0x205F20u);
    EXPECT_EQ(f.At(44 + 13, 4 + 3), kNormalBg);
    EXPECT_EQ(f.At(44 + 10, 4 + 3), kNormalBg);
}

TEST(MiniFrameTest, HoverViewDrawsValuesSpritesAndTips) {
    SubwinSkin skin = TestSkin();
    MiniHoverView v;
    v.volume = 128;
    v.repeatMode = 1;
    v.playOrder = 2;
    v.playing = true;
    v.tip1 = "Change Volume";
    MiniFrame f;
    ComposeHoverView(f, skin, v);
    EXPECT_EQ(f.At(200, 19), kHoverBg);
    auto [vx, vy] = GlyphDot('v', 46, 2);
    // 'v' (g 85) lights (47, 8) in the volume colour; the volume of 128 is printed as 50%.
    EXPECT_EQ(f.At(vx, vy), 0xA0A0FFu);
    auto [px, py] = GlyphDot('p', 82, 10);
    EXPECT_EQ(f.At(px, py), 0x70F020u);
    auto [cx, cy] = GlyphDot('C', 124, 1);
    EXPECT_EQ(f.At(cx, cy), 0xC0C0C0u);
    // Frame (8, 3) maps to skin (33, 81), inside the repeat sprite's state-1 row at 72 + 8.
    EXPECT_EQ(f.At(7 + 1, 2 + 1), 0x0000A1u);    // repeat sprite, state 1
    EXPECT_EQ(f.At(7, 2), kHoverBg);             // black is transparent
    EXPECT_EQ(f.At(20 + 1, 2 + 1), 0x0000A2u);   // order sprite, state 2
    // Playing selects skin row 80 of the play column: state 1 plus that column's 0x100.
    EXPECT_EQ(f.At(16 + 1, 11 + 1), 0x0001A1u);  // play button while playing
    v.playing = false;
    ComposeHoverView(f, skin, v);
    EXPECT_EQ(f.At(16 + 1, 11 + 1), 0x0001A0u);

    MiniFrame black;
    // A default skin is all black, so CopySkinRows writes zeros and every glyph and sprite pixel
    // is skipped.
    ComposeHoverView(black, SubwinSkin{}, v);  // no skin: all black
    for (uint32_t p : black.pixels) ASSERT_EQ(p, 0u);
}

// While casting the glyph is the listener digit, a blank when the caster has
// no positive status; otherwise the play list's answer.
TEST(MiniFrameTest, StreamGlyphs) {
    // Cases cover the cap (500 listeners show '~'), a negative count, and source values whose low
    // byte is the glyph and upper three bytes the colour, which are ignored while casting.
    const struct {
        bool casting;
        int listeners, source;
        char glyph;
        uint32_t colour;
    } cases[] = {
        {true, 0, 0, '0', 0xFFA0A0},
        {true, 7, int(0xD0C04035u), '7', 0xFFA0A0},
        {true, -1, int(0xD0C04035u), ' ', 0xFFA0A0},
        {true, 500, 0, '~', 0xFFA0A0},
        {false, 3, 0, ' ', 0xFFFFFF},
        {false, 3, int(0xD0C04035u), '5', 0xD0C040},
        {false, -1, int(0xD0C0402Du), '-', 0xD0C040},
    };
    for (const auto& c : cases) {
        uint32_t colour = 0;
        EXPECT_EQ(MiniStreamGlyph(c.casting, c.listeners, c.source, &colour), c.glyph)
            << c.casting << " " << c.listeners;
        EXPECT_EQ(colour, c.colour) << c.casting << " " << c.listeners;
    }
}

TEST(MiniFrameTest, TimeAndStatusTexts) {
    // 6,045,000 ms is 100 minutes 45 seconds, shown as minutes and tens "100:4"; 60,000,000 ms is
    // 1000 minutes, shown as 16 hours 40.
    struct TimeCase {
        int64_t ms;
        PlayState state;
        int blink;
        const char* text;
    } times[] = {
        {5000, PlayState::kPlaying, 0, "00:05"},
        {65000, PlayState::kStopped, 0, "01s05"},
        {65000, PlayState::kPaused, 1, "01 05"},
        {65000, PlayState::kPaused, 2, "01:05"},
        {6000000 + 45000, PlayState::kPlaying, 0, "100:4"},
        {60000000, PlayState::kPlaying, 0, "16h40"},
        {-5, PlayState::kPlaying, 0, "00:00"},
    };
    for (const auto& t : times) EXPECT_EQ(MiniTimeText(t.ms, t.state, t.blink), t.text) << t.ms;

    // The first case is also busy and the transition still wins; lengths -1 and 0 give no
    // percentage, and 1000 of 1000 ms is 100%, which reads LOOP.
    struct StatusCase {
        Transition transition;
        bool busy, song;
        int length;
        int64_t pos;
        const char* text;
        uint32_t colour;
    } statuses[] = {
        {Transition::CrossFade, true, true, 1000, 0, " XFDE", 0xD0FFD0},
        {Transition::FadeOut, false, true, 1000, 0, " FADE", 0xD0FFD0},
        {Transition::None, true, true, 1000, 0, " LOAD", 0xFFD0D0},
        {Transition::None, false, false, 1000, 0, " ---%", 0xFFFFFF},
        {Transition::None, false, true, -1, 5, " ---%", 0xFFFFFF},
        {Transition::None, false, true, 0, 5, " ---%", 0xFFFFFF},
        {Transition::None, false, true, 1000, 0, "  00%", 0xFFFFFF},
        {Transition::None, false, true, 1000, 500, "  50%", 0xFFFFFF},
        {Transition::None, false, true, 1000, 1000, " LOOP", 0xFFFFFF},
    };
    for (const auto& s : statuses) {
        uint32_t colour = 0;
        EXPECT_EQ(MiniStatusText(s.transition, s.busy, s.song, s.length, s.pos, &colour), s.text);
        EXPECT_EQ(colour, s.colour) << s.text;
    }

    std::string a, b;
    MiniToolTips(20, 5, false, 1, 0, 0, &a, &b);
    EXPECT_EQ(a + "|" + b, "Change Repeat Mode|Repeat");
    MiniToolTips(32, 5, false, 1, 2, 0, &a, &b);
    EXPECT_EQ(a + "|" + b, "Change Sequence|Reverse");
    // 258 masked to its low byte is 2.
    MiniToolTips(40, 5, false, 0, 0, 258, &a, &b);
    EXPECT_EQ(a + "|" + b, "Change Fadeout Mode|Fadeout");
    MiniToolTips(200, 10, true, 0, 0, 0, &a, &b);
    EXPECT_EQ(a + "|" + b, "Close Selector|Win+W");
    MiniToolTips(90, 15, false, 0, 0, 0, &a, &b);
    EXPECT_EQ(a, "Change Pitch");
    // x 120 lies between the right sliders (up to 111) and the selector (beyond 128), so both
    // lines are empty.
    MiniToolTips(120, 15, false, 0, 0, 0, &a, &b);
    EXPECT_EQ(a + b, "");
}

}  // namespace
}  // namespace vorn
