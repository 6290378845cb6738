// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <string>

#include "engine/command_ids.h"
#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "shell/app.h"
#include "shell/command_bus.h"
#include "shell/command_table.h"
#include "shell/key_map.h"
#include "shell/mini_window.h"
#include "shell/qtest_application.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// The mini window opens where "setting.dat" put it; a stored place that
// would leave it off the screen gives its default place near the
// bottom-right corner, each coordinate on its own.
TEST(MiniWindowTest, OpensAtThePlaceLoadedFromTheSettings) {
    TestApplication();
    kit::TempHome home;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const int w = screen.width(), h = screen.height();
    const int defaultX = w - 264, defaultY = h - 52;
    const struct {
        int storedX, storedY;
        QPoint at;
    } cases[] = {
        {100, 200, {100, 200}},
        {0, 0, {0, 0}},
        {w - 257, h - 21, {w - 257, h - 21}},
        {w - 256, h - 20, {defaultX, defaultY}},
        {-1, -1, {defaultX, defaultY}},
        {100, -5, {100, defaultY}},
        {w, 30, {defaultX, 30}},
    };
    App app;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedX) + "," + std::to_string(c.storedY));
        SettingsRecord file;
        file.SetDefaults();
        file.miniX = c.storedX;
        file.miniY = c.storedY;
        ASSERT_TRUE(kit::WriteBytes(
            SettingsPath(), std::string(reinterpret_cast<const char*>(&file), sizeof file)));
        Settings().SetDefaults();
        LoadSettings();
        MiniWindow mini(app);
        EXPECT_EQ(mini.pos(), c.at);
    }
    Settings().SetDefaults();
}

void PressEsc(QWidget& w) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &esc);
}

// Without a system tray nothing could bring a hidden mini window back: Esc
// leaves it shown and asks nothing else (not the program's end). In the DSP
// editor Esc leaves the editor.
TEST(MiniWindowTest, EscNeverLosesTheOnlyWindowAndLeavesTheDspEditor) {
    TestApplication();
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a system tray is available";
    kit::TempHome home;
    const std::string log = home.file("dbg.log");
    GlobalLog().Open(log.c_str(), false);
    {
        App app;
        AddDefaultKeyBindings(app.KeyMap());
        MiniWindow mini(app);
        mini.show();
        PressEsc(mini);
        EXPECT_TRUE(mini.isVisible());
        DrainCommands([](const PostedCommand&) {});
        EXPECT_EQ(ReadWholeFile(log).value_or("").find("close asked"), std::string::npos);

        app.Dispatch(cmd::kDspEdit, 0, {}, "the test");
        ASSERT_NE(Flags().dspEditMode.load(), 0);
        PressEsc(mini);
        DrainCommands([](const PostedCommand&) {});
        EXPECT_EQ(Flags().dspEditMode.load(), 0);
        EXPECT_TRUE(mini.isVisible());
    }
    Flags().dspEditMode = 0;
    GlobalLog().Open(DebugLog::OffMarker(), false);
}

}  // namespace
}  // namespace vorn
