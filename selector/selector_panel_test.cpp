// SPDX-License-Identifier: MIT
#include "selector/selector_panel.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "selector/selector_test_support.h"

namespace vorn::testing {
namespace {

class SelectorPanelTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // The list is the process's: what an earlier test (or run) left in it
        // would swallow the panel's own rectangle.
        DirtyRects().Clear();
        UseGoldensIn(kit::SourcePath("selector/testdata"));
        SoundFormatRegistry() = BuiltinFormatEntries();
        saved = GetSelectorLinks();
        GetSelectorLinks().lists[kListCurrent] = &list;
        folder = home.path() + "music";
        std::vector<kit::TreeItem> files{{"sub/"}};
        for (int i = 0; i < 49; ++i)
            files.push_back(
                {"f" + std::to_string(100 + i) + ".mp3", std::string(size_t(i) * 100, 'x')});
        ASSERT_TRUE(kit::MakeTree(folder, files));
        sel.SetFolder(folder);
        ASSERT_TRUE(sel.List(folder));
    }
    void TearDown() override {
        InstallTextPainter({});
        SetTextCanvasEnabled(false);
        GetSelectorLinks() = saved;
        DisplayTest::TearDown();
    }
    FileSelector sel;
    FakePlayList list;
    SelectorLinks saved;
    std::string folder;
};

TEST_F(SelectorPanelTest, GoldenFrameRowsCursorAndScrollBar) {
    ASSERT_EQ(sel.RowCount(), 51);  // "..", sub and 49 files
    sel.MoveCursor(45, 40);
    Back().Fill(0xFF406080u);  // the panel clears its own place of this
    ASSERT_EQ(SelectorDrawPanel(sel, 0, 128), 1);
    EXPECT_EQ(sel.TopRow(), 10);
    EXPECT_TRUE(MatchesGolden(Back(), "selector_panel", 0, 128, 512, 528));
    // Nothing changed: the next frame draws nothing.
    EXPECT_EQ(SelectorDrawPanel(sel, 0, 128), 0);
    ASSERT_FALSE(DirtyRects().Rects().empty());
    EXPECT_EQ(DirtyRects().Rects().back(), (ScreenRect{0, 128, 512, 656}));
}

// A new listing, a moved cursor and a panel sliding in leave nothing of the
// last picture behind; the cursor row is lit across its whole height.
TEST_F(SelectorPanelTest, RepaintsLeaveNoStalePixels) {
    InstallBlockText();
    Back().Fill(0xFF406080u);
    ASSERT_EQ(SelectorDrawPanel(sel, 600, 128), 1);  // sliding in
    ASSERT_EQ(SelectorDrawPanel(sel, 512, 128), 1);
    const Surface first = Back();
    // A folder of two rows: ".." and one file.
    const std::string small = home.path() + "small";
    ASSERT_TRUE(kit::MakeTree(small, {{"j_8k_mono.mp3", "x"}}));
    sel.SetFolder(small);
    ASSERT_TRUE(sel.List(small));
    ASSERT_EQ(sel.RowCount(), 2);
    ASSERT_EQ(SelectorDrawPanel(sel, 512, 128), 1);
    // Rows 2 and below of the list hold nothing now: all one colour, the
    // background over black, the same as right of the scroll bar's track.
    const uint32_t background = Back().At(512 + 2, 128 + 16 + 30 * 12);
    int stale = 0;
    for (int yy = 128 + 16 + 2 * 12; yy < 128 + 360; ++yy)
        for (int xx = 512 + 1; xx < 1024 - 12; ++xx) stale += Back().At(xx, yy) != background;
    EXPECT_EQ(stale, 0);
    EXPECT_NE(first.At(600, 128 + 16 + 5 * 12 + 5), background);  // there were rows
    // The cursor row (0) is lit above the line under it; row 1 is not.
    const uint32_t lit = Back().At(1000, 128 + 16 + 5);
    EXPECT_NE(lit, background);
    EXPECT_EQ(Back().At(1000, 128 + 16 + 12 + 5), background);
}

// A search replaces the title bar's text and shows from its third character:
// "Search:" and the text, without the two leading blanks.
TEST_F(SelectorPanelTest, SearchTextShowsFromItsThirdCharacter) {
    InstallBlockText();
    ASSERT_EQ(sel.Search("F12", 0), 22);  // "..", sub, f100 ... f120: the first match
    ASSERT_EQ(SelectorDrawPanel(sel, 512, 128), 1);
    bool shown = false;
    for (const DrawnText& t : Drawn()) shown |= t.y == 0 && t.x == 16 && t.text == "Search:F12";
    EXPECT_TRUE(shown);
}

// On the display: a shown panel stays on the screen when the frame is cleared
// (a new song, a view change), and once hidden with W nothing of it stays.
TEST_F(SelectorPanelTest, PanelSurvivesClearedFramesAndLeavesNoTrail) {
    SelectorSidePanel panel(sel);
    InstallSidePanel(&panel);  // the fixture takes it out at the end
    auto outline = [&] {
        int n = 0;
        for (int yy = 32; yy < 640; ++yy)
            for (int xx = 0; xx < 1024; ++xx) n += Back().At(xx, yy) == 0xFFE06060u;
        return n;
    };
    Display().fps.store(0);  // the panel jumps to its place
    Display().selectorVisible.store(true);
    RunDisplayFrame();
    EXPECT_GT(outline(), 1000);
    RequestFullRedrawAndViews();  // what a new song asks for
    RunDisplayFrame();
    RunDisplayFrame();
    EXPECT_GT(outline(), 1000);
    Display().fps.store(60);  // slides out over several frames
    Display().selectorVisible.store(false);
    for (int i = 0; i < 30 && SelectorPanelX() < 1023; ++i) RunDisplayFrame();
    ASSERT_GE(SelectorPanelX(), 1023);
    RunDisplayFrame();
    EXPECT_EQ(outline(), 0);
}

TEST_F(SelectorPanelTest, ScrollThumbFollowsTheRowCount) {
    // 50 rows: the thumb is 5120 / 50 = 102 pixels long.
    ASSERT_TRUE(sel.RemoveEntry(50));
    ASSERT_EQ(sel.RowCount(), 50);
    ClearBack();
    SelectorDrawPanel(sel, 0, 128);
    int thumb = 0;
    for (int yy = 128 + 367; yy < 128 + 496; ++yy) thumb += Back().At(507, yy) == 0xFFE06060u;
    EXPECT_EQ(thumb, 102);
}

// The thumb's place follows the top row: 51 rows, 40 shown, a 100-pixel
// thumb from the track's top down to its end.
TEST_F(SelectorPanelTest, ScrollThumbFollowsTheTopRow) {
    const struct {
        int top, thumbTop;
    } cases[] = {{0, 367}, {5, 367 + 12}, {10, 367 + 25}, {11, 367 + 27}};
    for (const auto& c : cases) {
        sel.SetTopRow(c.top);
        sel.SetCursor(c.top + 20);
        ClearBack();
        sel.Redraw().store(true);
        ASSERT_EQ(SelectorDrawPanel(sel, 0, 128), 1);
        int first = -1, n = 0;
        for (int yy = 128 + 366; yy < 128 + 495; ++yy)  // inside the outline
            if (Back().At(507, yy) == 0xFFE06060u) {
                if (first < 0) first = yy - 128;
                ++n;
            }
        EXPECT_EQ(first, c.thumbTop) << c.top;
        EXPECT_EQ(n, 5120 / 51) << c.top;
    }
}

// A name shown at the right of its row, after the title, ends clear of the
// panel's scroll bar (x 504) and frame.
TEST_F(SelectorPanelTest, RightAlignedNamesKeepClearOfTheFrame) {
    InstallBlockText();
    TextureRecord tex(512, 12, 1);
    tex.surface = std::make_shared<Surface>(512, 12, 0xFF000000u);
    SelectorEntry e = MakeEntry();
    e.SetName("f1.mp3");
    e.SetTitle("A Song");
    {
        TextCanvas c(tex);
        sel.PaintEntry(e, c, 0, 0, 512);
    }
    int right = -1;
    for (const DrawnText& t : Drawn())
        if (t.text == "f1.mp3") right = t.x + 6 * int(t.text.size());
    ASSERT_GT(right, 86 + 6 * 6);  // right-aligned, past the title
    EXPECT_LE(right, 504 - 2);
}

TEST_F(SelectorPanelTest, ClicksPostCommandsAndBusyListingDrawsTheFrame) {
    SelectorDrawPanel(sel, 0, 128);
    host.Clear();
    Pointer(100, 128 + 16 + 3 * 12 + 5, true);
    sel.Redraw().store(true);
    SelectorDrawPanel(sel, 0, 128);
    EXPECT_EQ(sel.Cursor(), 3);
    ASSERT_EQ(host.Commands().size(), 1u);
    EXPECT_EQ(host.Commands()[0].first, 104);
    Pointer(100, 128 + 16 + 7 * 12 + 5, false, true);
    SelectorDrawPanel(sel, 0, 128);
    EXPECT_EQ(sel.Cursor(), 3);  // a right click acts on the cursor row
    EXPECT_EQ(host.Commands().back().first, 106);
    Pointer(5, 128 + 8, true);
    SelectorDrawPanel(sel, 0, 128);
    EXPECT_EQ(host.Commands().back().first, 101);

    std::thread holder([&] {
        sel.ListingLock().lock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sel.ListingLock().unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sel.Redraw().store(true);
    EXPECT_EQ(SelectorDrawPanel(sel, 0, 128), 0);
    EXPECT_TRUE(sel.Redraw().load());  // tried again next frame
    holder.join();
    EXPECT_EQ(SelectorDrawPanel(sel, 0, 128), 1);
}

// Listings re-sort from the GUI thread and from sources' threads while the
// display thread draws the panel: the title bar's copy is the display
// thread's alone, and a re-sort still gets the bar painted again.
TEST_F(SelectorPanelTest, ResortBesideThePanelOnAnotherThread) {
    InstallBlockText();
    std::atomic<bool> sorting{true};
    std::thread sorter([&] {
        for (int i = 0; i < 300; ++i) sel.Resort();
        sorting = false;
    });
    int frames = 0;
    while (sorting || frames < 10) {
        sel.Redraw().store(true);
        SelectorDrawPanel(sel, 0, 128);
        ++frames;
    }
    sorter.join();
    SelectorDrawPanel(sel, 0, 128);
    Drawn().clear();
    sel.Resort();
    ASSERT_EQ(SelectorDrawPanel(sel, 0, 128), 1);
    bool bar = false;
    for (const DrawnText& t : Drawn()) bar |= t.y == 0 && t.x == 16;
    EXPECT_TRUE(bar);
}

}  // namespace
}  // namespace vorn::testing
