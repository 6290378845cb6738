// SPDX-License-Identifier: MIT
// The mini window's picture, without a toolkit: the skin "parts/subwin.bmp",
// the 256 x 20 frame composed from it (normal view with the scrolling title,
// time, status word and stream glyph; hover view with the sliders, mode
// switches and buttons), and the texts shown in it.
//
// Skin regions (pixels, rows from the top): rows 0-19 normal background,
// rows 100-119 hover background; rows 20-43 the 6 x 8 glyphs of characters
// 33-126, 40 a band; sprites 8 rows high at y 72 + 8n for state n: repeat
// (x 32, 13 wide), order (x 46, 12 wide), switch (x 58, 8 wide); previous
// (72, 72), play (80, 72) or while playing (80, 80), next (88, 72), 8 x 8.
// Pure black is transparent in every copy from the skin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/app_state.h"

namespace vorn {

// Colours are 0xRRGGBB.
struct SubwinSkin {
    static constexpr int kWidth = 256, kHeight = 120;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0);  // black: no skin
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * kWidth + x]; }
};

// Reads a 256 x 120 BMP (the display's BMP reader: 8, 24 or 32 bits,
// bottom-up or top-down). None for anything else: a short or damaged file,
// another size, a compressed or unknown depth.
std::optional<SubwinSkin> ParseSubwinSkin(const std::string& bytes);
std::optional<SubwinSkin> LoadSubwinSkin(const std::string& path);

struct MiniFrame {
    static constexpr int kWidth = 256, kHeight = 20;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0);
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * kWidth + x]; }
    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * kWidth + x]; }
};

// Skin glyphs, 6 pixels a character; characters up to 32 (and above 126)
// take their place but draw nothing; every non-black glyph pixel gets `colour`.
void DrawSkinText(MiniFrame& frame, const SubwinSkin& skin, int x, int y, const std::string& text,
                  uint32_t colour);
// Copies a skin rectangle, black transparent, clipped to the frame.
void BlitSkinSprite(MiniFrame& frame, const SubwinSkin& skin, int dx, int dy, int sx, int sy, int w,
                    int h);
void CopySkinRows(MiniFrame& frame, const SubwinSkin& skin, int firstRow);

// The rendered title: W x 14 pixels (white text on black), W a multiple of 8.
struct TitleBitmap {
    static constexpr int kHeight = 14;
    int width = 0;
    int textWidth = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// The bitmap width for a text `textWidth` pixels wide.
int TitleBitmapWidth(int textWidth);

// The hover view's state.
struct MiniHoverView {
    int volume = 256, inputGain = 4096, speed = 4096, pitch = 4096;
    int repeatMode = 0, playOrder = 0,
        switchSprite = 0;  // switch mode, less 0x100 while a transition runs
    bool playing = false;
    std::string tip1, tip2;
};

// The normal view's state.
struct MiniNormalView {
    std::string time;
    std::string status;
    uint32_t statusColour = 0xFFFFFF;
    char glyph = ' ';
    uint32_t glyphColour = 0xFFFFFF;
    bool muted = false;
    int blur = 0;    // 0 sharp, else columns averaged
    int scroll = 0;  // title scroll position
    const TitleBitmap* title = nullptr;
};

void ComposeHoverView(MiniFrame& frame, const SubwinSkin& skin, const MiniHoverView& v);
void ComposeNormalView(MiniFrame& frame, const SubwinSkin& skin, const MiniNormalView& v);

// Texts of the views.
std::string MiniTimeText(int64_t positionMs, PlayState playState, int blink);
// The status word and its colour: transition 257/258, busy, or the percentage.
std::string MiniStatusText(Transition transition, bool busy, bool hasSong, int lengthMs,
                           int64_t positionMs, uint32_t* colour);
// The stream glyph and its colour. While casting: '0' plus the listener
// count (at most '~') in 0xFFA0A0, a blank when `castListeners` is negative
// (the caster reports no positive status, EnginePort::CastListeners).
// Otherwise the play list's status glyph answer: 0 a blank in white, else
// its low byte in the colour of its upper three bytes.
char MiniStreamGlyph(bool casting, int castListeners, int sourceGlyph, uint32_t* colour);
// Tool tips of the area under the pointer (both empty outside every area).
void MiniToolTips(int x, int y, bool selectorShown, int repeat, int order, int switchMode,
                  std::string* line1, std::string* line2);

}  // namespace vorn
