// SPDX-License-Identifier: MIT
#include "shell/selector_window/selector_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include "display/text_canvas.h"
#include "engine/command_ids.h"
#include "engine/host.h"
#include "selector/services.h"

namespace vorn {
namespace {

constexpr int kScrollStep = 4;

const char* const kHelp[15] = {
    "--File Selector Onwindow Help--",       "Up/Down    : Cursor Move",
    "Enter      : Play or Move Directory",   "BS         : Back to Parent Directory",
    "\\          : Move to Root Directory",  "Left/Right : Drive Change",
    "Ctrl+Enter : Add to Playlist",          "P          : Move to Playlist",
    "D          : Clear Playlist",           "K          : Move to Playing File",
    "H          : Move to History",          "F          : Incremental Search",
    "S          : Sort(None,Ext,Time,Size)", "J          : Move to Favolite",
    "Alt+J      : Add to Favolite",
};

QPointer<SelectorWindow> s_window;

void PostCommand(int id, int param = 0) { TheHost().PostCommand(id, param); }

}  // namespace

SelectorWindow::SelectorWindow(FileSelector& selector, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_selector(selector) {
    setWindowTitle("Vorn Selector");
    setAcceptDrops(true);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setSingleStep(kScrollStep);
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int) { update(); });
    const SelectorRect r = SelectorGetWindowRect();
    setGeometry(r.x, r.y, r.width, r.height);
}

SelectorWindow::~SelectorWindow() = default;

int SelectorWindow::ScrollPosition() const { return m_scroll->value(); }

int SelectorWindow::Show(int show) {
    const bool want = show < 0 ? !m_shown : show != 0;
    m_shown = want;
    if (want) {
        QWidget::show();
        raise();
        activateWindow();
        if (m_refreshPending) Refresh();
    } else {
        hide();
    }
    if (m_shownHook) m_shownHook(m_shown);
    return m_shown ? 1 : 0;
}

void SelectorWindow::Notify(int code, const std::string& text) {
    if (code == 0) {
        if (m_shown)
            Refresh();
        else
            m_refreshPending = true;
    } else if (code == kCursorMoved) {
        // The rows follow the selector's top row, and the cursor mark shows
        // where it went; a hidden window is refreshed when shown.
        if (m_shown) {
            m_scroll->setValue(m_selector.TopRow());
            update();
        } else {
            m_refreshPending = true;
        }
    } else if (code == 1) {
        m_folder = text;
        UpdateCaption();
    } else if (code == cmd::kSelectorSearchText) {
        m_search = text;
        UpdateCaption();
    }
}

void SelectorWindow::UpdateCaption() {
    const std::string& c = m_search.empty() ? m_folder : m_search;
    // The search text is shown without its two leading blanks.
    const std::string shown = !m_search.empty() && c.size() >= 2 ? c.substr(2) : c;
    setWindowTitle(shown.empty() ? QStringLiteral("Vorn Selector")
                                 : QString::fromUtf8(shown.c_str()));
}

void SelectorWindow::Refresh() {
    const int count = m_selector.RowCount();
    m_scroll->setPageStep(m_rows);
    m_scroll->setRange(0, std::max(0, count - m_rows));
    m_selector.SetVisibleRows(m_rows);
    m_refreshPending = false;
    update();
}

void SelectorWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    m_rows = std::max(1, height() / kRowHeight);
    const int bar = m_scroll->sizeHint().width();
    m_scroll->setGeometry(width() - bar, 0, bar, height());
    Refresh();
    StoreRect();
}

void SelectorWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    StoreRect();
}

void SelectorWindow::StoreRect() {
    const QRect g = geometry();
    SelectorSetWindowRect({g.x(), g.y(), g.width(), g.height()});
}

void SelectorWindow::paintEvent(QPaintEvent*) {
    const int w = std::max(1, width() - m_scroll->width());
    const int h = m_rows * kRowHeight;
    TextureRecord tex(w, h, 1);
    tex.surface = std::make_shared<Surface>(w, h, 0xFF000000u);
    const int count = m_selector.RowCount();
    const int first = ScrollPosition();
    {
        TextCanvas canvas(tex);
        for (int r = 0; r < m_rows; ++r) {
            const int pos = first + r;
            SelectorEntry row;
            if (pos < count && m_selector.CopyRow(pos, &row, 50)) {
                m_selector.PaintEntry(row, canvas, 0, r * kRowHeight, w - 4);
                continue;
            }
            // Below the last row: three blank rows, then the key help.
            const int help = pos - std::max(count, 0) - 3;
            if (help >= 0 && help < 15) {
                canvas.SetFont({"Lucida Console", 12, true});
                canvas.SetBackground(true, 0);
                canvas.SetTextColor(0xC0C0C0);
                canvas.DrawText(2, r * kRowHeight, kHelp[help]);
            }
        }
    }
    const Surface& s = *tex.surface;
    QImage img(reinterpret_cast<const uchar*>(s.pixels.data()), s.width, s.height, s.width * 4,
               QImage::Format_RGB32);
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, img);
    const int cursor = m_selector.Cursor();
    if (cursor >= first && cursor < first + m_rows)
        p.fillRect(0, (cursor - first) * kRowHeight + kRowHeight - 1, w, 1,
                   QColor(0xF0, 0xA0, 0xA0));
}

void SelectorWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        if (m_endSearch && m_endSearch()) {
            // The running search ended; the window stays.
        } else if (!m_selector.SearchText().empty())
            m_selector.Search(nullptr, 0);
        else
            Show(0);
    } else if (m_forward) {
        m_forward(e);
    }
    // Follow the selector's top row and keep the pointer on the cursor row;
    // the rows are drawn again, so the cursor mark shows where it went.
    m_scroll->setValue(m_selector.TopRow());
    update();
    const QPoint at(32, (m_selector.Cursor() - m_selector.TopRow()) * kRowHeight + 6);
    if (isVisible()) QCursor::setPos(mapToGlobal(at));
}

void SelectorWindow::mousePressEvent(QMouseEvent* e) {
    const int row = int(e->position().y()) / kRowHeight + ScrollPosition();
    if (e->button() == Qt::MiddleButton) {
        Show(-1);
        return;
    }
    const int count = m_selector.RowCount();
    if (e->button() == Qt::LeftButton) {
        // The first blank row still selects (the cursor is clamped to the last row).
        if (row > count) {
            Show(-1);
            return;
        }
        m_selector.SetCursor(row);
        PostCommand((e->modifiers() & Qt::ControlModifier) ? cmd::kSelectorEnqueue
                                                           : cmd::kSelectorPlay);
    } else if (e->button() == Qt::RightButton) {
        m_selector.SetCursor(row);
        PostCommand(cmd::kSelectorEnqueue);
    }
    update();
}

void SelectorWindow::wheelEvent(QWheelEvent* e) {
    const int dy = e->angleDelta().y();
    if (dy != 0) m_scroll->setValue(m_scroll->value() + (dy > 0 ? -kScrollStep : kScrollStep));
}

void SelectorWindow::closeEvent(QCloseEvent* e) {
    if (m_shown) {
        Show(0);
        e->ignore();
        return;
    }
    e->accept();
}

namespace {

// The window as the selector's view.
class WindowView final : public SelectorView {
public:
    void Notify(int code, const std::string& text) override {
        QPointer<SelectorWindow> w = s_window;
        if (!w) return;
        // Any thread: queued to the window's thread, never waited for.
        QMetaObject::invokeMethod(
            w.data(),
            [w, code, text] {
                if (w) w->Notify(code, text);
            },
            Qt::QueuedConnection);
    }
    int Show(int show) override { return s_window ? s_window->Show(show) : 0; }
};

WindowView s_view;

}  // namespace

SelectorWindow* InstallSelectorWindow() {
    if (!s_window) s_window = new SelectorWindow(TheSelector());
    InstallSelectorView(&s_view);
    return s_window;
}

void RemoveSelectorWindow() {
    InstallSelectorView(nullptr);
    delete s_window.data();
}

}  // namespace vorn
