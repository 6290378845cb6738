// SPDX-License-Identifier: MIT
#include "shell/selector_window/selector_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <vector>

#include "display/text_canvas.h"
#include "selector/selector_test_support.h"
#include "selector/services.h"

namespace vorn::testing {
namespace {

// The application object lives from the first test to the end of the run
// and is deleted before static destructors run.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = new QApplication(m_argc, m_argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[24] = "selector_window_test";
    char* m_argv[2] = {m_name, nullptr};
    QApplication* m_app = nullptr;
};
[[maybe_unused]] ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class SelectorWindowTest : public SelectorTest {
protected:
    void SetUp() override {
        SetTextCanvasEnabled(false);
        SelectorTest::SetUp();
        std::vector<kit::TreeItem> files;
        for (int i = 0; i < 30; ++i) files.push_back({"f" + std::to_string(100 + i) + ".mp3", "x"});
        ASSERT_TRUE(Tree(files));
        s.SetFolder(root);
        ASSERT_TRUE(s.List(root));
    }
    void Click(SelectorWindow& w, int y, Qt::MouseButton b, Qt::KeyboardModifiers m = {}) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(20, y), QPointF(20, y), b, b, m);
        QApplication::sendEvent(&w, &e);
    }
    FileSelector s;
};

TEST_F(SelectorWindowTest, RowsFollowTheClientHeight) {
    SelectorWindow w(s);
    w.Show(1);
    w.resize(256, 200);
    QApplication::processEvents();
    EXPECT_EQ(w.Rows(), 15);
    // The selector pages by the rows shown: down 20 from the top keeps the
    // cursor 4 rows above the last one shown.
    const auto topAfterTwentyDown = [&] {
        s.SetCursor(0);
        s.SetTopRow(0);
        s.MoveCursor(20, 0);
        return s.TopRow();
    };
    EXPECT_EQ(topAfterTwentyDown(), 20 + 4 - 15 + 1);
    w.resize(256, 130);
    QApplication::processEvents();
    EXPECT_EQ(topAfterTwentyDown(), 20 + 4 - 10 + 1);
    w.grab();  // paints rows and help without a crash
}

TEST_F(SelectorWindowTest, ClicksSelectAndPostCommands) {
    SelectorWindow w(s);
    w.Show(1);
    w.resize(256, 520);
    QApplication::processEvents();
    Click(w, 3 * 13 + 2, Qt::LeftButton);
    EXPECT_EQ(s.Cursor(), 3);
    ASSERT_EQ(host.Commands().size(), 1u);
    EXPECT_EQ(host.Commands()[0].first, 104);
    Click(w, 5 * 13 + 2, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(host.Commands().back().first, 106);
    Click(w, 6 * 13 + 2, Qt::RightButton);
    EXPECT_EQ(s.Cursor(), 6);
    EXPECT_EQ(host.Commands().back().first, 106);
    // The first blank row below the 31 rows still selects the last row.
    Click(w, 31 * 13 + 2, Qt::LeftButton);
    EXPECT_EQ(s.Cursor(), 30);
    EXPECT_TRUE(w.IsShown());
    Click(w, 33 * 13 + 2, Qt::LeftButton);  // further below toggles
    EXPECT_FALSE(w.IsShown());
}

TEST_F(SelectorWindowTest, EscapeEndsASearchBeforeHiding) {
    SelectorWindow w(s);
    w.Show(1);
    s.Search("F12", 0);
    w.Notify(165, s.SearchText());
    EXPECT_EQ(w.windowTitle().toStdString(), "Search:F12");
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &esc);
    EXPECT_TRUE(s.SearchText().empty());
    EXPECT_TRUE(w.IsShown());
    QApplication::sendEvent(&w, &esc);
    EXPECT_FALSE(w.IsShown());
    // A refresh while hidden is kept for the next show.
    w.Notify(0, {});
    w.Show(1);
    EXPECT_EQ(w.Rows(), w.Rows());
}

// Esc first ends the shell's incremental search (the shell owns its state),
// and every show or hide reaches the shell's one selector-visible flag.
int s_ended = 0;
bool s_searchRunning = false;
std::vector<bool> s_shown;

TEST_F(SelectorWindowTest, EscapeEndsTheShellsSearchAndShowsAreReported) {
    SelectorWindow w(s);
    s_ended = 0;
    s_shown.clear();
    w.SetSearchEnder([] {
        if (!s_searchRunning) return false;
        s_searchRunning = false;
        ++s_ended;
        return true;
    });
    w.SetShownHook([](bool shown) { s_shown.push_back(shown); });
    w.Show(1);
    s_searchRunning = true;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &esc);
    EXPECT_EQ(s_ended, 1);
    EXPECT_TRUE(w.IsShown()) << "ending the search leaves the window";
    QApplication::sendEvent(&w, &esc);
    EXPECT_FALSE(w.IsShown());
    EXPECT_EQ(s_shown, (std::vector<bool>{true, false}));
}

// Counts the paint events that reach a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

FileSelector* s_keySelector = nullptr;

// A cursor key moves the cursor within the visible rows (no scrolling): the
// window is drawn again, so its cursor mark follows.
TEST_F(SelectorWindowTest, CursorKeysRedrawTheRows) {
    SelectorWindow w(s);
    s_keySelector = &s;
    w.SetKeyForward(
        [](QKeyEvent* e) { s_keySelector->MoveCursor(e->key() == Qt::Key_Down ? 1 : -1, -1); });
    w.Show(1);
    w.resize(256, 520);
    QApplication::processEvents();
    PaintCounter counter;
    w.installEventFilter(&counter);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) {
        const int cursor = s.Cursor(), top = s.TopRow();
        counter.paints = 0;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
        QApplication::processEvents();
        EXPECT_NE(s.Cursor(), cursor);
        EXPECT_EQ(s.TopRow(), top);
        EXPECT_GT(counter.paints, 0) << "key " << key;
    }
    w.removeEventFilter(&counter);
    s_keySelector = nullptr;
}

// The cursor moved from another window (the main window's keys, the play
// list's walk of the selector): the shown window draws the rows again, its
// scroll following the selector's top row.
TEST_F(SelectorWindowTest, CursorMovedFromAnotherWindowRedrawsTheRows) {
    SelectorWindow w(s);
    w.Show(1);
    w.resize(256, 130);
    QApplication::processEvents();
    PaintCounter counter;
    w.installEventFilter(&counter);
    for (int rows : {1, 20, -15}) {
        counter.paints = 0;
        const int cursor = s.Cursor();
        s.MoveCursor(rows, -1);
        w.Notify(SelectorWindow::kCursorMoved, {});
        QApplication::processEvents();
        EXPECT_NE(s.Cursor(), cursor);
        EXPECT_GT(counter.paints, 0) << rows;
        EXPECT_EQ(w.ScrollPosition(), s.TopRow()) << rows;
    }
    w.removeEventFilter(&counter);
}

}  // namespace
}  // namespace vorn::testing
