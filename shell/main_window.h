// SPDX-License-Identifier: MIT
// The 1024 x 768 frameless main window: hidden in desktop mode, shows the
// display's back buffer in full screen. It takes keys (key sequences),
// dropped files, the mouse for gestures and the display's latches, the wheel
// (volume) and a drag in its top-left corner.
#pragma once

#include <QImage>
#include <QWidget>
#include <mutex>

namespace vorn {

class App;
struct Surface;
struct ScreenRect;

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(App& app);
    // The display's present hook (display thread): copies the changed
    // rectangles and schedules a repaint; never waits for the GUI thread.
    static bool Present(const Surface& back, const ScreenRect* rects, int count);
    // GUI thread: asks for a repaint of the screen rectangles presented since
    // the last call (queued by Present).
    void RepaintPresented();
    // Exclusive full screen: the window covers the screen and shows the
    // 1024x768 frame scaled by a whole factor, letterboxed in black. Off: the
    // borderless 1024x768 window.
    void SetCoverScreen(bool cover);
    bool CoversScreen() const { return m_cover; }
    // A window point in the 1024x768 frame's coordinates.
    QPoint FramePoint(QPoint windowPoint) const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    App& m_app;
    bool m_dragging = false;
    QPoint m_anchor;
    QPoint m_lastMove{-10000, -10000};
    bool m_pointerShown = true;
    bool m_cover = false;
};

// Keys and drops shared by both windows.
bool HandleWindowKey(App& app, QKeyEvent* e);
void AcceptDrag(QDragEnterEvent* e);
void HandleDrop(App& app, QDropEvent* e);

}  // namespace vorn
