// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <functional>

#include "display/dirty_rects.h"
#include "display/present_geometry.h"
#include "display/rasterizer.h"
#include "engine/command_ids.h"
#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "shell/app.h"
#include "shell/command_bus.h"
#include "shell/main_window.h"
#include "shell/qtest_application.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// Exclusive full screen covers the screen: the window takes the screen's
// size and shows the 1024x768 frame where ComputePresentGeometry puts it,
// black around it; pointer positions map back into the frame.
TEST(MainWindowTest, ExclusiveFullScreenCoversTheScreen) {
    TestApplication();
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
    TestApplication();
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

// Every way the program is asked to end says in the debug log what asked:
// the command and its key, gesture or menu, a signal, a second start.
TEST(AppTest, EveryCloseSaysWhatAskedForIt) {
    TestApplication();
    kit::TempHome home;
    const std::string log = home.file("dbg.log");
    GlobalLog().Open(log.c_str(), false);
    {
        App app;
        AddDefaultKeyBindings(app.KeyMap());  // as the start-up does
        const struct {
            std::function<void()> act;
            const char* line;
        } cases[] = {
            {[&] { app.HandleKey('Q', false, false, true); },
             "close asked: command 150 from key Shift+Q\n"},
            {[&] { app.HandleKey(vk::kF4, true, false, false); },
             "close asked: command 150 from key Alt+F4\n"},
            // Without a song the fade-out is skipped.
            {[&] { app.HandleKey(vk::kEscape, false, false, false); },
             "close asked: command 40001 from key Esc\n"},
            {[&] {
                 app.HandleKey('X', false, true, false);
                 app.HandleKey('C', false, true, false);
             },
             "close asked: command 40001 from key Ctrl+X, Ctrl+C\n"},
            {[&] { app.Dispatch(cmd::kFadeAndExit, 0, {}, "gesture DR"); },
             "close asked: command 40001 from gesture DR\n"},
            {[&] { app.Dispatch(cmd::kFadeAndExit, 0, {}, "the menu"); },
             "close asked: command 40001 from the menu\n"},
            {[&] { app.RequestClose("signal SIGTERM"); }, "close asked: signal SIGTERM\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            c.act();
            DrainCommands([](const PostedCommand&) {});  // the close itself is not run here
            const std::string text = ReadWholeFile(log).value_or("");
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
    GlobalLog().Open(DebugLog::OffMarker(), false);
}

// Full screen at start on a screen below 1024x768: a message box captioned
// "vorn" says so, and the program starts on the desktop.
TEST(AppTest, FullScreenOnASmallScreenIsDroppedWithAMessage) {
    TestApplication();
    auto boxes = [] {
        std::vector<QMessageBox*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                found.push_back(box);
        return found;
    };
    SettingsRecord s;
    s.SetDefaults();
    s.fullScreen = 1;
    EXPECT_FALSE(DropFullScreenOnSmallScreen(s, QSize(1024, 768)));
    EXPECT_EQ(s.fullScreen, 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(DropFullScreenOnSmallScreen(s, QSize(800, 600)));
    EXPECT_EQ(s.fullScreen, 0);
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->windowTitle(), "vorn");
    EXPECT_EQ(shown[0]->text(), "vorn needs 1024x768 or higher scrren size.");
    shown[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    s.fullScreen = 0;  // desktop mode asked: nothing to say
    EXPECT_FALSE(DropFullScreenOnSmallScreen(s, QSize(640, 480)));
    EXPECT_TRUE(boxes().empty());
}

// The exclusive full screen is asked for with the left Ctrl key alone: the
// keys are told apart by their keysyms (Control_L, Control_R), and a key
// held while the program loses the focus is forgotten.
TEST(AppTest, OnlyTheLeftCtrlKeyCounts) {
    TestApplication();
    App app;
    MainWindow w(app);
    constexpr quint32 kLeft = 0xffe3, kRight = 0xffe4;
    const struct {
        QEvent::Type type;
        quint32 keysym;
        bool held;
    } steps[] = {
        {QEvent::KeyPress, kRight, false},  {QEvent::KeyPress, kLeft, true},
        {QEvent::KeyRelease, kRight, true}, {QEvent::KeyRelease, kLeft, false},
        {QEvent::KeyPress, kRight, false},  {QEvent::KeyRelease, kRight, false},
        {QEvent::KeyPress, kLeft, true},
    };
    for (const auto& step : steps) {
        const bool press = step.type == QEvent::KeyPress;
        QKeyEvent e(step.type, Qt::Key_Control, press ? Qt::ControlModifier : Qt::NoModifier,
                    step.keysym == kLeft ? 37 : 105, step.keysym, 0);
        QApplication::sendEvent(&w, &e);
        EXPECT_EQ(app.LeftCtrlHeld(), step.held) << (press ? "press " : "release ") << step.keysym;
    }
    QApplicationStateChangeEvent away(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &away);
    EXPECT_FALSE(app.LeftCtrlHeld());
}

}  // namespace
}  // namespace vorn
