// SPDX-License-Identifier: MIT
#include "display/text_canvas.h"

#include <atomic>

namespace vorn {
namespace {

// The fonts the shell installed; one per process, format modules included.
struct TextPainters {
    std::atomic<bool> enabled{true};
    std::atomic<bool (*)()> available{nullptr};
    std::atomic<std::unique_ptr<TextPainter> (*)(Surface&)> open{nullptr};
};

TextPainters& Painters() {
    static TextPainters s_painters;
    return s_painters;
}

}  // namespace

std::string MapFontFace(std::string_view face) {
    if (face == "MS UI Gothic" || face == "MS ゴシック" || face == "MS Gothic") return "IPAGothic";
    if (face == "Lucida Console" || face == "Terminal") return "DejaVu Sans Mono";
    return std::string(face);
}

void InstallTextPainter(const TextPainterBackend& backend) {
    Painters().open.store(backend.open);
    Painters().available.store(backend.available);
}

void SetTextCanvasEnabled(bool enabled) { Painters().enabled.store(enabled); }

bool TextCanvasAvailable() {
    auto available = Painters().available.load();
    return Painters().enabled.load() && available && Painters().open.load() && available();
}

TextCanvas::TextCanvas(TextureRecord& target) {
    Surface* s = target.Get();
    if (!s || !TextCanvasAvailable()) return;
    m = Painters().open.load()(*s);
}

TextCanvas::~TextCanvas() = default;

void TextCanvas::SetFont(const CanvasFont& f) {
    if (m) m->SetFont(f);
}

void TextCanvas::SetTextColor(uint32_t c) {
    if (m) m->SetTextColor(c);
}

void TextCanvas::SetBackground(bool opaque, uint32_t c) {
    if (m) m->SetBackground(opaque, c);
}

int TextCanvas::DrawText(int x, int y, std::string_view text) {
    return m ? m->DrawText(x, y, text) : 0;
}

void TextCanvas::SetClip(int x, int y, int width, int height) {
    if (m) m->SetClip(x, y, width, height);
}

void TextCanvas::ClearClip() {
    if (m) m->ClearClip();
}

int TextCanvas::MeasureText(std::string_view text) { return m ? m->MeasureText(text) : -1; }

}  // namespace vorn
