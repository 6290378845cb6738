// SPDX-License-Identifier: MIT
// Text drawn into a texture with the system's fonts, through a font engine
// that the program installs at start (the player installs the Qt one from
// display/qt_text: QPainter on a QImage over the texture's pixels, usable off
// the GUI thread). Faces named by the panels map to installed ones: "MS UI
// Gothic" and "MS ゴシック" to IPAGothic, "Lucida Console" and "Terminal" to
// DejaVu Sans Mono.
//
// Without an engine (tools that only render sound link none), when the engine
// cannot draw (Qt without a QGuiApplication), or when switched off
// (golden-image tests), a canvas does nothing and measures nothing.
// Colours are 0x00BBGGRR, as the panels give them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "display/texture.h"

namespace vorn {

struct CanvasFont {
    std::string face;
    int height = 8;  // cell height in pixels
    bool antialias = true;
};

// Fonts the panels ask for, each with its fallbacks, in order.
std::string MapFontFace(std::string_view face);

void SetTextCanvasEnabled(bool enabled);
bool TextCanvasAvailable();

// Draws text into one surface for one canvas.
class TextPainter {
public:
    virtual ~TextPainter() = default;
    virtual void SetFont(const CanvasFont& font) = 0;
    virtual void SetTextColor(uint32_t colorref) = 0;
    virtual void SetBackground(bool opaque, uint32_t colorref) = 0;
    virtual int DrawText(int x, int y, std::string_view text) = 0;
    virtual int MeasureText(std::string_view text) = 0;
    virtual void SetClip(int x, int y, int width, int height) = 0;
    virtual void ClearClip() = 0;
};

// A font engine: whether it can draw now, and a painter over a surface (null
// when it cannot). Installed once, before the first canvas; any thread.
struct TextPainterBackend {
    bool (*available)() = nullptr;
    std::unique_ptr<TextPainter> (*open)(Surface& target) = nullptr;
};
void InstallTextPainter(const TextPainterBackend& backend);

class TextCanvas {
public:
    explicit TextCanvas(TextureRecord& target);
    ~TextCanvas();
    TextCanvas(const TextCanvas&) = delete;
    TextCanvas& operator=(const TextCanvas&) = delete;

    void SetFont(const CanvasFont& font);
    void SetTextColor(uint32_t colorref);
    // Opaque: each text is drawn on a box of the background colour.
    void SetBackground(bool opaque, uint32_t colorref = 0);
    // Draws UTF-8 text with its cell's top-left at (x, y); answers its width.
    int DrawText(int x, int y, std::string_view text);
    // Width in pixels, -1 when it cannot be measured.
    int MeasureText(std::string_view text);
    // Text drawn later stays inside this rectangle (a row's column).
    void SetClip(int x, int y, int width, int height);
    void ClearClip();

private:
    std::unique_ptr<TextPainter> m;
};

// Colour conversions between 0x00BBGGRR and ARGB.
constexpr uint32_t ColorRefToArgb(uint32_t c) {
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace vorn
