// SPDX-License-Identifier: MIT
#include "shell/lyrics_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <QWindow>
#include <cerrno>
#include <cstring>

#include "engine/command_ids.h"
#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "engine/lyrics.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "platform/files.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "shell/player_ports.h"

namespace vorn {
namespace {

QPointer<LyricsWindow> s_window;

constexpr int kLineHeight = LyricsView::kLineHeight;
// The X11 key code of the right Ctrl key.
constexpr uint32_t kRightControlScanCode = 105;

QColor FromColorRef(uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

}  // namespace

LyricsWindow::LyricsWindow(LyricsWindowLinks links) : m_links(std::move(links)) {
    // A framed tool window: caption, sizing frame and close button.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
    QFont f("IPAGothic");
    f.setPixelSize(14);
    f.setStyleStrategy(QFont::PreferAntialias);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);

    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setRange(0, 0);
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int v) { ScrollTo(v); });

    ApplySettings(Settings());
    RefreshTitle();
    connect(&m_timer, &QTimer::timeout, this, &LyricsWindow::FollowLyrics);
    m_timer.start(100);
}

LyricsWindow::~LyricsWindow() = default;

void LyricsWindow::ApplySettings(const SettingsRecord& s) {
    setGeometry(s.lyricsX, s.lyricsY, std::max(s.lyricsWidth, 64), std::max(s.lyricsHeight, 64));
    SetAlpha(s.lyricsAlpha);
}

uint32_t LyricsWindow::Position() const {
    if (!m_links.list) return 0;
    int p = m_links.list->Control(kGetPosition, 0, 0);
    return p > 0 ? static_cast<uint32_t>(p) : 0;
}

void LyricsWindow::FollowLyrics() {
    if (m_links.lyrics && m_links.lyrics->ChangeCount() != m_seenChanges) {
        m_seenChanges = m_links.lyrics->ChangeCount();
        m_view.SetLines(m_links.lyrics->CopyText());
        if (auto timing = m_links.lyrics->CopyTiming()) {
            int skipped = m_view.ReadTiming(*timing);
            if (skipped > 0)
                GlobalLog().Write("lyrics: " + std::to_string(skipped) + " bad lines skipped in " +
                                  m_links.lyrics->GetFilePath() + ".pos\n");
        }
        RefreshTitle();
    }
    if (m_view.Follow(Position())) update();
}

void LyricsWindow::MarkLyricsLine(int line) {
    m_view.MarkLine(line, Position());
    update();
}

bool LyricsWindow::SaveTiming() {
    if (!m_view.HasText() || !m_links.lyrics) return false;
    std::string path = m_links.lyrics->GetFilePath() + ".pos";
    // Timing files go beside local lyrics files only: inside an archive or
    // on a server there is nowhere to write them.
    // The marks are the user's work: a timing file that cannot be written is
    // said where the user looks, not only in the debug log.
    auto fail = [&path](const std::string& why) {
        GlobalLog().Write("lyrics: cannot write " + path + ": " + why + "\n");
        TheHost().ReportFailure("Lyrics timing not saved: " + path + ": " + why + "\n");
        return false;
    };
    if (IsUrl(path.c_str()) || FindArchiveSeparator(path.c_str()) >= 0)
        return fail("not a folder that can hold it");
    errno = 0;
    if (!WriteFileAtomic(path, FormatTiming(m_view.Timing())))
        return fail(errno != 0 ? strerror(errno) : "write failed");
    return true;
}

void LyricsWindow::RefreshTitle() {
    std::string title;
    if (m_links.list) {
        if (auto info = m_links.list->CurrentInfo(); info && info->size == kSoundInfoSize)
            title = std::string(info->title, strnlen(info->title, sizeof info->title));
    }
    setWindowTitle(title.empty() ? QString(kTitle) : QString::fromStdString(title) + "  " + kTitle);
    m_scroll->blockSignals(true);
    m_scroll->setRange(0, m_view.MaxTop());
    m_scroll->setPageStep(std::max(m_view.VisibleLines(), 1));
    m_scroll->setValue(0);
    m_scroll->blockSignals(false);
    m_view.ScrollTo(0);
    update();
}

void LyricsWindow::ScrollTo(int top) {
    if (!m_view.ScrollTo(top)) return;
    m_scroll->blockSignals(true);
    m_scroll->setValue(m_view.Top());
    m_scroll->blockSignals(false);
    update();
}

void LyricsWindow::SetAlpha(int alpha) {
    m_view.SetAlpha(alpha);
    Settings().lyricsAlpha = m_view.Alpha();
    setWindowOpacity(m_view.Alpha() / 255.0);
}

int LyricsWindow::TextWidth() const { return width() - m_scroll->width(); }

void LyricsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setFont(font());
    p.setClipRect(0, 0, TextWidth(), height());
    const int ascent = QFontMetrics(font()).ascent();
    if (!m_view.HasText()) {
        p.setPen(FromColorRef(0xA0A0E0));
        p.drawText(8, 32 + ascent, "[ no lyrics ]");
        return;
    }
    for (int i = 0; i <= m_view.VisibleLines(); ++i) {
        int line = m_view.Top() + i;
        if (line >= m_view.LineCount()) break;
        p.setPen(FromColorRef(line == m_view.Marked() ? 0xA0A0F0 : 0xD0D0D0));
        std::string_view text = m_view.Line(line);
        p.drawText(8, kLineHeight * i + ascent,
                   QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
}

void LyricsWindow::resizeEvent(QResizeEvent*) {
    const int bar = m_scroll->sizeHint().width();
    m_scroll->setGeometry(width() - bar, 0, bar, height());
    m_view.SetVisibleLines(height() / kLineHeight);
    m_scroll->setRange(0, m_view.MaxTop());
    m_scroll->setPageStep(std::max(m_view.VisibleLines(), 1));
    ScrollTo(m_view.Top());
    SettingsRecord& s = Settings();
    s.lyricsWidth = width();
    s.lyricsHeight = height();
}

void LyricsWindow::moveEvent(QMoveEvent*) {
    // The client rectangle's place, as ApplySettings sets it (x() and y()
    // would include the frame).
    SettingsRecord& s = Settings();
    s.lyricsX = geometry().x();
    s.lyricsY = geometry().y();
}

bool LyricsWindow::RightCtrlHeld(const QKeyEvent* e) const {
    // Where the platform gives no key codes (Wayland, offscreen), either Ctrl key counts.
    return (e->modifiers() & Qt::ControlModifier) && (m_rightCtrl || e->nativeScanCode() == 0);
}

void LyricsWindow::keyPressEvent(QKeyEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
        case Qt::Key_Control:
            if (e->nativeScanCode() == kRightControlScanCode) m_rightCtrl = true;
            return;
        case Qt::Key_Escape:
            close();
            return;
        case Qt::Key_PageUp:
            if (RightCtrlHeld(e))
                SetAlpha(m_view.Alpha() + 8);
            else
                ScrollTo(m_view.Top() - m_view.VisibleLines());
            return;
        case Qt::Key_PageDown:
            if (RightCtrlHeld(e))
                SetAlpha(m_view.Alpha() - 8);
            else
                ScrollTo(m_view.Top() + m_view.VisibleLines());
            return;
        case Qt::Key_Up:
            if (shift)
                ScrollTo(m_view.Top() - 1);
            else
                MarkLyricsLine(m_view.Marked() - 1);
            return;
        case Qt::Key_Down:
            if (shift)
                ScrollTo(m_view.Top() + 1);
            else
                MarkLyricsLine(m_view.Marked() + 1);
            return;
        case Qt::Key_Left:
            if (m_links.command) m_links.command(cmd::kSeekBack);
            return;
        case Qt::Key_Right:
            if (m_links.command) m_links.command(cmd::kSeekForward);
            return;
        case Qt::Key_L:
            if (RightCtrlHeld(e)) {
                m_view.ClearTiming();
                update();
            } else {
                SaveTiming();
            }
            return;
        case Qt::Key_Q:
            if (m_links.closeProgram) m_links.closeProgram();
            return;
        default:
            if (m_links.otherKey) m_links.otherKey(e);
    }
}

void LyricsWindow::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Control) m_rightCtrl = false;
}

void LyricsWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        MarkLyricsLine(m_view.Top() + static_cast<int>(e->position().y()) / kLineHeight);
    } else if (e->button() == Qt::RightButton) {
        // The right button moves the window (as the caption does).
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        m_moving = true;
        m_moveAnchor = e->globalPosition().toPoint() - pos();
    }
}

void LyricsWindow::mouseMoveEvent(QMouseEvent* e) {
    if (m_moving) move(e->globalPosition().toPoint() - m_moveAnchor);
}

void LyricsWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) m_moving = false;
    if (e->button() == Qt::MiddleButton) close();
}

void LyricsWindow::wheelEvent(QWheelEvent* e) {
    int dy = e->angleDelta().y();
    if (dy > 0)
        ScrollTo(m_view.Top() - 1);
    else if (dy < 0)
        ScrollTo(m_view.Top() + 1);
}

void LyricsWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void LyricsWindow::dropEvent(QDropEvent* e) {
    if (m_links.drop) m_links.drop(e);
}

void LyricsWindow::closeEvent(QCloseEvent* e) {
    m_timer.stop();
    QWidget::closeEvent(e);
    if (m_links.closed) m_links.closed();
}

}  // namespace vorn

namespace vorn {

void OpenLyricsWindow(App& app) {
    if (!s_window) {
        LyricsWindowLinks links;
        links.lyrics = &CurrentSoundList().GetLyrics();
        links.list = &app.List();
        links.command = [&app](int id) { app.Dispatch(id, 0, {}, "the lyrics window"); };
        links.closeProgram = [&app] { app.RequestClose("key Q in the lyrics window"); };
        links.otherKey = [&app](QKeyEvent* e) { HandleWindowKey(app, e); };
        links.drop = [&app](QDropEvent* e) { HandleDrop(app, e); };
        links.closed = [] { Settings().lyricsOpen = 0; };
        s_window = new LyricsWindow(std::move(links));
        s_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    Settings().lyricsOpen = 1;
    s_window->show();
    s_window->raise();
}

bool IsLyricsWindowOpen() { return s_window && s_window->isVisible(); }

bool CloseLyricsWindow() {
    if (!s_window) return false;
    s_window->close();
    return true;
}

LyricsWindow* TheLyricsWindow() { return s_window; }

}  // namespace vorn
