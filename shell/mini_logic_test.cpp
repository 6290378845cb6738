// SPDX-License-Identifier: MIT
#include "shell/mini_logic.h"

#include <gtest/gtest.h>

#include "engine/command_ids.h"
#include "shell/test_fakes.h"

namespace vorn {
namespace {

class MiniLogicTest : public ::testing::Test {
protected:
    // Ticks `n` times; answers the commands posted.
    std::vector<int> TickN(int n, bool shown = true) {
        posted.clear();
        for (int i = 0; i < n; ++i) logic.Tick(shown);
        return posted;
    }
    test::CallLog log;
    test::FakeList list{log};
    test::FakeEngine engine{log};
    std::vector<int> posted;
    int selectorToggles = 0;
    MiniLogic logic{list, engine, [this](int id, intptr_t) { posted.push_back(id); },
                    [this] { ++selectorToggles; }};
};

// What follows a song is the play list's to decide: the mini window posts no
// next-song command at a song's end, whatever the list's state.
TEST_F(MiniLogicTest, NoNextSongCommandAtASongsEnd) {
    struct Case {
        const char* what;
        std::function<void()> set;
    } cases[] = {
        {"at the end", [] {}},
        {"busy", [&] { list.busy = true; }},
        {"repeat", [&] { list.repeat = 1; }},
        {"stopped", [&] { engine.playState = PlayState::kStopped; }},
    };
    for (const Case& c : cases) {
        list.info = test::MakeInfo("Song", 1000);
        list.position = 1000, list.busy = false, list.repeat = 0, list.switchMode = 0;
        list.transition = Transition::None, engine.playState = PlayState::kPlaying;
        c.set();
        EXPECT_TRUE(TickN(12).empty()) << c.what;
    }
}

TEST_F(MiniLogicTest, TitleChangesBlurAndReachTheCaster) {
    list.info = test::MakeInfo("First", 0);
    TickN(6);
    EXPECT_EQ(logic.CurrentTitle(), "First");
    EXPECT_EQ(logic.Blur(), 32);
    EXPECT_EQ(engine.castTitleCalls, 0);  // not casting
    engine.casting = 1;
    TickN(6);
    EXPECT_EQ(engine.castTitle, "First");  // every 300 ms while casting
    EXPECT_EQ(engine.castTitleCalls, 1);

    // Paints: every tick while blurred, else only on the 300 ms ticks; never hidden.
    MiniLogic quiet{list, engine, [](int, intptr_t) {}, [] {}};
    int paints = 0, hiddenPaints = 0;
    for (int i = 0; i < 12; ++i) paints += quiet.Tick(true);
    list.info.reset();
    MiniLogic hidden{list, engine, [](int, intptr_t) {}, [] {}};
    for (int i = 0; i < 12; ++i) hiddenPaints += hidden.Tick(false);
    EXPECT_EQ(paints, 7);  // the first duty blurs the new title: ticks 6-12
    EXPECT_EQ(hiddenPaints, 0);
}

TEST_F(MiniLogicTest, ScrollBlurAndMessages) {
    int start = logic.Scroll();
    TickN(12, true);
    EXPECT_EQ(logic.Scroll(), start + 8);
    TickN(12, false);
    EXPECT_EQ(logic.Scroll(), start + 8);  // no scrolling while hidden

    logic.NotePaintHover(true);
    logic.NotePaintHover(false);
    EXPECT_EQ(logic.Blur(), 12);  // the pointer left
    logic.NotePaintHover(false);
    EXPECT_EQ(logic.Blur(), 11);

    std::string text;
    ASSERT_TRUE(logic.TakeTextToRender(&text));  // the first title
    EXPECT_EQ(text, logic.CurrentTitle());
    EXPECT_FALSE(logic.TakeTextToRender(&text));
    logic.ShowMessage("hello listeners");
    ASSERT_TRUE(logic.TakeTextToRender(&text));
    EXPECT_EQ(text, "hello listeners");
    EXPECT_FALSE(logic.TakeTextToRender(&text));  // stays until the title changes
    logic.SetCurrentTitle("Next song");
    ASSERT_TRUE(logic.TakeTextToRender(&text));
    EXPECT_EQ(text, "Next song");
    EXPECT_EQ(engine.castTitle, "Next song");

    // A timed message (a file that cannot be played) holds the line for its
    // ticks even when the list moves on to another song, then the title returns.
    logic.ShowMessage("cannot play: x.mp3", 60);
    ASSERT_TRUE(logic.TakeTextToRender(&text));
    EXPECT_EQ(text, "cannot play: x.mp3");
    logic.SetCurrentTitle("Song after it");
    for (int i = 0; i < 59; ++i) {
        logic.Tick(true);
        EXPECT_FALSE(logic.TakeTextToRender(&text)) << i;
    }
    logic.Tick(true);
    ASSERT_TRUE(logic.TakeTextToRender(&text));
    EXPECT_EQ(text, logic.CurrentTitle());
    EXPECT_NE(text, "cannot play: x.mp3");
}

TEST_F(MiniLogicTest, SlidersButtonsAndSwitches) {
    // A drag of 10 pixels on the lower left slider raises the input gain by 20.
    logic.Press(50, 15, 1000, 0, 0);
    logic.Move(60, 15, 0, 0, 1920, 1080);
    EXPECT_EQ(engine.gain, 4096 + 20);
    logic.Release(60, 15, 1400);
    EXPECT_EQ(engine.gain, 4096 + 20);  // a slow release keeps it
    logic.Press(50, 15, 2000, 0, 0);
    logic.Release(50, 15, 2100);  // a quick click resets it
    EXPECT_EQ(engine.gain, 4096);

    logic.Press(90, 5, 3000, 0, 0);  // speed moves 8 units a pixel
    logic.Move(95, 5, 0, 0, 1920, 1080);
    EXPECT_EQ(engine.speed, 4096 + 40);
    logic.Release(95, 5, 3500);

    logic.Press(200, 10, 4000, 0, 0);
    logic.Press(200, 10, 4100, 0, 0);  // double click
    EXPECT_EQ(posted, std::vector<int>{cmd::kFullScreen});

    struct Click {
        int x, y;
        PlayState state;
        int command;
    } clicks[] = {{10, 15, PlayState::kPlaying, cmd::kPrev},
                  {20, 15, PlayState::kStopped, cmd::kPlay},
                  {20, 15, PlayState::kPlaying, cmd::kPause},
                  {28, 15, PlayState::kPlaying, cmd::kNext}};
    int64_t t = 10000;
    for (const Click& c : clicks) {
        posted.clear();
        engine.playState = c.state;
        logic.Press(c.x, c.y, t, 0, 0);
        logic.Release(c.x, c.y, t + 100);
        EXPECT_EQ(posted, std::vector<int>{c.command}) << c.x;
        t += 1000;
    }
    logic.Press(200, 10, t, 0, 0);
    logic.Release(200, 10, t + 50);
    EXPECT_EQ(selectorToggles, 1);

    list.repeat = list.order = list.switchMode = 0;
    logic.Press(20, 5, t += 1000, 0, 0);
    EXPECT_EQ(list.repeat, 1);
    EXPECT_EQ(list.order, 0);
    logic.Press(32, 5, t += 1000, 0, 0);
    EXPECT_EQ(list.repeat, 1);
    EXPECT_EQ(list.order, 1);
    logic.Press(40, 5, t += 1000, 0, 0);
    EXPECT_EQ(list.switchMode, 1);
}

TEST_F(MiniLogicTest, WindowDragStaysOnTheScreen) {
    logic.Press(150, 10, 0, 1600, 1000);
    auto a = logic.Move(500, 10, 1600, 1000, 1920, 1080);
    EXPECT_TRUE(a.moveWindow);
    EXPECT_EQ(a.windowX, 1920 - 256);
    EXPECT_EQ(a.windowY, 1000);
    a = logic.Move(-2000, -2000, 1600, 1000, 1920, 1080);
    EXPECT_EQ(a.windowX, 0);
    EXPECT_EQ(a.windowY, 0);
    a = logic.Move(150, 200, 1600, 1000, 1920, 1080);
    EXPECT_EQ(a.windowY, 1080 - 20);
}

}  // namespace
}  // namespace vorn
