// SPDX-License-Identifier: MIT
#include "display/qt_text/qt_text_painter.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "display/text_canvas.h"

namespace vorn {
namespace {

// The pixel size that fits each font to its cell, found once: panels open a
// canvas and set the same few fonts each time they repaint a text, and the
// fitting takes several metric look-ups. Any thread opens canvases.
int FittedPixelSize(const QFont& font, const CanvasFont& f) {
    static std::mutex lock;
    static std::map<std::tuple<std::string, int, bool>, int> fitted;
    const auto key = std::make_tuple(f.face, f.height, f.antialias);
    {
        std::lock_guard hold(lock);
        if (auto it = fitted.find(key); it != fitted.end()) return it->second;
    }
    // The height is the whole cell, descenders included (as the panels lay
    // out their rows): a pixel size of `height` would hang underscores and
    // the tails of g, p and q below the cell, where the next row cuts them.
    QFont probe(font);
    int px = std::max(1, f.height);
    probe.setPixelSize(px);
    while (px > 1 && QFontMetrics(probe).height() > f.height) probe.setPixelSize(--px);
    std::lock_guard hold(lock);
    if (fitted.size() < 256) fitted.emplace(key, px);
    return px;
}

QFont FittedFont(const CanvasFont& f) {
    QFont font(QString::fromStdString(MapFontFace(f.face)));
    font.setStyleStrategy(f.antialias ? QFont::PreferAntialias : QFont::NoAntialias);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(FittedPixelSize(font, f));
    return font;
}

class QtTextPainter final : public TextPainter {
public:
    explicit QtTextPainter(Surface& s)
        : m_image(reinterpret_cast<uchar*>(s.pixels.data()), s.width, s.height, s.width * 4,
                  QImage::Format_RGB32) {}
    ~QtTextPainter() override {
        if (m_painter.isActive()) m_painter.end();
    }
    bool Begin() { return m_painter.begin(&m_image); }

    void SetFont(const CanvasFont& f) override {
        m_painter.setFont(FittedFont(f));
        m_height = f.height;
    }
    void SetTextColor(uint32_t c) override { m_text = QColor::fromRgb(ColorRefToArgb(c)); }
    void SetBackground(bool opaque, uint32_t c) override {
        m_opaque = opaque;
        m_background = QColor::fromRgb(ColorRefToArgb(c));
    }
    int DrawText(int x, int y, std::string_view text) override {
        const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const QFontMetrics fm(m_painter.font());
        const int w = fm.horizontalAdvance(s);
        const int h = std::max(m_height, fm.height());
        if (m_opaque) m_painter.fillRect(QRect(x, y, w, h), m_background);
        m_painter.setPen(m_text);
        m_painter.drawText(QRect(x, y, w + 4, h), Qt::AlignLeft | Qt::AlignTop, s);
        return w;
    }
    int MeasureText(std::string_view text) override {
        const QFontMetrics fm(m_painter.font());
        return fm.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    void SetClip(int x, int y, int width, int height) override {
        m_painter.setClipRect(QRect(x, y, width, height));
    }
    void ClearClip() override { m_painter.setClipping(false); }

private:
    QImage m_image;
    QPainter m_painter;
    QColor m_text{Qt::white};
    QColor m_background{Qt::black};
    bool m_opaque = false;
    int m_height = 8;
};

bool QtAvailable() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

std::unique_ptr<TextPainter> OpenQtPainter(Surface& target) {
    auto p = std::make_unique<QtTextPainter>(target);
    if (!p->Begin()) return nullptr;
    return p;
}

}  // namespace

void InstallQtTextPainter() { InstallTextPainter({&QtAvailable, &OpenQtPainter}); }

}  // namespace vorn
