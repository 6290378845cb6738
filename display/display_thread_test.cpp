// SPDX-License-Identifier: MIT
#include "display/display_thread.h"

#include <chrono>
#include <thread>

#include "display/display_test_fixture.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

using testing::Pointer;
using testing::World;

using DisplayThreadTest = testing::DisplayTest;

const ScreenRect kWhole{0, 0, 1024, 768};

TEST_F(DisplayThreadTest, FullRedrawThenOnlyDirtyRectangles) {
    RunDisplayFrame();
    ASSERT_EQ(World().presents.size(), 1u);
    EXPECT_EQ(World().presents[0], std::vector<ScreenRect>{kWhole});
    EXPECT_FALSE(Display().fullRedrawRequested.load());
    RunDisplayFrame();  // the first view code also asks the views to redraw
    EXPECT_EQ(World().presents[1], std::vector<ScreenRect>{kWhole});
    RunDisplayFrame();
    ASSERT_EQ(World().presents.size(), 3u);
    const auto& rects = World().presents[2];
    EXPECT_NE(rects, std::vector<ScreenRect>{kWhole});
    // The bar and the bottom strip are among them.
    bool bar = false, strip = false;
    for (const ScreenRect& r : rects) {
        bar |= r == ScreenRect{0, 0, 1024, 32};
        strip |= r.top <= 640 && r.bottom == 768 && r.left == 0 && r.right == 1024;
    }
    EXPECT_TRUE(bar);
    EXPECT_TRUE(strip);
}

TEST_F(DisplayThreadTest, ViewChangesForceAFullFrameAndARedrawOfTheSound) {
    RunDisplayFrame();
    RunDisplayFrame();
    World().controls.clear();
    SetVisualMode(2);
    RunDisplayFrame();
    EXPECT_EQ(World().presents.back(), std::vector<ScreenRect>{kWhole});
    RunDisplayFrame();  // the next frame clears and asks the sound to redraw
    bool redraw = false;
    for (auto& c : World().controls) redraw |= c.first == kRedraw;
    EXPECT_TRUE(redraw);
    // Showing the selector covers the right half: the view code changes too.
    RunDisplayFrame();
    Display().selectorVisible.store(true);
    RunDisplayFrame();
    EXPECT_EQ(World().presents.back(), std::vector<ScreenRect>{kWhole});
    EXPECT_EQ(EffectiveWaterfallMask(), 1);
}

TEST_F(DisplayThreadTest, SelectorSlidesAtAnyFrameRate) {
    Display().selectorVisible.store(true);
    Display().fps.store(60);  // k = 2: a third of the remaining distance per frame
    RunDisplayFrame();
    int x = SelectorPanelX();
    EXPECT_EQ(x, (2 * 10000 + 512) / 3);
    RunDisplayFrame();
    EXPECT_EQ(SelectorPanelX(), (2 * x + 512) / 3);
    Display().fps.store(0);  // jumps to its target
    RunDisplayFrame();
    EXPECT_EQ(SelectorPanelX(), 512);
    EXPECT_EQ(World().selectorDraws.back(), 512);
    // A click on the uncovered left half hides it; hidden, it is drawn only
    // while it is still on the screen.
    Pointer(100, 300, true);
    RunDisplayFrame();
    EXPECT_FALSE(Display().selectorVisible.load());
    const size_t draws = World().selectorDraws.size();
    RunDisplayFrame();
    EXPECT_EQ(SelectorPanelX(), 1056);
    EXPECT_EQ(World().selectorDraws.size(), draws);
    // A click on the right half shows it again.
    Pointer(700, 300, true);
    RunDisplayFrame();
    EXPECT_TRUE(Display().selectorVisible.load());
}

TEST_F(DisplayThreadTest, HoverOpensTheSmallDspEditorUntilThePointerLeaves) {
    Pointer(900, 700);
    RunDisplayFrame();
    EXPECT_EQ(Display().dspEditMode.load(), 2);
    Pointer(900, 700);
    RunDisplayFrame();
    EXPECT_EQ(Display().dspEditMode.load(), 2);
    Pointer(100, 100);
    RunDisplayFrame();
    EXPECT_EQ(Display().dspEditMode.load(), 0);
}

TEST_F(DisplayThreadTest, WaterfallAddsOneColumnPerFrameWithNewOutput) {
    testing::FillRingWithSine(880, 15000);
    RunDisplayFrame();  // analyses; the row is written at the next frame's start
    for (int i = 0; i < 5; ++i) {
        testing::AdvanceRing(4 * 735);  // 1/60 s of new output
        RunDisplayFrame();
    }
    const int column = WaterfallPosition() - 1;
    ASSERT_GT(column, 0);
    bool listed = false;
    for (const ScreenRect& r : DirtyRects().Rects())
        listed |= r.left <= column && r.right > column && r.top <= 128;
    EXPECT_TRUE(listed);
    int lit = 0;
    for (int y = 128; y < 640; ++y) lit += (Back().At(column, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 0);
    // Without new output, once the last analysis's row is in, no row follows.
    RunDisplayFrame();
    const int pos = WaterfallPosition();
    RunDisplayFrame();
    RunDisplayFrame();
    EXPECT_EQ(WaterfallPosition(), pos);
}

TEST_F(DisplayThreadTest, FramesPerSecondEstimate) {
    for (int i = 0; i < 32; ++i) {
        World().tick += 16;
        RunDisplayFrame();
    }
    // 32 frames in 32 x 16 + 1000 ms since the start of the clock: the first
    // sample is small; the next ones move halfway to 62 each time.
    const int first = Display().fps.load();
    for (int i = 0; i < 32; ++i) {
        World().tick += 16;
        RunDisplayFrame();
    }
    EXPECT_EQ(Display().fps.load(), (first + 32 * 1000 / 512) * 8 / 16);
    // A clock that did not move gives the sample 100, not a division by zero.
    for (int i = 0; i < 32; ++i) RunDisplayFrame();
    EXPECT_GT(Display().fps.load(), 0);
}

TEST_F(DisplayThreadTest, SuspendedThreadIdlesAndComesBackWithAFullFrame) {
    ASSERT_TRUE(StartDisplay(false));
    ASSERT_TRUE(kit::WaitUntil([] { return !World().presents.empty(); }));
    ASSERT_TRUE(SuspendDisplay(5000));
    const size_t presents = World().presents.size();
    DisplayIdleEvent().Reset();
    ASSERT_TRUE(DisplayIdleEvent().Wait(5000));  // it keeps signalling while idle
    EXPECT_EQ(World().presents.size(), presents);
    World().presents.clear();
    ResumeDisplay();
    ASSERT_TRUE(kit::WaitUntil([] { return !World().presents.empty(); }));
    EXPECT_EQ(World().presents.front(), std::vector<ScreenRect>{kWhole});
    StopDisplayThread();
    EXPECT_FALSE(DisplayThreadRunning());
    EXPECT_FALSE(Display().stopRequested.load());
}

TEST_F(DisplayThreadTest, AnExitWhileTheThreadDrawsStopsItFirst) {
    // A lost X connection ends the program through exit() while frames are drawn.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!StartDisplay(false)) _exit(3);
            kit::WaitUntil([] { return World().presents.size() > 2; });
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DisplayThreadTest, MissingSkinFallsBackToTheDesktop) {
    D3DDestroy();
    std::filesystem::remove(home.file("parts/keyboard.bmp"));
    setenv("VORN_DATA_DIR", home.path().c_str(), 1);  // not the build tree's skin either
    EXPECT_EQ(InitDisplay(false), -2);
    EXPECT_FALSE(StartDisplay(false));
    EXPECT_EQ(Display().state.load(), DisplayMode::kDesktop);
    EXPECT_FALSE(DisplayThreadRunning());
    const std::vector<std::string>& captions = World().messageBoxes;
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[0], "initialize failed.");
    EXPECT_EQ(captions[2], "d3d initialize failed.");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Frames are paced to the screen's refresh: an idle display with a quick
// frame sleeps up to the next refresh instead of drawing hundreds of frames
// a second, and the configured pause plus 1 ms is always kept.
TEST(FramePacingTest, NeverFasterThanTheRefreshAndAlwaysThePause) {
    struct Case {
        int sinceMs, pauseMs, sleepMs;
    } cases[] = {
        {0, 1, 16}, {3, 1, 13},  {15, 1, 2},  {20, 1, 2},
        {15, 5, 6}, {0, 30, 31}, {-5, 0, 16}, {100, -3, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameSleepMs(c.sinceMs, c.pauseMs), c.sleepMs) << c.sinceMs << " " << c.pauseMs;
}

// A display started without its shell is a start-up fault: it says so on
// stderr and, where assertions are on, stops rather than drawing zeros.
TEST(DisplayShellDeathTest, AMissingShellIsLoud) {
    InstallDisplayShell(nullptr);
    EXPECT_DEBUG_DEATH(TheDisplayShell().CastStatus(), "CastStatus without an installed shell");
}

}  // namespace
}  // namespace vorn
