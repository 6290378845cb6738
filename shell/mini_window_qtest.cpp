// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <string>

#include "engine/settings.h"
#include "shell/app.h"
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

}  // namespace
}  // namespace vorn
