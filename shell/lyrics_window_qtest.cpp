// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <functional>

#include "engine/lyrics.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "shell/lyrics_window.h"
#include "shell/qtest_application.h"
#include "shell/test_fakes.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/folder_tree.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// The row (in lines of 16 pixels) drawn in the marked line's colour, -1 when none.
int HighlightedRow(LyricsWindow& w) {
    // grab() renders the widget into a pixmap without needing it on screen; scanning top-down
    // means the first matching pixel gives the topmost marked row.
    QImage shot = w.grab().toImage();
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < 120 && x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0xF0A0A0) return y / LyricsView::kLineHeight;
    return -1;
}

// sendEvent delivers synchronously, so the window has handled the key when Press returns; the
// event carries no text, only the key code and modifiers.
void Press(QWidget& w, int key, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, m);
    QApplication::sendEvent(&w, &e);
}

class LyricsWindowTest : public ::testing::Test {
protected:
    // Settings are global, so they are reset here and in TearDown to keep one test's alpha, place
    // or open flag from reaching the next.
    void SetUp() override {
        TestApplication();
        Settings().SetDefaults();
        // song.txt has four lines, one ending in CRLF; the .pos file has two well-formed entries
        // around one malformed line.
        ASSERT_TRUE(kit::MakeTree(m_home.path(),
                                  {{"song.mp3", "x"},
                                   {"song.txt", "first line\nsecond line\r\nthird line\nfourth\n"},
                                   {"song.txt.pos", "0:01.000 1\nbad line\n0:03.000 2\n"}}));
        m_list.info = test::MakeInfo("A Song", 60000, m_home.path() + "song.mp3");
        // The window reaches the lyrics and the play position through these pointers, so the
        // fixture must outlive every window a test builds.
        m_links.lyrics = &m_lyrics;
        m_links.list = &m_list;
        // Commands and the program-close request are only recorded, so a test can check them
        // without anything closing.
        m_links.command = [this](int id) { m_commands.push_back(id); };
        m_links.closeProgram = [this] { m_closedProgram = true; };
    }
    void TearDown() override { Settings().SetDefaults(); }

    kit::TempHome m_home;
    Lyrics m_lyrics;
    // m_log is declared before m_list because m_list is built with a reference to it, and members
    // are constructed in declaration order.
    test::CallLog m_log;
    test::FakeList m_list{m_log};
    LyricsWindowLinks m_links;
    std::vector<int> m_commands;
    bool m_closedProgram = false;
};

TEST_F(LyricsWindowTest, FollowsThePlayTimeWithTheHighlightedLine) {
    LyricsWindow w(m_links);
    w.show();
    // Before any lyrics are loaded there is nothing to draw and no marked row.
    EXPECT_FALSE(w.View().HasText());
    EXPECT_EQ(HighlightedRow(w), -1);

    m_lyrics.LoadForSong(m_home.path() + "song.mp3");
    m_list.position = 0;
    w.FollowLyrics();
    // The CRLF counts as one line break and the trailing newline adds no empty line, giving four
    // lines.
    EXPECT_EQ(w.View().LineCount(), 4);
    EXPECT_EQ(w.View().Timing().size(), 2u);  // the bad line skipped
    EXPECT_EQ(w.windowTitle(), "A Song  (Vorn Lyrics Window)");
    EXPECT_EQ(HighlightedRow(w), 0);

    m_list.position = 1500;
    w.FollowLyrics();
    EXPECT_EQ(HighlightedRow(w), 1);
    m_list.position = 3200;
    w.FollowLyrics();
    EXPECT_EQ(HighlightedRow(w), 2);
}

TEST_F(LyricsWindowTest, MarkingKeysAndTheTimingFile) {
    m_lyrics.LoadForSong(m_home.path() + "song.mp3");
    LyricsWindow w(m_links);
    w.FollowLyrics();
    Press(w, Qt::Key_L, Qt::ControlModifier);  // empties the table
    EXPECT_TRUE(w.View().Timing().empty());

    // Lines 0, 1, 2 marked at 1 s, 5 s, 9 s; line 1 again at 6 s.
    m_list.position = 1000;
    w.MarkLyricsLine(0);
    m_list.position = 5000;
    Press(w, Qt::Key_Down);
    m_list.position = 9000;
    Press(w, Qt::Key_Down);
    m_list.position = 6000;
    Press(w, Qt::Key_Up);
    EXPECT_EQ(w.View().Marked(), 1);
    // L without Ctrl writes the table, one entry per line in line order, as m:ss.mmm.
    Press(w, Qt::Key_L);
    EXPECT_EQ(ReadWholeFile(m_home.path() + "song.txt.pos").value_or(""),
              "0:01.000 0\n0:06.000 1\n0:09.000 2\n");

    // Left and Right hand their command ids to the links' command hook.
    Press(w, Qt::Key_Left);
    Press(w, Qt::Key_Right);
    EXPECT_EQ(m_commands, (std::vector<int>{120, 121}));
    // Q only calls the closeProgram hook; the window stays alive, so the following keys still
    // reach it.
    Press(w, Qt::Key_Q);
    EXPECT_TRUE(m_closedProgram);

    // Opacity: 30 steps down from 239 end at 0, up from 250 at 255.
    for (int i = 0; i < 30; ++i) Press(w, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(w.View().Alpha(), 0);
    // The clamped alpha is written back to the settings as well as the view.
    EXPECT_EQ(Settings().lyricsAlpha, 0);
    Settings().lyricsAlpha = 250;
    // ApplySettings pushes the changed alpha into the view, so the next step starts from 250.
    w.ApplySettings(Settings());
    Press(w, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(w.View().Alpha(), 255);
}

// Timing that cannot be written (here a folder stands where the file would
// go) is said to the shell, which shows it on the mini window: the user's
// marks are not lost without a word.
TEST_F(LyricsWindowTest, ATimingFileThatCannotBeWrittenIsSaid) {
    kit::FakeHost host;
    ASSERT_TRUE(kit::MakeTree(m_home.path(), {{"other.mp3", "x"}, {"other.txt", "a\nb\n"}}));
    // A folder at the .pos path makes the write fail.
    ASSERT_TRUE(MakeFolders(m_home.path() + "other.txt.pos"));
    m_list.info = test::MakeInfo("Other", 60000, m_home.path() + "other.mp3");
    m_lyrics.LoadForSong(m_home.path() + "other.mp3");
    LyricsWindow w(m_links);
    w.FollowLyrics();
    m_list.position = 2000;
    w.MarkLyricsLine(1);
    EXPECT_FALSE(w.SaveTiming());
    const auto reported = host.Failures();
    ASSERT_EQ(reported.size(), 1u);
    // rfind at position 0 is a starts-with check; the system's error text after the last ": " is
    // not compared.
    EXPECT_EQ(reported[0].rfind("Lyrics timing not saved: " + m_home.path() + "other.txt.pos: ", 0),
              0u)
        << reported[0];
}

TEST_F(LyricsWindowTest, NoTimingFileInsideAnArchive) {
    // The '>' names a member inside an archive; no lyrics are loaded, yet the title still comes
    // from the list's song info.
    m_lyrics.LoadForSong(m_home.path() + "songs.zip>a.mp3");
    LyricsWindow w(m_links);
    w.FollowLyrics();
    EXPECT_FALSE(w.SaveTiming());  // no lyrics at all
    EXPECT_EQ(w.windowTitle(), "A Song  (Vorn Lyrics Window)");
}

// A framed tool window: caption with the song's title, sizing frame, close button.
TEST_F(LyricsWindowTest, IsAFramedWindowWithCaptionAndCloseButton) {
    LyricsWindow w(m_links);
    w.show();
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_FALSE(f.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w.windowTitle(), "A Song  (Vorn Lyrics Window)");
    // Maximum above minimum means the window is not fixed-size and the frame can resize it.
    EXPECT_GT(w.maximumWidth(), w.minimumWidth()) << "the frame sizes it";
    EXPECT_GT(w.maximumHeight(), w.minimumHeight());
}

// Esc, a middle click and the close button close the window (the settings
// remember it closed); none of them closes the program, Q does.
TEST_F(LyricsWindowTest, EveryWayToCloseIt) {
    const struct {
        const char* what;
        std::function<void(LyricsWindow&)> act;
        bool programCloses;
    } cases[] = {
        {"Esc", [](LyricsWindow& w) { Press(w, Qt::Key_Escape); }, false},
        {"middle click",
         [](LyricsWindow& w) {
             // Both a press and a matching release are sent so the window sees a whole click,
             // whichever event it acts on.
             const QPointF at(20, 20);
             QMouseEvent press(QEvent::MouseButtonPress, at, w.mapToGlobal(at), Qt::MiddleButton,
                               Qt::MiddleButton, Qt::NoModifier);
             QMouseEvent release(QEvent::MouseButtonRelease, at, w.mapToGlobal(at),
                                 Qt::MiddleButton, Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(&w, &press);
             QApplication::sendEvent(&w, &release);
         },
         false},
        {"the close button", [](LyricsWindow& w) { w.close(); }, false},
        {"Q", [](LyricsWindow& w) { Press(w, Qt::Key_Q); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the settings saying open and a closed hook that clears them, so
        // lyricsOpen shows whether the window's own close ran.
        m_closedProgram = false;
        Settings().lyricsOpen = 1;
        LyricsWindowLinks links = m_links;
        links.closed = [] { Settings().lyricsOpen = 0; };
        LyricsWindow w(links);
        w.show();
        c.act(w);
        EXPECT_EQ(m_closedProgram, c.programCloses);
        // Q only asks the program to close, so the window itself stays visible.
        EXPECT_EQ(w.isVisible(), c.programCloses) << "the program closes it then";
        EXPECT_EQ(Settings().lyricsOpen, c.programCloses ? 1 : 0);
    }
}

TEST_F(LyricsWindowTest, PlaceAndSizeGoToTheSettings) {
    Settings().lyricsX = 40;
    Settings().lyricsY = 50;
    Settings().lyricsWidth = 300;
    Settings().lyricsHeight = 160;
    LyricsWindow w(m_links);
    w.show();
    EXPECT_EQ(w.geometry(), QRect(40, 50, 300, 160));
    // 160 pixels of height in 16-pixel lines gives 10 visible lines.
    EXPECT_EQ(w.View().VisibleLines(), 10);
    // The new size reaches the settings at once, with no explicit save.
    w.resize(320, 200);
    EXPECT_EQ(Settings().lyricsWidth, 320);
    EXPECT_EQ(Settings().lyricsHeight, 200);
}

}  // namespace
}  // namespace vorn
