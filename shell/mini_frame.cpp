// SPDX-License-Identifier: MIT
#include "shell/mini_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/rasterizer.h"
#include "display/texture.h"
#include "platform/files.h"

namespace vorn {
namespace {

// Turns a 256 x 120 BMP skin into the mini window's 256 x 20 frames and builds the short texts
// drawn in them. ParseSubwinSkin or LoadSubwinSkin yields the SubwinSkin that every compose call
// reads. ComposeNormalView and ComposeHoverView each begin by copying a 20-row skin band over the
// whole frame, so a frame can be reused and nothing from an earlier compose survives. They then
// lay glyphs and sprites on top through DrawSkinText and BlitSkinSprite, which skip black skin
// pixels. MiniTimeText, MiniStatusText and MiniStreamGlyph produce the normal view's strings and
// colours, and MiniToolTips produces the hover view's tip lines for a pointer position.
int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Maps 0, 1 or 2 to the matching string; any other value, negative or larger, gives an empty
// string, so an unknown mode shows an empty tip line.
const char* Pick(int v, const char* a, const char* b, const char* c) {
    switch (v) {
        case 0:
            return a;
        case 1:
            return b;
        case 2:
            return c;
        default:
            return "";
    }
}

// Formats up to two ints into a 32-byte buffer, where snprintf truncates longer output; formats
// with one conversion ignore b.
std::string Format(const char* fmt, int a, int b = 0) {
    char buf[32];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

std::optional<SubwinSkin> ParseSubwinSkin(const std::string& b) {
    Surface image;
    if (!DecodeBmp(reinterpret_cast<const unsigned char*>(b.data()), b.size(), image))
        return std::nullopt;
    // Only the exact skin size is accepted, because At and the fixed region offsets used by the
    // compose functions index without bounds checks.
    if (image.width != SubwinSkin::kWidth || image.height != SubwinSkin::kHeight)
        return std::nullopt;
    SubwinSkin skin;
    // Colour 0 marks the sprites' transparent pixels: keep the colour alone.
    for (int y = 0; y < SubwinSkin::kHeight; ++y)
        for (int x = 0; x < SubwinSkin::kWidth; ++x)
            skin.pixels[static_cast<size_t>(y) * SubwinSkin::kWidth + x] =
                image.Row(y)[x] & 0xFFFFFFu;
    return skin;
}

std::optional<SubwinSkin> LoadSubwinSkin(const std::string& path) {
    const auto bytes = ReadWholeFile(path, 16u << 20);
    if (!bytes) return std::nullopt;
    return ParseSubwinSkin(*bytes);
}

void BlitSkinSprite(MiniFrame& frame, const SubwinSkin& skin, int dx, int dy, int sx, int sy, int w,
                    int h) {
    // Clips each pixel against both the frame and the skin, so a rectangle partly outside either
    // draws only its overlap; a zero or negative w or h draws nothing.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int fx = dx + x, fy = dy + y, kx = sx + x, ky = sy + y;
            if (fx < 0 || fy < 0 || fx >= MiniFrame::kWidth || fy >= MiniFrame::kHeight) continue;
            if (kx < 0 || ky < 0 || kx >= SubwinSkin::kWidth || ky >= SubwinSkin::kHeight) continue;
            uint32_t c = skin.At(kx, ky);
            if (c != 0) frame.At(fx, fy) = c;
        }
    }
}

// Copies skin rows firstRow to firstRow + 19 over every frame pixel, black included, with no
// bounds check, so firstRow must lie in 0..100; the views use 0 and 100.
void CopySkinRows(MiniFrame& frame, const SubwinSkin& skin, int firstRow) {
    for (int y = 0; y < MiniFrame::kHeight; ++y)
        for (int x = 0; x < MiniFrame::kWidth; ++x) frame.At(x, y) = skin.At(x, firstRow + y);
}

void DrawSkinText(MiniFrame& frame, const SubwinSkin& skin, int x, int y, const std::string& text,
                  uint32_t colour) {
    // Bytes are read as unsigned char, so values above 127 fail the range test instead of becoming
    // negative glyph indices.
    for (unsigned char ch : text) {
        if (ch > 32 && ch <= 126) {
            // Glyph index g runs 0..93, 40 cells of 6 x 8 to a band row: 'A' (65) gives g 32 and
            // cell (192, 20); '~' (126) gives g 93 and cell (78, 36), so reads stay in rows
            // 20..43.
            int g = ch - 33;
            int gx = 6 * (g % 40), gy = 20 + 8 * (g / 40);
            for (int row = 0; row < 8; ++row) {
                for (int col = 0; col < 6; ++col) {
                    int fx = x + col, fy = y + row;
                    if (fx < 0 || fy < 0 || fx >= MiniFrame::kWidth || fy >= MiniFrame::kHeight)
                        continue;
                    if (skin.At(gx + col, gy + row) != 0) frame.At(fx, fy) = colour;
                }
            }
        }
        // Every character advances 6 pixels whether or not it is drawn, so spaces keep their
        // width.
        x += 6;
    }
}

// Takes the text width but at least 256, adds 16 and rounds up to a multiple of 8: 100 gives 272,
// and 300 gives 316, rounded up to 320.
int TitleBitmapWidth(int textWidth) { return (std::max(textWidth, 256) + 16 + 7) / 8 * 8; }

void ComposeHoverView(MiniFrame& frame, const SubwinSkin& skin, const MiniHoverView& v) {
    CopySkinRows(frame, skin, 100);
    // Values are percentages of their defaults, volume out of 256 and the others out of 4096:
    // volume 128 gives 128 * 100 / 256 = 50, printed "v 50%".
    DrawSkinText(frame, skin, 46, 2, Format("v%3d%%", v.volume * 100 / 256), 0xA0A0FF);
    DrawSkinText(frame, skin, 46, 10, Format("m%3d%%", v.inputGain * 100 / 4096), 0xB040FF);
    DrawSkinText(frame, skin, 82, 1, Format("s%3d%%", v.speed * 100 / 4096), 0x40F0F0);
    DrawSkinText(frame, skin, 82, 10, Format("p%3d%%", v.pitch * 100 / 4096), 0x70F020);
    DrawSkinText(frame, skin, 124, 1, v.tip1, 0xC0C0C0);
    DrawSkinText(frame, skin, 124, 10, v.tip2, 0xC0C0C0);
    // State n selects skin row 72 + 8n, and the clamp keeps any out-of-range mode inside rows
    // 72..119.
    auto state = [](int n) { return 72 + 8 * std::clamp(n, 0, 5); };
    BlitSkinSprite(frame, skin, 7, 2, 32, state(v.repeatMode), 13, 8);
    BlitSkinSprite(frame, skin, 20, 2, 46, state(v.playOrder), 12, 8);
    BlitSkinSprite(frame, skin, 32, 2, 58, state(v.switchSprite), 8, 8);
    BlitSkinSprite(frame, skin, 8, 11, 72, 72, 8, 8);
    BlitSkinSprite(frame, skin, 16, 11, 80, v.playing ? 80 : 72, 8, 8);
    BlitSkinSprite(frame, skin, 24, 11, 88, 72, 8, 8);
}

void ComposeNormalView(MiniFrame& frame, const SubwinSkin& skin, const MiniNormalView& v) {
    CopySkinRows(frame, skin, 0);
    // The title is skipped unless its pixel count equals width x 14, since TitleBitmap::At indexes
    // the vector unchecked.
    if (v.title && v.title->width > 0 &&
        v.title->pixels.size() == static_cast<size_t>(v.title->width) * TitleBitmap::kHeight) {
        const TitleBitmap& t = *v.title;
        const int w = t.width;
        // Channel factors are out of 256. Unmuted keeps only green (0, 256, 0). Muted gives (160,
        // 160, 256), so white becomes 0x9F9FFF, because 255 * 160 >> 8 = 159.
        const int fr = v.muted ? 160 : 0, fg = v.muted ? 160 : 256, fb = 256 * v.muted;
        // Wraps any column, negative ones too, into 0..w-1: with w 272, -5 becomes 267.
        auto column = [&](int64_t c) { return static_cast<int>(((c % w) + w) % w); };
        // Paints 204 columns at frame x 44..247 and rows 4..17. Frame column i shows bitmap column
        // (scroll + i) mod w, so a negative scroll moves the title right.
        for (int i = 0; i < 204; ++i) {
            int b = column(static_cast<int64_t>(v.scroll) + w + i);
            for (int y = 0; y < TitleBitmap::kHeight; ++y) {
                uint32_t& out = frame.At(44 + i, 4 + y);
                if (v.blur <= 0) {
                    uint32_t p = t.At(b, y);
                    if (p == 0) continue;
                    out = static_cast<uint32_t>((Channel(p, 16) * fr) >> 8 << 16 |
                                                (Channel(p, 8) * fg) >> 8 << 8 |
                                                (Channel(p, 0) * fb) >> 8);
                } else {
                    int64_t sr = 0, sg = 0, sb = 0;
                    // Averages the v.blur columns just left of b, excluding b, so a lit column
                    // glows over the next blur columns: with blur 2, column 10 lights frame
                    // columns 11 and 12.
                    for (int k = 0; k < v.blur; ++k) {
                        uint32_t p = t.At(column(static_cast<int64_t>(b) - v.blur + k), y);
                        sr += Channel(p, 16), sg += Channel(p, 8), sb += Channel(p, 0);
                    }
                    // Adds half of the factor-scaled average to the background channel, capped at
                    // 255: one white column in a blur of 2 adds (255 * 256 / 2) >> 9 = 63 to
                    // green, turning 0x20 into 0x5F.
                    auto add = [&](int64_t sum, int factor, int bg) {
                        return static_cast<uint32_t>(
                            std::min<int64_t>(255, bg + ((sum * factor / v.blur) >> 9)));
                    };
                    out = add(sr, fr, Channel(out, 16)) << 16 | add(sg, fg, Channel(out, 8)) << 8 |
                          add(sb, fb, Channel(out, 0));
                }
            }
        }
    }
    // Every MiniStatusText string starts with a blank, so the status draws nothing in its first
    // cell, x 7..12, where the glyph at x 6 goes.
    DrawSkinText(frame, skin, 7, 11, v.status, v.statusColour);
    DrawSkinText(frame, skin, 6, 2, v.time, 0xFFFFFF);
    DrawSkinText(frame, skin, 6, 11, std::string(1, v.glyph), v.glyphColour);
}

std::string MiniTimeText(int64_t positionMs, PlayState playState, int blink) {
    // Negative positions count as zero. Under 100 minutes the text is "MM:SS". Under 1000 it is
    // minutes plus tens of seconds, so 6,045,000 ms gives "100:4". Otherwise it is hours (at most
    // 99) and minutes, so 60,000,000 ms gives "16h40".
    int64_t s = std::max<int64_t>(positionMs, 0) / 1000;
    int64_t m = s / 60;
    char buf[32];
    if (m < 100)
        snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(m), static_cast<int>(s % 60));
    else if (m < 1000)
        snprintf(buf, sizeof buf, "%03d:%1d", static_cast<int>(m), static_cast<int>(s % 60 / 10));
    else
        snprintf(buf, sizeof buf, "%02dh%02d", static_cast<int>(std::min<int64_t>(m / 60, 99)),
                 static_cast<int>(m % 60));
    std::string t = buf;
    // Stopped turns "01:05" into "01s05"; paused blanks that character on odd blink values so it
    // flashes.
    if (playState == PlayState::kStopped)
        t[2] = 's';
    else if (playState == PlayState::kPaused && (blink & 1))
        t[2] = ' ';
    return t;
}

std::string MiniStatusText(Transition transition, bool busy, bool hasSong, int lengthMs,
                           int64_t positionMs, uint32_t* colour) {
    *colour = 0xD0FFD0;
    // Each check sets the colour before returning, so a transition wins over busy, and busy wins
    // over the percentage.
    if (transition == Transition::CrossFade) return " XFDE";
    if (transition == Transition::FadeOut) return " FADE";
    *colour = 0xFFD0D0;
    if (busy) return " LOAD";
    *colour = 0xFFFFFF;
    // Any zero or negative length shows no percentage, which also keeps the division below from
    // dividing by zero.
    if (!hasSong || lengthMs == 0 || lengthMs == -1 || lengthMs < 0) return " ---%";
    int64_t percent = std::max<int64_t>(positionMs, 0) * 100 / lengthMs;
    // A position at or past the length reads LOOP; 500 of 1000 ms gives "  50%".
    if (percent >= 100) return " LOOP";
    return Format("  %02d%%", static_cast<int>(percent));
}

char MiniStreamGlyph(bool casting, int castListeners, int sourceGlyph, uint32_t* colour) {
    if (casting) {
        *colour = 0xFFA0A0;
        // Counts are capped at 78 so the character stays within '0' + 78 = '~'; 500 listeners show
        // '~'.
        return castListeners >= 0 ? static_cast<char>('0' + std::min(castListeners, 78)) : ' ';
    }
    *colour = sourceGlyph == 0 ? 0xFFFFFF : static_cast<uint32_t>(sourceGlyph) >> 8;
    return sourceGlyph == 0 ? ' ' : static_cast<char>(sourceGlyph & 0xFF);
}

void MiniToolTips(int x, int y, bool selectorShown, int repeat, int order, int switchMode,
                  std::string* line1, std::string* line2) {
    auto set = [&](const char* a, const char* b) {
        *line1 = a;
        *line2 = b;
    };
    set("", "");
    // Regions are tried in order and the first hit wins. The coordinates are the same ones
    // MiniLogic::Press and Release act on.
    bool upper = y >= 2 && y <= 10, lower = y >= 11 && y <= 19;
    // For the switch area only the low byte of switchMode picks the name, so 258 reads as 2,
    // "Fadeout".
    if (upper && x >= 46 && x <= 75)
        set("Change Volume", "Drag to L/R");
    else if (upper && x >= 82 && x <= 111)
        set("Change Speed", "Drag to L/R");
    else if (lower && x >= 46 && x <= 75)
        set("Change MicVol", "Drag to L/R");
    else if (lower && x >= 82 && x <= 111)
        set("Change Pitch", "Drag to L/R");
    else if (x > 128)
        set(selectorShown ? "Close Selector" : "Open Selector", "Win+W");
    else if (lower && x >= 8 && x <= 15)
        set("Play Prev Song", "Win+Z");
    else if (lower && x >= 16 && x <= 23)
        set("Play / Pause", "Win+C");
    else if (lower && x >= 24 && x <= 31)
        set("Play Next Song", "Win+V");
    else if (y >= 2 && y <= 9 && x >= 7 && x <= 20)
        set("Change Repeat Mode", Pick(repeat, "No Repeat", "Repeat", "One Shot"));
    else if (y >= 2 && y <= 9 && x >= 21 && x <= 32)
        set("Change Sequence", Pick(order, "Order", "Shuffle", "Reverse"));
    else if (y >= 2 && y <= 9 && x >= 33 && x <= 40)
        set("Change Fadeout Mode", Pick(switchMode & 0xFF, "Snap", "Cross Fade", "Fadeout"));
}

}  // namespace vorn
