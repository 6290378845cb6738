// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "display/dirty_rects.h"
#include "display/present_geometry.h"
#include "display/rasterizer.h"
#include "shell/app.h"
#include "shell/main_window.h"

namespace vorn {
namespace {

QApplication& Gui() {
    static int argc = 1;
    static char name[] = "vorn_shell_qtest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Exclusive full screen covers the screen: the window takes the screen's
// size and shows the 1024x768 frame where ComputePresentGeometry puts it,
// black around it; pointer positions map back into the frame.
TEST(MainWindowTest, ExclusiveFullScreenCoversTheScreen) {
    Gui();
    App app;
    MainWindow w(app);
    Surface back(1024, 768, 0xFF2060A0u);
    ASSERT_TRUE(MainWindow::Present(back, nullptr, 0));
    QApplication::processEvents();

    w.SetCoverScreen(true);
    QApplication::processEvents();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_TRUE(w.CoversScreen());
    EXPECT_EQ(w.size(), screen);
    const PresentGeometry g = ComputePresentGeometry(screen.width(), screen.height());
    QImage shot = w.grab().toImage();
    ASSERT_EQ(shot.size(), screen);
    EXPECT_EQ(shot.pixel(g.x + g.width / 2, g.y + g.height / 2) & 0xFFFFFFu, 0x2060A0u)
        << "the frame";
    if (g.x > 0) {
        EXPECT_EQ(shot.pixel(g.x / 2, screen.height() / 2) & 0xFFFFFFu, 0u) << "black beside it";
    }
    if (g.y > 0) {
        EXPECT_EQ(shot.pixel(screen.width() / 2, g.y / 2) & 0xFFFFFFu, 0u) << "black above it";
    }
    EXPECT_EQ(w.FramePoint(QPoint(g.x + g.width / 2, g.y + g.height / 2)), QPoint(512, 384));
    EXPECT_EQ(w.FramePoint(QPoint(g.x, g.y)), QPoint(0, 0));

    // Back to the borderless 1024x768 window.
    w.SetCoverScreen(false);
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(1024, 768));
    EXPECT_EQ(w.FramePoint(QPoint(10, 20)), QPoint(10, 20));
}

// A present of some rectangles shows exactly those: pixels of the back buffer
// outside them keep what the last present showed, even across several
// presents before the window repaints.
TEST(MainWindowTest, PresentedRectanglesReachTheWindow) {
    Gui();
    App app;
    MainWindow w(app);
    w.show();
    Surface back(1024, 768, 0xFF2060A0u);
    ASSERT_TRUE(MainWindow::Present(back, nullptr, 0));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();

    auto paint = [&](int x, int y, int wd, int ht, uint32_t c) {
        for (int j = y; j < y + ht; ++j)
            for (int i = x; i < x + wd; ++i) back.Row(j)[i] = c;
    };
    paint(100, 100, 50, 40, 0xFFFF0000u);  // presented
    paint(600, 500, 30, 30, 0xFF00FF00u);  // presented
    paint(300, 300, 20, 20, 0xFFFFFFFFu);  // drawn but never presented
    const ScreenRect first{100, 100, 150, 140};
    const ScreenRect second[] = {{600, 500, 630, 530}, {0, 0, 0, 0}};
    ASSERT_TRUE(MainWindow::Present(back, &first, 1));
    ASSERT_TRUE(MainWindow::Present(back, second, 2));
    // The queued repaint request, then the window's own update request.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();

    // What the window system was given, not a fresh rendering of the widget.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(w.winId()).toImage();
    ASSERT_GE(shot.width(), 1024);
    const struct {
        int x, y;
        uint32_t rgb;
    } kCases[] = {
        {100, 100, 0xFF0000u}, {149, 139, 0xFF0000u}, {150, 139, 0x2060A0u}, {600, 500, 0x00FF00u},
        {629, 529, 0x00FF00u}, {310, 310, 0x2060A0u}, {0, 0, 0x2060A0u},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(shot.pixel(c.x, c.y) & 0xFFFFFFu, c.rgb) << c.x << "," << c.y;
}

}  // namespace
}  // namespace vorn
