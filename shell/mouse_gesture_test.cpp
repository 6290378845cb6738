// SPDX-License-Identifier: MIT
#include "shell/mouse_gesture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vorn {
namespace {

using Ev = MouseGesture::Event;

MouseGesture::Answer Drag(MouseGesture& g, std::vector<std::pair<int, int>> path,
                          bool mainWindow = true) {
    g.HandleMouse(Ev::RightDown, path[0].first, path[0].second, mainWindow);
    for (size_t i = 1; i < path.size(); ++i)
        g.HandleMouse(Ev::Move, path[i].first, path[i].second, mainWindow);
    return g.HandleMouse(Ev::RightUp, path.back().first, path.back().second, mainWindow);
}

TEST(MouseGesture, DragsBecomeCommands) {
    SettingsRecord s;
    s.SetDefaults();
    MouseGesture g;
    g.SetTable(s.gestures);
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> path;
        int command;
    } cases[] = {
        {"left then down mutes", {{100, 100}, {80, 101}, {60, 100}, {61, 120}, {60, 140}}, 128},
        {"right is next", {{0, 0}, {30, 2}}, 111},
        {"down, left, down stops", {{0, 0}, {0, 20}, {-20, 20}, {-20, 40}}, 110},
        {"zigzag right, left, right matches nothing", {{0, 0}, {20, 0}, {0, 0}, {20, 0}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Drag(g, c.path).command, c.command) << c.what;
}

TEST(MouseGesture, PlainRightClicksAndNoTable) {
    MouseGesture g;
    EXPECT_FALSE(g.HandleMouse(Ev::RightDown, 0, 0, true).taken);  // no table yet: passed on
    SettingsRecord s;
    s.SetDefaults();
    g.SetTable(s.gestures);
    // Within 3 pixels it is a plain click: the main window records it, the mini window opens its
    // menu.
    auto main = Drag(g, {{10, 10}, {13, 12}});
    EXPECT_FALSE(main.taken);
    EXPECT_TRUE(main.release);
    auto mini = Drag(g, {{10, 10}, {12, 13}}, false);
    EXPECT_TRUE(mini.taken);
    EXPECT_TRUE(mini.openTrayMenu);
    EXPECT_FALSE(g.HandleMouse(Ev::Move, 50, 50, true).taken);  // idle moves pass
}

TEST(MouseGesture, EndlessZigzagStaysBounded) {
    SettingsRecord s;
    s.SetDefaults();
    MouseGesture g;
    g.SetTable(s.gestures);
    g.HandleMouse(Ev::RightDown, 0, 0, true);
    for (int i = 0; i < 500; ++i) g.HandleMouse(Ev::Move, (i % 2) ? 0 : 50, 0, true);
    EXPECT_EQ(g.Letters().size(), 1 + MouseGesture::kMaxLetters);
    EXPECT_EQ(g.HandleMouse(Ev::RightUp, 0, 0, true).command, 0);
}

}  // namespace
}  // namespace vorn
