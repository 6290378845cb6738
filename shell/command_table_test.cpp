// SPDX-License-Identifier: MIT
#include "shell/command_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "display/display_state.h"
#include "engine/command_ids.h"
#include "engine/settings.h"
#include "shell/command_line.h"
#include "shell/test_fakes.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using test::CallLog;

class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings().SetDefaults();
        flags.selectorVisible = false;
        flags.dspEditMode = 0;
    }
    bool Run(int id, intptr_t param = 0, const std::string& text = {}) {
        return ExecuteCommand(ctx, id, param, text);
    }

    CallLog log;
    test::FakeList list{log}, bookmarks{log, "bookmarks"}, favorites{log, "favorites"};
    test::FakeEngine engine{log};
    test::FakeSelector selector{log};
    test::FakeDisplay display{log};
    test::FakeShell shell{log};
    std::atomic<DisplayMode> displayState{DisplayMode::kDesktop};
    KeySequence keys;
    std::atomic<bool> selectorVisible{false};
    std::atomic<int> dspEditMode{0};
    ShellFlags flags{selectorVisible, dspEditMode};
    CommandContext ctx{list,    bookmarks, favorites,    engine, selector,
                       display, shell,     displayState, keys,   flags};
};

// Next and previous go to the play list, which decides; the selector walk it
// asks for (command 148 with the direction) moves the cursor and plays the row.
TEST_F(CommandTableTest, NextAndPreviousGoToTheListWhichAsksForTheSelectorWalk) {
    Run(cmd::kNext);
    Run(cmd::kPrev);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"list.PlayNext 1", "list.PlayNext -1"}));

    log.calls.clear();
    selector.row = 4;  // the last of five rows
    Run(cmd::kNextAtEnd, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"MoveCursor 1", "MoveCursor -65536",
                                                   "MoveCursor 1", "Activate 0 row 1"}));
    log.calls.clear();
    selector.row = 2;
    Run(cmd::kNextAtEnd, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"MoveCursor 1", "Activate 0 row 3"}));

    log.calls.clear();
    selector.row = 3;
    Run(cmd::kNextAtEnd, -1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"MoveCursor -1", "Activate 0 row 2"}));

    log.calls.clear();
    flags.selectorVisible = true;  // the user is browsing: leave the cursor alone
    Run(cmd::kNextAtEnd, 1);
    EXPECT_TRUE(log.calls.empty());
}

// A command-menu row may post 148 with any list: with two or more entries it
// is next (or previous) in the list, and only a shorter list walks the selector.
TEST_F(CommandTableTest, TheSelectorWalkIsNextInAListOfTwoOrMore) {
    struct Case {
        int entries;
        intptr_t param;
        std::vector<std::string> calls;
    } cases[] = {
        {2, 0, {"list.PlayNext 1"}},  // a menu row's parameter
        {3, 1, {"list.PlayNext 1"}},
        {2, -1, {"list.PlayNext -1"}},
        {1, 0, {"MoveCursor 1", "Activate 0 row 3"}},
        {0, 1, {"MoveCursor 1", "Activate 0 row 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, param " + std::to_string(c.param));
        list.entries.assign(size_t(c.entries), {"/music/a.mod", "a"});
        selector.row = 2;
        log.calls.clear();
        Run(cmd::kNextAtEnd, c.param);
        EXPECT_EQ(log.calls, c.calls);
    }
}

TEST_F(CommandTableTest, SystemVolumeScalesAndLiftsLowVolumes) {
    struct Case {
        int before;
        intptr_t param;
        int after;  // -1: nothing set
    } cases[] = {
        {0, 307, 1000},                    // raising from silence starts at 1000
        {999, 307, 1000},    {0, 213, 0},  // lowering silence stays silent
        {1000, 307, 1199},   {40000, 213, 33281},
        {60000, 307, 65535},  // never above the mixer's range
        {-1, 307, -1},        // no mixer: nothing to set
    };
    for (const Case& c : cases) {
        engine.systemVolume = c.before;
        log.calls.clear();
        Run(cmd::kSystemVolume, c.param);
        if (c.after < 0)
            EXPECT_TRUE(log.calls.empty()) << c.before;
        else
            EXPECT_EQ(log.calls,
                      std::vector<std::string>{"SetSystemVolume " + std::to_string(c.after)})
                << c.before;
    }
}

TEST_F(CommandTableTest, FadeAndExitFadesOnlyWithASong) {
    Run(cmd::kFadeAndExit);
    EXPECT_EQ(log.calls, std::vector<std::string>{"PostClose"});
    log.calls.clear();
    list.info = test::MakeInfo("song", 1000);
    list.info->size = -1;  // a failed load is not a song
    Run(cmd::kFadeAndExit);
    EXPECT_EQ(log.calls, std::vector<std::string>{"PostClose"});
    log.calls.clear();
    list.info->size = kSoundInfoSize;
    Run(cmd::kFadeAndExit);
    EXPECT_EQ(log.calls, std::vector<std::string>{"StartFadeOutAndClose"});
}

TEST(FadeOutTest, SlowsAndFadesIn192TruncatedSteps) {
    CallLog log;
    test::FakeEngine engine{log};
    engine.speed = 4096;
    engine.volume = 256;
    FadeOut fade;
    fade.Begin(engine);
    int steps = 0;
    while (fade.Step(engine)) ++steps;
    EXPECT_EQ(steps + 1, FadeOut::kSteps);
    EXPECT_FALSE(fade.Step(engine));  // no step after the last
    ASSERT_EQ(engine.speeds.size(), 192u);
    EXPECT_EQ(engine.speeds[0], 4055);  // 4096 x 0.99, truncated
    EXPECT_EQ(engine.volumes[0], 251);  // 256 x 0.984, truncated
    EXPECT_EQ(engine.volumes[1], 246);
    for (size_t i = 1; i < engine.speeds.size(); ++i)
        EXPECT_LE(engine.speeds[i], engine.speeds[i - 1]);
    // Truncation at every step makes the volume end lower than 256 x 0.984^192.
    EXPECT_LT(engine.volumes.back(), 12);
    EXPECT_GT(engine.speeds.back(), 500);
    EXPECT_LT(engine.speeds.back(), 600);
}

TEST_F(CommandTableTest, TogglesFollowTheirRules) {
    struct Case {
        int id;
        int mode;
        int before, after;
    };
    // 0 switch mode, 1 repeat mode
    Case cases[] = {
        {cmd::kCrossFadeToggle, 0, 1, 0}, {cmd::kCrossFadeToggle, 0, 0, 1},
        {cmd::kCrossFadeToggle, 0, 2, 1}, {cmd::kFadeOutToggle, 0, 2, 0},
        {cmd::kFadeOutToggle, 0, 1, 2},   {cmd::kRepeatToggle, 1, 1, 0},
        {cmd::kRepeatToggle, 1, 2, 1},    {cmd::kOneSongToggle, 1, 2, 0},
        {cmd::kOneSongToggle, 1, 0, 2},   {cmd::kRepeatOff, 1, 2, 0},
    };
    for (const Case& c : cases) {
        int& field = c.mode == 0 ? list.switchMode : list.repeat;
        field = c.before;
        Run(c.id);
        EXPECT_EQ(field, c.after) << c.id << " from " << c.before;
    }
    Run(cmd::kShuffle);
    EXPECT_EQ(list.order, 1);
    Run(cmd::kMute);
    EXPECT_TRUE(engine.muted);
    Run(cmd::kMute);
    EXPECT_FALSE(engine.muted);
    Run(cmd::kRecordToggle);
    EXPECT_TRUE(engine.recording);
    Run(cmd::kRecordToggle);
    EXPECT_FALSE(engine.recording);
    Run(cmd::kMiniToggle);
    EXPECT_FALSE(shell.mini);
    Run(cmd::kLyricsWindow);
    EXPECT_TRUE(shell.lyrics);
}

TEST_F(CommandTableTest, CastingAndCaptureNeedTheEnableFlag) {
    Settings().castFlags = 0;
    Run(cmd::kCastToggle);
    Run(cmd::kCaptureToggle);
    EXPECT_EQ(engine.casting, 0);
    EXPECT_FALSE(engine.capturing);
    Settings().castFlags = kCastEnable;
    Run(cmd::kCastToggle);
    Run(cmd::kCaptureToggle);
    EXPECT_EQ(engine.casting, 1);
    EXPECT_TRUE(engine.capturing);
    Run(cmd::kCastToggle);  // stopping needs no flag
    EXPECT_EQ(engine.casting, 0);
    Run(cmd::kCastToIcecast);
    EXPECT_EQ(engine.casting, 1);
    EXPECT_TRUE(Settings().castFlags & kCastToIcecast);
}

TEST_F(CommandTableTest, DspEditModeAndSelector) {
    flags.selectorVisible = true;
    Run(cmd::kDspEdit, 0);
    EXPECT_EQ(flags.dspEditMode, 1);
    EXPECT_FALSE(flags.selectorVisible);
    Run(cmd::kDspEdit, 5);
    EXPECT_EQ(flags.dspEditMode, 0);
    Run(cmd::kDspEdit, 1);
    EXPECT_EQ(flags.dspEditMode, 2);
    // Showing the selector leaves the large editor only.
    Run(cmd::kDspEdit, 0);
    Run(cmd::kDspEdit, 0);
    EXPECT_EQ(flags.dspEditMode, 1);
    Run(cmd::kShowOrHideSelector);
    EXPECT_EQ(flags.dspEditMode, 0);
    EXPECT_TRUE(flags.selectorVisible);  // follows the selector window on the desktop
    EXPECT_TRUE(selector.shown);
    Run(cmd::kShowOrHideSelector);
    EXPECT_FALSE(flags.selectorVisible);
}

TEST_F(CommandTableTest, CopyDataCodes) {
    HandleCopyData(ctx, 114, "/x");
    EXPECT_EQ(log.calls, std::vector<std::string>{"Post 114 0"});
    log.calls.clear();
    selector.addResult = 3;
    HandleCopyData(ctx, 40002, "/m/a.mp3");
    HandleCopyData(ctx, 40003, "/m/b.mp3");
    EXPECT_EQ(log.calls, (std::vector<std::string>{"AddPath /m/a.mp3", "AddPath /m/b.mp3",
                                                   "list.PlayIndex 3"}));
    log.calls.clear();
    selector.addResult = -1;  // nothing added: nothing played
    HandleCopyData(ctx, 40003, "/m/missing.mp3");
    HandleCopyData(ctx, 999, "/m/c.mp3");
    EXPECT_EQ(log.calls, std::vector<std::string>{"AddPath /m/missing.mp3"});
    log.calls.clear();
    selector.addResult = 0;  // the first entry of an empty list already plays
    HandleCopyData(ctx, 40003, "/m/first.mp3");
    list.entries = {{"/m/first.mp3", ""}};
    HandleCopyData(ctx, 40003, "/m/first.mp3");  // index 0 of a list that held it
    EXPECT_EQ(log.calls, (std::vector<std::string>{"AddPath /m/first.mp3", "AddPath /m/first.mp3",
                                                   "list.PlayIndex 0"}));
}

// A path the selector's worker takes plays its first entry when it arrives:
// a hand-over that plays asks for that and plays nothing itself; one that
// only adds asks for nothing.
TEST_F(CommandTableTest, QueuedHandOverLeavesThePlayToTheSelector) {
    selector.addResult = SelectorPort::kAddQueued;
    list.entries = {{"/m/old.mp3", ""}};
    EXPECT_EQ(HandleCopyData(ctx, kCopyDataAddAndPlay, "/m/folder"), SelectorPort::kAddQueued);
    ASSERT_TRUE(selector.lastPlay);
    EXPECT_TRUE(selector.lastPlay->load());
    EXPECT_EQ(HandleCopyData(ctx, kCopyDataAdd, "/m/other"), SelectorPort::kAddQueued);
    EXPECT_FALSE(selector.lastPlay);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"AddPath /m/folder", "AddPath /m/other"}));
}

// A seek is only asked on the window's thread: the list's worker makes it
// from the place heard (and clamps it at the start), so the window neither
// reads the position nor pauses the output for it.
TEST_F(CommandTableTest, SeeksAreAskedOfTheList) {
    struct Case {
        int id;
        intptr_t param;
        const char* asked;
    } cases[] = {
        {cmd::kSeekBack, 0, "list.SeekBy -5000"},
        {cmd::kSeekForward, 0, "list.SeekBy 5000"},
        {cmd::kSeekBy, -30000, "list.SeekBy -30000"},
        {cmd::kSeekBy, 30000, "list.SeekBy 30000"},
        {cmd::kPlay, 0, "list.SeekTo 0"},
    };
    for (const Case& c : cases) {
        log.calls.clear();
        list.position = 12000;
        Run(c.id, c.param);
        ASSERT_FALSE(log.calls.empty());
        EXPECT_EQ(log.calls.front(), c.asked);
        for (const std::string& call : log.calls) {
            EXPECT_NE(call, "PauseOutput");
            EXPECT_NE(call.rfind("list.Control 4 ", 0), 0u) << call;
        }
    }
}

TEST_F(CommandTableTest, LyricsSearchEncodesTheTitle) {
    Run(cmd::kLyricsSearch, 0);
    EXPECT_TRUE(shell.url.empty());  // no song, no search
    list.info = test::MakeInfo("A&B c/d?\"; rm -rf ~", 1000);
    Run(cmd::kLyricsSearch, 0);
    EXPECT_EQ(shell.url,
              "https://www.google.com/"
              "search?q=Lyrics%20A%26B%20c%2Fd%3F%22%3B%20rm%20-rf%20~&btnI=Google");
    Run(cmd::kLyricsSearch, 1);
    EXPECT_NE(shell.url.find("&btnG=Google"), std::string::npos);
    Run(cmd::kLyricsSearch, 2);
    EXPECT_EQ(shell.url.find("&btn"), std::string::npos);
    EXPECT_EQ(PercentEncode("\xE6\x97\xA5"), "%E6%97%A5");
}

TEST_F(CommandTableTest, ClipboardTitleAndPath) {
    Run(cmd::kCopyTitle);
    EXPECT_EQ(shell.clipboard, "vorn:notitle");
    list.info = test::MakeInfo("Song", 1000, "/m/song.mp3");
    Run(cmd::kCopyTitle);
    EXPECT_EQ(shell.clipboard, "Song");
    Run(cmd::kCopyPath);
    EXPECT_EQ(shell.clipboard, "/m/song.mp3");
}

// K opens the playing song's folder with the cursor on its row; a member of an
// archive is a row of the archive's page under its whole member name.
TEST_F(CommandTableTest, ShowPlayingFindsTheSongsRow) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/m/song.mp3", "/m/", "song.mp3"},
        {"/m/a.zip>song.mp3", "/m/a.zip>", "song.mp3"},
        {"/m/a.zip>dir/song.mp3", "/m/a.zip>", "dir/song.mp3"},
        {"/m/a.zip>dir\\sub\\song.mp3", "/m/a.zip>", "dir\\sub\\song.mp3"},
        {"/m/x.y/b.rar>d/e.mod", "/m/x.y/b.rar>", "d/e.mod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        list.info = test::MakeInfo("Song", 1000, c.path);
        log.calls.clear();
        Run(cmd::kShowPlaying);
        std::vector<std::string> asked;
        for (const std::string& call : log.calls)
            if (call.rfind("OpenFolder ", 0) == 0 || call.rfind("FindName ", 0) == 0)
                asked.push_back(call);
        EXPECT_EQ(asked, (std::vector<std::string>{std::string("OpenFolder ") + c.folder,
                                                   std::string("FindName ") + c.name}));
    }
}

TEST_F(CommandTableTest, BookmarksAndMenus) {
    bookmarks.entries = {{"/m/one.mp3", "One"}, {"/m/two.mp3", ""}};
    list.entries = {{"/m/x.mp3", ""}};
    Run(cmd::kBookmarkFirst + 1);
    Run(cmd::kBookmarkFirst + 0);
    Run(cmd::kBookmarkFirst + 5);  // no such bookmark
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"list.Add /m/two.mp3 0", "list.PlayIndex 1",
                                        "list.Add /m/one.mp3 title=One 0", "list.PlayIndex 2"}));
    EXPECT_FALSE(Run(40031));  // ids without an entry do nothing
    EXPECT_FALSE(Run(cmd::kMiniMessage));
}

// Full screen at start tells the play list the display mode, as every later
// entry does: the chip-music views are fed only once they know it.
TEST_F(CommandTableTest, FullScreenAtStartTellsTheDisplayMode) {
    display.startOk = false;
    EXPECT_FALSE(EnterFullScreenAtStart(ctx));
    EXPECT_EQ(displayState, DisplayMode::kDesktop);
    EXPECT_FALSE(log.Has("list.Control 513 0 0"));
    display.startOk = true;
    EXPECT_TRUE(EnterFullScreenAtStart(ctx));
    EXPECT_EQ(displayState, DisplayMode::kShown);
    EXPECT_TRUE(log.Has("list.Control 513 0 0"));
}

TEST_F(CommandTableTest, FullScreenEnterAndLeave) {
    display.startOk = false;
    Run(cmd::kFullScreen);
    EXPECT_EQ(displayState, DisplayMode::kDesktop);  // a failed start stays on the desktop
    EXPECT_TRUE(shell.tray);
    display.startOk = true;
    Run(cmd::kFullScreen);
    EXPECT_EQ(displayState, DisplayMode::kShown);
    EXPECT_FALSE(shell.tray);
    EXPECT_EQ(Settings().fullScreen, 1);
    EXPECT_TRUE(log.Has("list.Control 513 0 0"));
    log.calls.clear();
    Run(cmd::kFullScreen);
    EXPECT_EQ(displayState, DisplayMode::kSuspended);
    EXPECT_TRUE(shell.tray);
    EXPECT_TRUE(log.Has("SuspendDisplay"));
    EXPECT_TRUE(log.Has("list.Control 513 1 0"));
    log.calls.clear();
    Run(cmd::kFullScreen);  // the kept display comes back without a new start
    EXPECT_EQ(displayState, DisplayMode::kShown);
    EXPECT_FALSE(log.Has("StartDisplay window"));
    EXPECT_FALSE(log.Has("StartDisplay exclusive"));
    shell.ctrl = true;
    EXPECT_TRUE(ChooseExclusiveFullScreen(ctx));
    shell.ctrl = false;
    EXPECT_FALSE(ChooseExclusiveFullScreen(ctx));
}

// Command 131 in full screen goes back to the desktop with the selector
// window shown there; on the desktop it toggles the selector window.
TEST_F(CommandTableTest, SelectorWindowCommandLeavesFullScreenWithTheSelectorShown) {
    Run(cmd::kFullScreen);
    ASSERT_EQ(displayState, DisplayMode::kShown);
    Run(cmd::kSelectorWindow);
    EXPECT_EQ(displayState, DisplayMode::kSuspended);
    EXPECT_TRUE(selector.shown) << "the selector window shows on the desktop";
    EXPECT_TRUE(flags.selectorVisible);
    Run(cmd::kSelectorWindow);
    EXPECT_FALSE(selector.shown);
    EXPECT_FALSE(flags.selectorVisible);
}

TEST_F(CommandTableTest, IncrementalSearchFallsBackToTheLongestMatch) {
    KeyBindingMap map;
    AddDefaultKeyBindings(map);
    selector.titles = {"ABBA", "Air"};
    auto press = [&](uint8_t vk) {
        KeyBinding b;
        keys.HandleKey(map, vk, false, false, false, {false, true}, &b,
                       [&](int key) { ExecuteCommand(ctx, cmd::kSearchStep, key); });
    };
    Run(cmd::kSearchStep, 0);
    EXPECT_EQ(keys.SearchState(), 2);
    EXPECT_TRUE(flags.selectorVisible);
    EXPECT_TRUE(log.Has("Search '' 0")) << "the empty prompt shows";
    EXPECT_FALSE(log.Has("ClearSearch"));
    press('A');
    press('B');
    press('X');
    EXPECT_EQ(keys.Buffer(), "AB");
    press(vk::kDown);
    EXPECT_TRUE(log.Has("Search 'AB' 1"));
    EXPECT_EQ(keys.Buffer(), "AB");
    press(vk::kEscape);  // ends the search, and only that
    EXPECT_EQ(keys.SearchState(), 0);
    EXPECT_TRUE(log.Has("ClearSearch"));
    EXPECT_TRUE(keys.Buffer().empty());
    EXPECT_TRUE(shell.resent.empty());
    Run(cmd::kSearchStep, 0);
    press(vk::kLeft);  // outside the search set: acts as a normal key again
    EXPECT_EQ(shell.resent, std::vector<int>{vk::kLeft});
}

// The selector-visible and DSP-edit flags exist once: what the display
// thread sets (a click slides the full-screen selector in) is what the key
// map reads, so Esc then closes the selector instead of fading out and quitting.
TEST(ShellFlagsTest, TheDisplaysFlagsAreTheShells) {
    KeyBindingMap map;
    AddDefaultKeyBindings(map);
    auto escape = [&] {
        KeySequence keys;
        KeyBinding b;
        keys.HandleKey(map, vk::kEscape, false, false, false, KeyModes(Flags()), &b, [](int) {});
        return b.wParam;
    };
    EXPECT_EQ(escape(), 40001) << "no selector: fade out and quit";
    Display().selectorVisible.store(true);  // the display thread's click
    EXPECT_EQ(escape(), 138) << "the selector is open: Esc closes it";
    Display().selectorVisible.store(false);
    Display().dspEditMode.store(1);
    EXPECT_EQ(escape(), 155) << "the DSP editor is open: Esc leaves it";
    Display().dspEditMode.store(0);
}

TEST(FallbackSelectorTest, AddsFilesListsAndUrls) {
    kit::TempHome home;
    CallLog log;
    test::FakeList list{log};
    ASSERT_TRUE(kit::WriteBytes(home.file("a.mp3"), "x"));
    ASSERT_TRUE(kit::WriteBytes(home.file("l.M3U"), "a.mp3\n"));
    mkdir(home.file("dir").c_str(), 0700);
    EXPECT_EQ(FallbackAddPath(list, home.file("a.mp3")), 0);
    EXPECT_EQ(FallbackAddPath(list, home.file("missing.mp3")), -1);
    EXPECT_EQ(FallbackAddPath(list, home.file("dir")), -1);
    EXPECT_EQ(FallbackAddPath(list, ""), -1);
    EXPECT_EQ(FallbackAddPath(list, home.file("l.M3U")), 1);  // the list's entries, from its first
    EXPECT_EQ(FallbackAddPath(list, "http://127.0.0.1:1/stream"), 3);
    EXPECT_EQ(list.Count(), 4);
}

}  // namespace
}  // namespace vorn
