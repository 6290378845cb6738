// SPDX-License-Identifier: MIT
// The style: dark slate panels with a cool blue accent, thin light rules,
// glyphs from the display's own 6 x 8 font. Images that the display tints
// (digits, glows, markers, key highlights) are drawn white on black.
#include "display/skin_art.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "display/glyph_font.h"

namespace vorn {
namespace {

class Painter {
public:
    explicit Painter(Surface& s) : m_s(s) {}

    void Put(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < m_s.width && y < m_s.height) m_s.Row(y)[x] = c | 0xFF000000u;
    }
    void Fill(int x, int y, int w, int h, uint32_t c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) Put(i, j, c);
    }
    void VGradient(int x, int y, int w, int h, uint32_t top, uint32_t bottom) {
        for (int j = 0; j < h; ++j)
            Fill(x, y + j, w, 1, Mix(top, bottom, h > 1 ? float(j) / (h - 1) : 0));
    }
    void HGradient(int x, int y, int w, int h, uint32_t left, uint32_t right) {
        for (int i = 0; i < w; ++i)
            Fill(x + i, y, 1, h, Mix(left, right, w > 1 ? float(i) / (w - 1) : 0));
    }
    void Frame(int x, int y, int w, int h, uint32_t c) {
        Fill(x, y, w, 1, c);
        Fill(x, y + h - 1, w, 1, c);
        Fill(x, y, 1, h, c);
        Fill(x + w - 1, y, 1, h, c);
    }
    // Text in the 6 x 8 font; `sy` stretches the rows (tall digits).
    void Text(int x, int y, std::string_view t, uint32_t c, int rows = 8) {
        for (unsigned char ch : t) {
            for (int r = 0; r < rows; ++r) {
                const uint8_t bits = GlyphRow(ch, r * 8 / rows);
                for (int i = 0; i < 6; ++i)
                    if (bits & (0x20 >> i)) Put(x + i, y + r, c);
            }
            x += 6;
        }
    }
    void Disc(int cx, int cy, float radius, uint32_t c) {
        for (int j = int(cy - radius - 1); j <= int(cy + radius + 1); ++j)
            for (int i = int(cx - radius - 1); i <= int(cx + radius + 1); ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= radius * radius) Put(i, j, c);
    }
    // A soft round light, white at the centre, black at the edge.
    void Glow(int x, int y, int size) {
        const float c = (size - 1) / 2.0f;
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                const float d = std::hypot(i - c, j - c) / (size / 2.0f);
                const float v = std::clamp(1.0f - d, 0.0f, 1.0f);
                const uint32_t g = uint32_t(255 * v * v);
                Put(x + i, y + j, g << 16 | g << 8 | g);
            }
    }
    uint32_t At(int x, int y) const { return m_s.At(x, y); }

    static uint32_t Mix(uint32_t a, uint32_t b, float t) {
        uint32_t out = 0;
        for (int sh = 0; sh <= 16; sh += 8) {
            const float va = float((a >> sh) & 255), vb = float((b >> sh) & 255);
            out |= uint32_t(std::lround(va + (vb - va) * t)) << sh;
        }
        return out;
    }

private:
    Surface& m_s;
};

constexpr uint32_t kPanel = 0x1A2230, kPanelLight = 0x2A3548, kRule = 0x5A6A88, kAccent = 0x4F8FE0;
constexpr uint32_t kTrack = 0x0C1018, kWhite = 0xFFFFFF, kLabel = 0x8090A8;

// The channel row: a keyboard of eleven octaves from x 32 to 336, the meter
// field from 336 and the status field from 408.
void ChannelRow(Painter& p) {
    p.VGradient(0, 0, 512, 24, kPanelLight, kPanel);
    p.Fill(0, 23, 512, 1, kRule);
    p.Fill(2, 2, 26, 20, kTrack);
    for (int octave = 0; octave < 11; ++octave) {
        const int ox = 32 + octave * 28;
        static const int kWhiteKeys[7] = {0, 4, 8, 12, 16, 20, 24};
        for (int k : kWhiteKeys) p.Fill(ox + k, 4, 3, 20, 0xB8C0CC);
        static const int kBlackKeys[5] = {2, 6, 14, 18, 22};
        for (int k : kBlackKeys) p.Fill(ox + k, 4, 3, 11, 0x202630);
    }
    p.Fill(336, 2, 1, 20, kRule);
    p.Fill(338, 3, 68, 4, kTrack);      // level and volume
    p.Fill(338, 10, 68, 4, kTrack);     // amplitude and pan
    p.Fill(338, 15, 172, 8, 0x10151E);  // the source's text line
    p.Fill(370, 10, 1, 4, kRule);       // pan centre
    p.Fill(406, 2, 1, 20, kRule);
    p.Fill(408, 7, 100, 10, 0x10151E);
}

// The bar draws two of these 16 x 16 cells over its values, 3 pixels below
// its top: their shapes keep to cell rows 7 and below, under the digits and
// labels of rows 2..9.
void Markers(Painter& p) {
    p.HGradient(340, 35, 64, 1, 0x30C050, 0xF0F040);  // level bar
    p.HGradient(372, 35, 32, 1, 0xF0F040, 0xF05030);
    // Key highlights: three white key shapes and a black one.
    p.Fill(0, 64, 3, 20, kWhite);
    p.Fill(4, 64, 3, 20, kWhite);
    p.Fill(8, 64, 3, 20, kWhite);
    p.Fill(14, 64, 3, 11, kWhite);
    p.Fill(96, 64, 4, 4, kWhite);  // small marker
    // Seek marker: a triangle pointing up at the track (screen rows 10..11);
    // the pointer and peak marker: a short bar across the track and meters.
    for (int j = 0; j < 6; ++j) p.Fill(224 + 8 - j, 64 + 7 + j, 1 + 2 * j, 1, kWhite);
    p.Fill(240 + 7, 64 + 7, 2, 4, kWhite);
    p.Glow(256, 64, 16);
    p.Disc(279, 71, 5.5f, 0x80FFA0);  // the editor's marker sits in this 32 x 32 cell
}

// Ten palette rows: A (spectrum, waterfall) at 80 + r, B (scope drift lines by
// age, newest at the right) at 96 + r.
void Palettes(Painter& p) {
    static const uint32_t kStops[10][4] = {
        {0x000000, 0x1030A0, 0x20C0E0, 0xFFFFFF}, {0x000000, 0x601080, 0xF04060, 0xFFE080},
        {0x000000, 0x105020, 0x40E060, 0xE0FFE0}, {0x000000, 0x503000, 0xF0A020, 0xFFFFC0},
        {0x000000, 0x202060, 0x8080F0, 0xF0F0FF}, {0x000000, 0x004040, 0x00C0A0, 0xC0FFF0},
        {0x000000, 0x400000, 0xE02020, 0xFFD0D0}, {0x000000, 0x303030, 0x909090, 0xFFFFFF},
        {0x000000, 0x402060, 0x40A0F0, 0xFFFF80}, {0x000000, 0x103060, 0xF08030, 0xFFFFFF},
    };
    for (int r = 0; r < 10; ++r) {
        for (int i = 0; i < 256; ++i) {
            const float t = i / 255.0f * 3;
            const int seg = std::min(int(t), 2);
            p.Put(256 + i, 80 + r, Painter::Mix(kStops[r][seg], kStops[r][seg + 1], t - seg));
            p.Put(256 + i, 96 + r, Painter::Mix(0x101820, kStops[r][2], i / 255.0f));
        }
    }
}

// Digit cells: row 141, 8 x 8: blank, 0-F, ':', '.', '/', blank; row 128,
// 8 x 10: blank, 0-F.
void Digits(Painter& p) {
    static const char kSmall[] = " 0123456789ABCDEF:./ ";
    for (int i = 0; i < 21; ++i) {
        const char c[2] = {kSmall[i], 0};
        p.Text(8 * i + 1, 141, c, kWhite, 8);
    }
    for (int i = 0; i < 17; ++i) {
        const char c[2] = {kSmall[i], 0};
        p.Text(8 * i + 1, 128, c, kWhite, 10);
    }
}

void Button(Painter& p, int x, int y, int w, int h, uint32_t face) {
    p.VGradient(x, y, w, h, face, Painter::Mix(face, 0, 0.4f));
    p.Frame(x, y, w, h, kRule);
}

// Screen row y of the bar half starting at screen x0 maps to skin row top + y.
// The display writes labels into this art at start ("time", "pos", "freq",
// "bits", "ch", "amp", "tmp", "pch", "net", "fps", the version and about
// lines, the visual mode's name), each 8 rows high from screen row 2 (the
// version line from 0, the about line and the mode name from 8 and 10), about
// five pixels a character, ending where its value begins: those places stay
// plain. Values are 8 x 8 digit cells from screen row 2.
void BarHalf(Painter& p, int top, int x0) {
    p.VGradient(0, top, 512, 30, kPanelLight, kPanel);
    p.Fill(0, top + 30, 512, 2, kTrack);
    auto box = [&](int sx, int sy, int w, int h, uint32_t face) {
        if (sx >= x0 && sx < x0 + 512) Button(p, sx - x0, top + sy, w, h, face);
    };
    // A dark well for values, clipped to this half.
    auto field = [&](int sx, int sy, int w, int h) {
        const int from = std::max(sx, x0), to = std::min(sx + w, x0 + 512);
        if (from < to) p.Fill(from - x0, top + sy, to - from, h, kTrack);
    };
    field(0, 18, 762, 12);  // title strip, to the selector box
    if (x0 == 0) {
        box(0, 0, 63, 16, 0x3A4A68);
        p.Text(8, top + 4, "vorn", kAccent);
        box(192, 8, 64, 10, kPanelLight);
        p.Text(209, top + 9, "about", kLabel);
        field(287, 1, 66, 10);   // clock
        field(375, 1, 137, 10);  // position and length
        field(256, 10, 257, 2);  // seek track: the marker centre's way
    } else {
        field(534, 1, 50, 10);   // rate
        field(606, 1, 16, 10);   // bits
        field(635, 1, 18, 10);   // channels
        field(669, 1, 34, 10);   // volume
        field(719, 1, 34, 10);   // speed
        field(769, 1, 34, 10);   // pitch
        field(520, 10, 144, 2);  // output meters
        field(667, 10, 144, 2);  // input meters
        field(837, 1, 42, 10);   // listeners
        box(928, 1, 12, 12, 0x385070);
        p.Fill(931 - x0, top + 9, 6, 2, kWhite);
        box(956, 1, 12, 12, 0x703838);
        for (int i = 0; i < 6; ++i) {
            p.Put(959 - x0 + i, top + 4 + i, kWhite);
            p.Put(964 - x0 - i, top + 4 + i, kWhite);
        }
        field(975, 1, 17, 9);  // frames per second, over the visual mode's name
        box(762, 16, 40, 14, 0x2C3850);
        p.Text(771 - x0, top + 19, "sel", kLabel);
        box(814, 16, 32, 14, 0x2C3850);
        p.Text(820 - x0, top + 19, "pl", kLabel);
        field(847, 17, 74, 10);
        static const int kTransport[5][2] = {{924, 12}, {935, 13}, {949, 10}, {962, 13}, {973, 12}};
        for (auto& t : kTransport) box(t[0], 19, t[1], 11, 0x344462);
        // Icons: previous, play, pause, stop, next.
        p.Fill(927 - x0, top + 21, 1, 6, kWhite);
        for (int j = 0; j < 3; ++j) p.Fill(931 - x0 - j, top + 21 + j, 1, 6 - 2 * j, kWhite);
        for (int j = 0; j < 4; ++j) p.Fill(939 - x0 + j, top + 21 + j, 1, 7 - 2 * j, kWhite);
        p.Fill(952 - x0, top + 21, 2, 6, kWhite);
        p.Fill(955 - x0, top + 21, 2, 6, kWhite);
        p.Fill(966 - x0, top + 22, 5, 5, kWhite);
        for (int j = 0; j < 3; ++j) p.Fill(976 - x0 + j, top + 21 + j, 1, 6 - 2 * j, kWhite);
        p.Fill(981 - x0, top + 21, 1, 6, kWhite);
    }
}

// Mode pictograms at (408, 280 + 8k) 13 x 8, (421, ...) 13 x 8, (434, ...) 8 x 8.
void ModeIcons(Painter& p) {
    static const char* const kRepeat[3] = {"--", "RP", "1S"};
    static const char* const kOrder[3] = {"SQ", "SH", "RV"};
    static const char* const kSwitch[3] = {"|", "X", "F"};
    for (int k = 0; k < 3; ++k) {
        p.Fill(408, 280 + 8 * k, 39, 8, 0);
        p.Text(408, 280 + 8 * k, kRepeat[k], kWhite);
        p.Text(421, 280 + 8 * k, kOrder[k], kWhite);
        p.Text(435, 280 + 8 * k, kSwitch[k], kWhite);
    }
}

void SpectrumAndScopes(Painter& p) {
    p.VGradient(16, 384, 32, 128, 0x0A0E16, 0x141C2A);
    for (int j = 384 + 15; j < 512; j += 16) p.Fill(16, j, 32, 1, 0x1E2838);
    p.Fill(47, 384, 1, 128, 0x182030);
    p.Fill(0, 384, 8, 128, 0x141C2A);
    p.Fill(0, 384, 1, 128, kRule);
    p.Fill(8, 384, 8, 128, 0x141C2A);
    p.Fill(15, 384, 1, 128, kRule);
    p.VGradient(80, 384, 32, 64, 0x0A0E16, 0x0A0E16);
    p.Fill(80, 384 + 31, 32, 1, 0x1E2838);
    p.Fill(111, 384, 1, 64, 0x182030);
    p.Fill(64, 384, 8, 64, 0x141C2A);
    p.Fill(64, 384, 1, 64, kRule);
    p.Fill(72, 384, 8, 64, 0x141C2A);
    p.Fill(79, 384, 1, 64, kRule);
}

// DSP slot tiles: send (200, 384) 51 x 48, insert (256, 384) 51 x 48, mixer
// (313, 384) 48 x 56, right end (360, 384) 16 x 48, left end (384, 384) 16 x 48.
void DspTiles(Painter& p) {
    Button(p, 200, 384, 51, 48, 0x485878);
    p.Text(206, 420, "send", kWhite);
    Button(p, 256, 384, 51, 48, 0x486878);
    p.Text(262, 420, "ins", kWhite);
    Button(p, 313, 384, 47, 56, 0x586048);
    p.Text(317, 424, "mix", kWhite);
    p.Fill(360, 384, 16, 48, kPanelLight);
    p.Fill(374, 384, 2, 48, kRule);
    p.Fill(384, 384, 16, 48, kPanelLight);
    p.Fill(384, 384, 2, 48, kRule);
}

}  // namespace

Surface PaintKeyboardSkin() {
    Surface s(512, 512, 0xFF000000u);
    Painter p(s);
    ChannelRow(p);
    Markers(p);
    Palettes(p);
    Digits(p);
    // Normal bar halves, then the highlighted images: brighter copies.
    BarHalf(p, 160, 0);
    BarHalf(p, 192, 512);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 512; ++x) {
            p.Put(x, 256 + y, Painter::Mix(p.At(x, 160 + y), 0xFFFFFF, 0.25f));
            p.Put(x, 224 + y, Painter::Mix(p.At(x, 192 + y), 0xFFFFFF, 0.25f));
        }
    // The lit meters in the highlighted right half (screen rows 10 and 11).
    p.HGradient(8, 234, 72, 2, 0xF05030, 0x40E060);
    p.HGradient(80, 234, 72, 2, 0x40E060, 0xF05030);
    p.HGradient(155, 234, 72, 2, 0xF0C030, 0x40A0F0);
    p.HGradient(227, 234, 72, 2, 0x40A0F0, 0xF0C030);
    ModeIcons(p);
    SpectrumAndScopes(p);
    DspTiles(p);
    return s;
}

Surface PaintSubwinSkin() {
    Surface s(256, 120, 0xFF000000u);
    Painter p(s);
    // Normal view (rows 0-19) and hover view (rows 100-119).
    p.VGradient(0, 0, 256, 20, kPanelLight, kPanel);
    p.Frame(0, 0, 256, 20, kRule);
    p.Fill(43, 3, 206, 16, 0x080A10);
    p.VGradient(0, 100, 256, 20, 0x34425C, kPanel);
    p.Frame(0, 100, 256, 20, kAccent);
    for (int x : {44, 80}) p.Fill(x, 101, 34, 18, 0x10141C);
    p.Fill(122, 101, 132, 18, 0x10141C);
    // Glyph atlas: characters 33..126, forty to a band of 8 rows from row 20.
    for (int c = 33; c <= 126; ++c) {
        const int g = c - 33;
        const char t[2] = {char(c), 0};
        p.Text(6 * (g % 40), 20 + 8 * (g / 40), t, kWhite);
    }
    // Sprites, state n at row 72 + 8n.
    static const char* const kRepeat[3] = {"--", "RP", "1S"};
    static const char* const kOrder[3] = {"SQ", "SH", "RV"};
    static const char* const kSwitch[3] = {"|", "X", "F"};
    for (int n = 0; n < 3; ++n) {
        p.Text(32, 72 + 8 * n, kRepeat[n], 0xA0E0A0);
        p.Text(46, 72 + 8 * n, kOrder[n], 0xA0C0F0);
        p.Text(58, 72 + 8 * n, kSwitch[n], 0xF0C080);
    }
    // Previous, play (stopped / playing), next.
    for (int j = 0; j < 3; ++j) p.Fill(76 - j, 73 + j, 1, 6 - 2 * j, kWhite);
    p.Fill(73, 73, 1, 6, kWhite);
    for (int j = 0; j < 4; ++j) p.Fill(82 + j, 72 + j, 1, 7 - 2 * j, kWhite);
    for (int j = 0; j < 4; ++j) p.Fill(82 + j, 80 + j, 1, 7 - 2 * j, 0x60F060);
    for (int j = 0; j < 3; ++j) p.Fill(90 + j, 73 + j, 1, 6 - 2 * j, kWhite);
    p.Fill(94, 73, 1, 6, kWhite);
    return s;
}

}  // namespace vorn
