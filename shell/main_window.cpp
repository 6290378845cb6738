// SPDX-License-Identifier: MIT
// The back-buffer copy and the list of rectangles waiting for a repaint are
// guarded by one mutex: the display thread holds it while it copies the
// changed rectangles in, the GUI thread while it takes the list and while it
// paints. At most one repaint request is queued at a time; rectangles that
// arrive meanwhile join the list it will take.
#include "shell/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <array>
#include <atomic>

#include "display/dirty_rects.h"
#include "display/present_geometry.h"
#include "display/rasterizer.h"
#include "engine/app_state.h"
#include "engine/command_ids.h"
#include "shell/app.h"
#include "shell/mini_window.h"
#include "shell/mouse_latches.h"
#include "shell/qt_keys.h"

namespace vorn {
namespace {

// Guards s_back and s_pending together; both threads take it, so neither is touched outside it.
std::mutex s_backLock;
// The GUI thread paints only from this copy, never from the display's own surface; it is fixed at
// the 1024x768 frame size.
QImage s_back(1024, 768, QImage::Format_RGB32);
// The newest window; Present queues its repaint here, and only copies when it is null.
MainWindow* s_window = nullptr;

// Frame rectangles copied in but not yet repainted; past the array's size
// the whole frame is repainted.
struct PendingRepaint {
    // Rectangles in frame coordinates; whole makes the list irrelevant.
    std::array<QRect, 32> rects;
    int count = 0;
    bool whole = false;

    // A rectangle contained in one already stored is dropped, e.g. (10,10,5,5) after
    // (0,0,100,100); overlapping ones are both kept, and a 33rd distinct one turns on whole
    // instead of being stored.
    void Add(const QRect& r) {
        if (whole || r.isEmpty()) return;
        for (int i = 0; i < count; ++i)
            if (rects[size_t(i)].contains(r)) return;
        if (count == int(rects.size()))
            whole = true;
        else
            rects[size_t(count++)] = r;
    }
};
PendingRepaint s_pending;
// True from the moment Present queues RepaintPresented until that call starts.
std::atomic<bool> s_repaintQueued{false};

}  // namespace

MainWindow::MainWindow(App& app) : m_app(app) {
    setWindowTitle("vorn");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // With the window the size of the frame, widget and frame coordinates are the same outside
    // cover mode.
    setFixedSize(1024, 768);
    setAcceptDrops(true);
    // Moves arrive without a button held, which the gestures and pointer latches need.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    // paintEvent paints every pixel it is asked for: no background fill first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    {
        // The display thread may already be presenting, so the reset happens under the lock.
        std::lock_guard lock(s_backLock);
        s_back.fill(Qt::black);
        s_pending = PendingRepaint{};
    }
    // A request queued for an earlier window died with it.
    s_repaintQueued.store(false);
    s_window = this;
}

bool MainWindow::Present(const Surface& back, const ScreenRect* rects, int count) {
    // Any other size is refused with false and nothing is queued.
    if (back.width != 1024 || back.height != 768) return false;
    {
        std::lock_guard lock(s_backLock);
        // Edges are clamped to the frame; right and bottom are exclusive, and a negative width
        // copies no bytes.
        auto copy = [&](int left, int top, int right, int bottom) {
            left = std::max(left, 0), top = std::max(top, 0);
            right = std::min(right, 1024), bottom = std::min(bottom, 768);
            for (int y = top; y < bottom; ++y)
                memcpy(reinterpret_cast<uint32_t*>(s_back.scanLine(y)) + left, back.Row(y) + left,
                       sizeof(uint32_t) * static_cast<size_t>(std::max(right - left, 0)));
        };
        // A null list means the whole frame changed.
        if (!rects) {
            copy(0, 0, 1024, 768);
            s_pending.whole = true;
        }
        for (int i = 0; rects && i < count; ++i) {
            const ScreenRect& r = rects[i];
            copy(r.left, r.top, r.right, r.bottom);
            // ScreenRect's exclusive right and bottom become QRect's inclusive corners, e.g.
            // {100,100,150,140} gives QRect(100,100,50,40); a zero rectangle comes out empty and
            // Add skips it.
            s_pending.Add(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)) &
                          QRect(0, 0, 1024, 768));
        }
    }
    MainWindow* w = s_window;
    // exchange returns the old value, so only the present that flips it from false queues a call;
    // later ones just add to s_pending.
    if (w && !s_repaintQueued.exchange(true))
        QMetaObject::invokeMethod(w, &MainWindow::RepaintPresented, Qt::QueuedConnection);
    return true;
}

void MainWindow::RepaintPresented() {
    // Cleared before the swap: a present landing after the swap then queues a fresh call, whereas
    // clearing afterwards could strand its rectangles until some later present.
    s_repaintQueued.store(false);
    PendingRepaint pending;
    {
        std::lock_guard lock(s_backLock);
        // Swapping leaves an empty list in place and holds the lock only briefly.
        std::swap(pending, s_pending);
    }
    if (pending.whole) {
        update();
        return;
    }
    const PresentGeometry g = ComputePresentGeometry(width(), height());
    // Scale 0 means the frame is smoothly scaled, so the whole window is repainted.
    if (m_cover && g.scale == 0) {
        update();  // scaled down: a changed pixel touches its neighbours on the screen
        return;
    }
    QRegion region;
    for (int i = 0; i < pending.count; ++i) {
        const QRect& r = pending.rects[size_t(i)];
        // In cover mode each rectangle is scaled and offset, e.g. scale 2 and g.x 64 turn x 100,
        // width 50 into x 264, width 100.
        region += m_cover ? QRect(g.x + r.x() * g.scale, g.y + r.y() * g.scale, r.width() * g.scale,
                                  r.height() * g.scale)
                          : r;
    }
    if (!region.isEmpty()) update(region);
}

void MainWindow::SetCoverScreen(bool cover) {
    // A cover request still goes through when the window is no longer full screen, so it is put
    // back.
    if (cover == m_cover && (cover ? isFullScreen() : true)) return;
    m_cover = cover;
    if (cover) {
        // The fixed 1024x768 limits would hold a full-screen window at that size, so they are
        // lifted first.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        showFullScreen();
    } else {
        // Full screen is left before the size is fixed again.
        if (isFullScreen()) showNormal();
        setFixedSize(1024, 768);
    }
    update();
}

QPoint MainWindow::FramePoint(QPoint p) const {
    if (!m_cover) return p;
    PresentGeometry g = ComputePresentGeometry(width(), height());
    if (g.width <= 0 || g.height <= 0) return p;
    // Scales by the frame's share of the screen, e.g. g.x 64 and width 2048 map x 1088 to 512;
    // border points fall outside 0..1023.
    return QPoint((p.x() - g.x) * 1024 / g.width, (p.y() - g.y) * 768 / g.height);
}

bool HandleWindowKey(App& app, QKeyEvent* e) {
    int key = e->key();
    // Modifier keys alone return false so QWidget handles them; the modifiers travel with the next
    // key.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr)
        return false;
    uint8_t vk = VirtualKeyFromQt(key, e->modifiers() & Qt::KeypadModifier, e->nativeScanCode());
    // Keys without a virtual-key mapping are left to the caller.
    if (vk == 0) return false;
    Qt::KeyboardModifiers m = e->modifiers();
    app.HandleKey(vk, m & Qt::AltModifier, m & Qt::ControlModifier, m & Qt::ShiftModifier);
    return true;
}

void AcceptDrag(QDragEnterEvent* e) {
    // Drags without URLs are not accepted, so no drop follows.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void HandleDrop(App& app, QDropEvent* e) {
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls()) {
        // Local files become paths and http URLs stay as text; any other URL is skipped, and an
        // empty list still reaches DropFiles.
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
        else if (url.scheme() == "http")
            paths.push_back(url.toString().toStdString());
    }
    app.DropFiles(paths, e->modifiers() & Qt::ShiftModifier);
    e->acceptProposedAction();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // A key hides the pointer until the mouse moves more than 12 pixels at once.
    m_pointerShown = false;
    setCursor(Qt::BlankCursor);
    if (!HandleWindowKey(m_app, e)) QWidget::keyPressEvent(e);
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
    QPoint p = FramePoint(e->position().toPoint());
    // A left press in the frame's top-left 64x16 starts a window drag outside cover mode;
    // grabMouse keeps moves coming once the pointer leaves the window.
    if (e->button() == Qt::LeftButton && p.x() < 64 && p.y() < 16 && !m_cover) {
        m_dragging = true;
        m_anchor = p;
        grabMouse();
        return;
    }
    if (e->button() == Qt::RightButton) {
        // The gesture sees the right button first; if it takes the press, nothing else does.
        auto a = m_app.Gesture().HandleMouse(MouseGesture::Event::RightDown, p.x(), p.y(), true);
        if (a.taken) return;
    }
    if (e->button() == Qt::MiddleButton)
        ShowSelector(m_app.Context(), Flags().selectorVisible ? 0 : 1);
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = FramePoint(e->position().toPoint());
    // Moves go to the gesture first, then to the latches.
    auto a = m_app.Gesture().HandleMouse(MouseGesture::Event::Move, p.x(), p.y(), true);
    if (a.taken) return;
    LatchPointer(p.x(), p.y());
    QPoint d = p - m_lastMove;
    // 144 is 12 squared: a jump of more than 12 pixels since the last move shows the pointer
    // again.
    if (d.x() * d.x() + d.y() * d.y() > 144) m_pointerShown = true;
    m_lastMove = p;
    // While the pointer is hidden, small moves do not reach LatchMoved.
    if (!m_pointerShown) return;
    setCursor(Qt::ArrowCursor);
    LatchMoved();
    if (m_dragging && !m_cover) {
        QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size()
                                                        : QSize(1024, 768);
        // The window moves by the pointer's offset from the anchor, clamped at 0 and, e.g. on a
        // 1280-wide screen, x 300 becomes 256 so its right edge fits.
        int x = std::max(this->x() - m_anchor.x() + p.x(), 0);
        int y = std::max(this->y() - m_anchor.y() + p.y(), 0);
        if (x + 1024 >= screen.width()) x = screen.width() - 1024;
        if (y + 768 >= screen.height()) y = screen.height() - 768;
        move(x, y);
    }
}

void MainWindow::mouseReleaseEvent(QMouseEvent* e) {
    QPoint p = FramePoint(e->position().toPoint());
    if (e->button() == Qt::RightButton) {
        auto a = m_app.Gesture().HandleMouse(MouseGesture::Event::RightUp, p.x(), p.y(), true);
        // The source named is the gesture's letters without their first character.
        if (a.command)
            m_app.Dispatch(a.command, 0, {}, "gesture " + m_app.Gesture().Letters().substr(1));
        if (a.taken) return;
        // Released only to the latch when the gesture did not take it.
        LatchRightRelease();
    } else if (e->button() == Qt::LeftButton) {
        LatchLeftRelease();
        if (m_dragging) {
            m_dragging = false;
            releaseMouse();
        }
    }
}

void MainWindow::wheelEvent(QWheelEvent* e) {
    int delta = e->angleDelta().y();
    LatchWheel(delta);
    // A wheel notch of 120 changes the volume by 15; the latch sees the wheel even while the
    // selector is visible.
    if (!Flags().selectorVisible) RealEngine().SetVolume(RealEngine().Volume() + delta / 8);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) { AcceptDrag(e); }
void MainWindow::dropEvent(QDropEvent* e) { HandleDrop(m_app, e); }

namespace {

// The window's own image when the painter draws straight into one whose pixels
// take the frame's as they are (32-bit, alpha 0xFF, no scaling), with the
// offset of the widget in it; else null. Copying rows there skips QPainter's
// general blending, which with an update region of several rectangles hands
// each one to worker threads.
QImage* PlainTarget(QPainter& painter, QPoint& offset) {
    QPaintEngine* engine = painter.paintEngine();
    // Only the raster engine drawing into a QImage gives direct pixel access.
    if (!engine || engine->type() != QPaintEngine::Raster) return nullptr;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format f = image->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    const QTransform t = painter.deviceTransform();
    // Anything beyond a translation, or a device pixel ratio other than 1, would need scaling.
    if (t.type() > QTransform::TxTranslate || image->devicePixelRatio() != 1.0) return nullptr;
    offset = QPoint(qRound(t.dx()), qRound(t.dy()));
    return image;
}

// Frame pixels of `source` to `at` in widget coordinates, one to one.
void CopyFramePixels(QPainter& painter, QImage* target, QPoint offset, const QRect& source,
                     QPoint at) {
    if (!target) {
        // Without a plain target QPainter draws the pixels itself.
        painter.drawImage(at, s_back, source);
        return;
    }
    const QRect onTarget = QRect(at + offset, source.size()) & target->rect();
    if (onTarget.isEmpty()) return;
    // The source start shifts by as much as clipping moved the destination, e.g. a destination at
    // x -5 starts the source at x 5.
    const QPoint from = source.topLeft() + (onTarget.topLeft() - (at + offset));
    for (int y = 0; y < onTarget.height(); ++y)
        memcpy(reinterpret_cast<uint32_t*>(target->scanLine(onTarget.top() + y)) + onTarget.left(),
               reinterpret_cast<const uint32_t*>(s_back.constScanLine(from.y() + y)) + from.x(),
               sizeof(uint32_t) * size_t(onTarget.width()));
}

}  // namespace

// Only the asked-for rectangles are drawn.
void MainWindow::paintEvent(QPaintEvent* e) {
    QPainter painter(this);
    // Held for the whole paint so the display thread cannot change s_back mid-copy.
    std::lock_guard lock(s_backLock);
    QPoint offset;
    QImage* target = PlainTarget(painter, offset);
    if (!m_cover) {
        const QRect frame(0, 0, 1024, 768);
        for (const QRect& r : e->region().intersected(frame))
            CopyFramePixels(painter, target, offset, r, r.topLeft());
        // Any part of the region outside the frame is filled black.
        for (const QRect& r : e->region().subtracted(frame)) painter.fillRect(r, Qt::black);
        return;
    }
    // Whole-number scaling keeps every pixel sharp; the rest is black.
    const PresentGeometry g = ComputePresentGeometry(width(), height());
    const QRect frame(g.x, g.y, g.width, g.height);
    for (const QRect& r : e->region().subtracted(frame)) painter.fillRect(r, Qt::black);
    // Without a whole-number scale the frame is drawn smoothly scaled in one call, whatever the
    // region.
    if (g.scale == 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(frame, s_back);
        return;
    }
    const int s = g.scale;
    for (const QRect& r : e->region().intersected(frame)) {
        // The frame pixels under r, whole: each covers s x s screen pixels.
        const int left = (r.left() - g.x) / s, top = (r.top() - g.y) / s;
        const int right = (r.right() - g.x) / s, bottom = (r.bottom() - g.y) / s;
        const QRect source(QPoint(left, top), QPoint(right, bottom));
        const QRect onScreen(g.x + left * s, g.y + top * s, source.width() * s,
                             source.height() * s);
        // At scale 1 rows are copied raw; larger scales let drawImage enlarge the pixels.
        if (s == 1)
            CopyFramePixels(painter, target, offset, source, onScreen.topLeft());
        else
            painter.drawImage(onScreen, s_back, source);
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The window is not closed here; RequestClose records this text as the reason and runs the
    // program's close sequence.
    e->ignore();
    m_app.RequestClose("the main window was closed");
}

void MainWindow::changeEvent(QEvent* e) {
    // Minimising the full screen returns to the mini window.
    if (e->type() == QEvent::WindowStateChange && isMinimized() &&
        DisplayState() == DisplayMode::kShown) {
        LeaveFullScreen(m_app.Context());
    } else if (e->type() == QEvent::ActivationChange && DisplayState() == DisplayMode::kShown) {
        // Regaining activation redraws everything; losing it leaves full screen when
        // ChooseExclusiveFullScreen says so.
        if (isActiveWindow())
            RealDisplay().RequestFullRedraw();
        else if (ChooseExclusiveFullScreen(m_app.Context()))
            LeaveFullScreen(m_app.Context());
    }
    // The base class still sees every change event.
    QWidget::changeEvent(e);
}

}  // namespace vorn
