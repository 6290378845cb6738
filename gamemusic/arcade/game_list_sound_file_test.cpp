// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/game_list_sound_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "engine/io/debug_log.h"
#include "engine/sound_format_registry.h"
#include "gamemusic/arcade/game_list_test_support.h"
#include "gamemusic/arcade/neogeo_test_support.h"
#include "gamemusic/arcade/rom_archive.h"
#include "platform/sync.h"
#include "selector/handler_registry.h"
#include "selector/services.h"
#include "tests/kit/hoot_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

// The fixture adds name-based helpers to testing::GameListTest. That base class supplies root,
// roms, host, Rows and RunLoadResults as they are used below.
class GameListPages : public testing::GameListTest {
protected:
    // Reduces a page to its row names in order, so a whole page can be compared with one vector.
    static std::vector<std::string> RowNames(const std::vector<SelectorEntry>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.Name());
        return out;
    }
    // Each game gets one code ROM, "p.bin" at offset 0, and one title, "Theme" with code 0x20.
    // Tests that zip only p.bin rely on this; others overwrite roms or titles where they need
    // more.
    static kit::HootGame Game(const std::string& name, const std::string& archive,
                              const std::string& maker, const std::string& driver) {
        kit::HootGame g;
        g.name = name;
        g.archive = archive;
        g.maker = maker;
        g.driver = driver;
        g.roms = {{"code", "0", "p.bin"}};
        g.titles = {{"Theme", "0x20"}};
        return g;
    }
    // Puts the cursor on the row named `name` and activates it as the user does.
    static void ActivateName(const std::string& name) {
        // Finds the row by name on the page now shown; the cursor index is its distance from the
        // first row. An ASSERT failure here returns only from this helper, so the calling test
        // carries on.
        const std::vector<std::string> names = Names(TheSelector());
        const auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        SelectorSetCursor(int(it - names.begin()));
        ASSERT_TRUE(SelectorActivate(kActivatePlay)) << name;
    }
    // The folder text of a list page is the list path, then '>', then the page, for example root +
    // "/hootbig.xml>capcom-cps2". An empty page after '>' is the drivers page.
    static std::string Folder() {
        std::string folder;
        SelectorGetFolder(&folder);
        return folder;
    }
};

// Five games are written but three are kept: One, Two and Elsewhere, whose archive two.zip exists.
// "Missing" has no archive, and "../one" is refused as an archive name.
TEST_F(GameListPages, DriversAndGamesOfAListWithItsArchives) {
    ASSERT_TRUE(kit::WriteZip(roms + "one.zip", {{"p.bin", "x"}}));
    ASSERT_TRUE(kit::WriteZip(roms + "two.zip", {{"p.bin", "x"}}));
    const std::string list = kit::BuildHootList({
        Game("One", "one", "neogeo", "generic"),
        Game("Missing", "absent", "neogeo", "generic"),  // no archive: dropped
        Game("Two", "two", "capcom", "cps2"),
        Game("Elsewhere", "two", "sega", "system16"),   // no row: never listed
        Game("Escape", "../one", "neogeo", "generic"),  // unsafe archive name: dropped
    });
    ASSERT_TRUE(kit::WriteBytes(root + "/hootlist.xml", list));

    GameListSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open((root + "/hootlist.xml").c_str()));
    std::string folder;
    SelectorGetFolder(&folder);
    // After Open the selector shows the drivers page, named by the bare '>'.
    EXPECT_EQ(folder, root + "/hootlist.xml>");
    EXPECT_EQ(f.games().size(), 3u);
    // rowGames holds one vector per driver-table row, empty rows included. Game 0 (One) falls in
    // row 0 and game 1 (Two) in row 1. Game 2 (Elsewhere, sega-system16) matches no row.
    ASSERT_EQ(f.rowGames().size(), GameListDrivers().size());
    EXPECT_EQ(f.rowGames()[0], std::vector<int>{0});
    EXPECT_EQ(f.rowGames()[1], std::vector<int>{1});

    // The drivers page lists every table row, "maker-driver", even konami-systemgx, which has no
    // game here; so its size is 1 + GameListDrivers().size().
    auto rows = Rows();
    EXPECT_EQ(RowNames(rows),
              (std::vector<std::string>{"..", "neogeo-generic", "capcom-cps2", "konami-systemgx"}));
    // ".." is a plain file-kind folder row. The driver rows carry a kind with a registered
    // handler, param1 naming the source by id and param2 the page to show.
    EXPECT_EQ(rows[0].kind, kKindFile);
    EXPECT_TRUE(rows[0].IsFolder());
    EXPECT_NE(FindSelectorHandler(rows[1].kind), nullptr);
    EXPECT_EQ(rows[1].param1, f.id());
    EXPECT_EQ(rows[1].param2, GameListSoundFile::kShowGames);

    // Through the rows' handler, as the selector activates them.
    std::string path = folder;
    // rows[2] is capcom-cps2; the handler writes the new folder text into `path`.
    SelectorEntry row = rows[2];
    auto handler = FindSelectorHandler(row.kind);
    ASSERT_NE(handler, nullptr);
    std::vector<SelectorEntry> unused;
    handler(unused, row, path);
    EXPECT_EQ(path, root + "/hootlist.xml>capcom-cps2");
    rows = Rows();
    // The games page of capcom-cps2 holds ".." back to the drivers and Two. Two's row is kLoadGame
    // with param3 set to game index 1.
    EXPECT_EQ(RowNames(rows), (std::vector<std::string>{"..", "Two"}));
    EXPECT_TRUE(rows[0].IsFolder());
    EXPECT_EQ(rows[0].param2, GameListSoundFile::kShowDrivers);
    EXPECT_EQ(rows[1].param2, GameListSoundFile::kLoadGame);
    EXPECT_EQ(rows[1].param3, 1);
    EXPECT_EQ(rows[1].historyIndex, 1);

    // The game loads on its board and its titles show once it is loaded.
    row = rows[1];
    // Activating a game only starts its load; `path` stays on the games page. The titles page
    // appears only when RunLoadResults runs the result posted to the GUI thread.
    handler(unused, row, path);
    EXPECT_EQ(path, root + "/hootlist.xml>capcom-cps2");
    ASSERT_TRUE(RunLoadResults());
    SelectorGetFolder(&path);
    EXPECT_EQ(path, root + "/hootlist.xml>capcom-cps2/Two");
    EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Theme"}));

    // Out-of-range indices do nothing.
    path = "unchanged";
    // Game index 99 and driver index -1 are both out of range. Neither handler call touches `path`
    // or the page shown.
    row.param3 = 99;
    handler(unused, row, path);
    row.param2 = GameListSoundFile::kShowGames;
    row.param3 = -1;
    handler(unused, row, path);
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Theme"}));

    // Back to the games, then to the drivers.
    handler(unused, Rows()[0], path);
    EXPECT_EQ(path, root + "/hootlist.xml>capcom-cps2");
    handler(unused, Rows()[0], path);
    EXPECT_EQ(path, root + "/hootlist.xml>");
    EXPECT_EQ(Rows().size(), 4u);
}

// A row outlives its source. Once f is destroyed, its id finds no source, so the handler leaves
// the path and the page as they were.
TEST_F(GameListPages, RowsOfAClosedListDoNothing) {
    ASSERT_TRUE(kit::WriteBytes(root + "/hootlist.xml", kit::BuildHootList({})));
    SelectorEntry row;
    {
        GameListSoundFile f;
        ASSERT_TRUE(f.Open((root + "/hootlist.xml").c_str()));
        // On an empty list the drivers page still has its table rows; Rows()[1] is the first of
        // them.
        row = Rows()[1];
    }
    // The selector shows another folder first, so any change made by the stale row would show up
    // in `before`.
    SelectorOpenFolder(root);
    const auto before = RowNames(Rows());
    std::string path = "kept";
    std::vector<SelectorEntry> unused;
    FindSelectorHandler(row.kind)(unused, row, path);
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(RowNames(Rows()), before);
}

// A broken list and a missing file both fail Open, and a later good Open on the same object
// succeeds.
TEST_F(GameListPages, WithoutADriverItIsSilentAndBrokenListsFail) {
    ASSERT_TRUE(kit::WriteBytes(root + "/hootbad.xml", "<gamelist><game>"));
    ASSERT_TRUE(kit::WriteBytes(root + "/hootok.xml", kit::BuildHootList({})));
    GameListSoundFile f;
    EXPECT_FALSE(f.Open((root + "/hootbad.xml").c_str()));
    EXPECT_FALSE(f.Open((root + "/nothere.xml").c_str()));
    ASSERT_TRUE(f.Open((root + "/hootok.xml").c_str()));
    std::vector<int16_t> pcm(512, 7);
    // With no board, Render answers the full 1024 bytes of silence: all 512 samples, seeded with
    // 7, must read 0.
    EXPECT_EQ(f.Render(pcm.data(), 1024), 1024);
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
    // Without a board, kSelectSong has nothing to forward to and answers 0, while GetInfo still
    // fills the record with its size.
    EXPECT_EQ(f.Control(kSelectSong, 1, 0), 0);
    SoundInfo info{};
    EXPECT_TRUE(f.GetInfo(&info));
    EXPECT_EQ(info.size, kSoundInfoSize);
}

// At 16-bit stereo a frame is 2 samples and 4 bytes; 441 frames are 1764 bytes, 10 ms at 44100 Hz.
std::vector<int16_t> RenderFrames(XSoundFile& f, int frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    EXPECT_EQ(f.Render(pcm.data(), frames * 4), frames * 4);
    return pcm;
}

// The set also names a missing member and a two-byte tile at 0x100000. The game must still load
// and play its titles.
TEST_F(GameListPages, ANeoGeoGamePlaysItsTitlesThroughThePages) {
    ASSERT_TRUE(kit::WriteZip(roms + "kitgame.zip", {{"prog.bin", testing::NeoGeoProgram(), true},
                                                     {"v1.bin", testing::NeoGeoSampleRom()},
                                                     {"short.bin", "xy"}}));
    kit::HootGame g = Game("Kit Game", "kitgame", "neogeo", "generic");
    g.roms = {{"code", "0", "prog.bin"},
              {"adpcm", "0", "v1.bin"},
              {"code", "0", "missing.bin"},
              {"tile", "0x100000", "short.bin"}};
    // Title codes are read as hex with 0x and as decimal without: "0x20" gives 32 and "33" gives
    // 33, as the param2 checks below show.
    g.titles = {{"Fm Theme", "0x20"}, {"Sample", "33"}};
    ASSERT_TRUE(kit::WriteBytes(root + "/hootkit.xml", kit::BuildHootList({g})));

    GameListSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open((root + "/hootkit.xml").c_str()));
    // With the source placed in the current play list, title rows (kKindListControl) reach f's
    // Control through the play list.
    testing::PlayingList playing(f);
    GetSelectorLinks().lists[kListCurrent] = &playing;
    // The sound thread keeps rendering while the pages are used.
    std::atomic<bool> stop{false};
    // Render keeps taking MutexTmpsnd on this thread while the pages are used, the load runs and
    // the board is swapped in.
    std::thread sound([&] {
        while (!stop) RenderFrames(f, 441);
    });
    auto activate = [](const std::string& name) { ActivateName(name); };
    activate("neogeo-generic");
    std::string folder;
    SelectorGetFolder(&folder);
    EXPECT_EQ(folder, root + "/hootkit.xml>neogeo-generic");
    EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Kit Game"}));
    activate("Kit Game");
    ASSERT_TRUE(RunLoadResults());
    SelectorGetFolder(&folder);
    EXPECT_EQ(folder, root + "/hootkit.xml>neogeo-generic/Kit Game");
    const auto titles = Rows();
    ASSERT_EQ(RowNames(titles), (std::vector<std::string>{"..", "Fm Theme", "Sample"}));
    EXPECT_EQ(titles[1].kind, kKindListControl);
    EXPECT_EQ(titles[1].param1, kSelectSong);
    EXPECT_EQ(titles[1].param2, 0x20);
    EXPECT_EQ(titles[2].param2, 33);
    EXPECT_EQ(titles[1].format, 1);
    // No list holds the source: the render path takes the board at once.
    EXPECT_TRUE(kit::WaitUntil([&] { return f.hasPlayingDriver(); }));
    stop = true;
    sound.join();
    SoundInfo info{};
    ASSERT_TRUE(f.GetInfo(&info));
    EXPECT_STREQ(info.format, "neogeo");

    // 22050 frames are half a second at 44100 Hz.
    RenderFrames(f, 22050);  // the board's start-up codes
    for (const auto& [title, hz] :
         {std::pair{"Fm Theme", 440.0}, std::pair{"Sample", testing::kSampleHz}}) {
        // Each title first gets 8820 frames (0.2 s) to start. Then the peak between 100 and 5000
        // Hz over half a second must lie within 8 Hz of the expected pitch.
        activate(title);
        RenderFrames(f, 8820);
        const auto pcm = RenderFrames(f, 22050);
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm, 0), 44100, 100, 5000), hz, 8.0) << title;
        // Silence the FM note before the next title: code 0x23 keys everything off.
        f.Control(kSelectSong, 0x23, 0);
        RenderFrames(f, 22050);
    }

    // Back up: the games page, then the drivers page.
    activate("..");
    EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Kit Game"}));
    activate("..");
    EXPECT_EQ(Rows().size(), 1 + GameListDrivers().size());
}

// A ROM set of 144 MB: the row's activation answers at once and the page
// stays until the board is loaded; then the titles show.
TEST_F(GameListPages, ALargeSetLoadsWhileTheWindowAnswers) {
    // 48 << 20 is 50,331,648 bytes of zeros. The game names this member three times, so the set
    // comes to 144 MB.
    ASSERT_TRUE(kit::WriteZipOfZeros(roms + "big.zip", "v.bin", uint64_t{48} << 20));
    kit::HootGame g = Game("Big", "big", "capcom", "cps2");
    g.roms = {{"pcm", "0", "v.bin"}, {"pcm", "0", "v.bin"}, {"pcm", "0", "v.bin"}};
    ASSERT_TRUE(kit::WriteBytes(root + "/hootbig.xml", kit::BuildHootList({g})));
    GameListSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open((root + "/hootbig.xml").c_str()));
    ActivateName("capcom-cps2");
    // The activation must return within 500 ms, long before a 144 MB load could finish.
    const auto asked = std::chrono::steady_clock::now();
    ActivateName("Big");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500))
        << "the window waited for the ROM load";
    // Only the GUI thread shows the loaded game (the results it runs below).
    EXPECT_EQ(Folder(), root + "/hootbig.xml>capcom-cps2");
    EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Big"}));
    ASSERT_TRUE(RunLoadResults());
    EXPECT_EQ(Folder(), root + "/hootbig.xml>capcom-cps2/Big");
    EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Theme"}));
    SoundInfo info{};
    ASSERT_TRUE(f.GetInfo(&info));
    // The cps2 board reports its format as "qsound".
    EXPECT_STREQ(info.format, "qsound");
}

// A load is dropped when the user asked for another game, left the page or
// closed the list before its board came back: nothing of it shows or plays.
TEST_F(GameListPages, ALoadTheUserLeftIsDropped) {
    // Each way of leaving gets a fresh source, and the selector is sent back to root first so each
    // pass starts alike.
    ASSERT_TRUE(kit::WriteZip(roms + "neo.zip", {{"p.bin", "x"}}));
    ASSERT_TRUE(kit::WriteZip(roms + "cps.zip", {{"p.bin", "x"}}));
    kit::HootGame cps = Game("Cps", "cps", "capcom", "cps2");
    cps.titles = {{"Cps Theme", "1"}};
    ASSERT_TRUE(
        kit::WriteBytes(root + "/hootleft.xml",
                        kit::BuildHootList({Game("Neo", "neo", "neogeo", "generic"), cps})));
    const std::string list = root + "/hootleft.xml>";
    enum class Leave { AnotherGame, Page, ListClosed };
    for (const Leave leave : {Leave::AnotherGame, Leave::Page, Leave::ListClosed}) {
        SCOPED_TRACE(int(leave));
        ASSERT_TRUE(SelectorOpenFolder(root));
        GameListSoundFile f;
        ASSERT_TRUE(f.Init(44100, 16, 2));
        ASSERT_TRUE(f.Open((root + "/hootleft.xml").c_str()));
        ActivateName("neogeo-generic");
        ActivateName("Neo");
        SoundInfo info{};
        switch (leave) {
            // The Cps load raises the generation, so Neo's result, if it is posted, is dropped.
            // Host tasks run until the Cps titles page shows, and the playing board must be the
            // qsound one.
            case Leave::AnotherGame:
                ActivateName("..");
                ActivateName("capcom-cps2");
                ActivateName("Cps");
                // The first game's result, if it came at all, shows nothing.
                ASSERT_TRUE(kit::WaitUntil([&] {
                    host.RunTasks();
                    return Folder() == list + "capcom-cps2/Cps";
                }));
                EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Cps Theme"}));
                ASSERT_TRUE(f.GetInfo(&info));
                EXPECT_STREQ(info.format, "qsound");
                break;
            // RunLoadResults(1000) may find nothing to run, so its answer is ignored. The source
            // then reports its own "gamelist" format with no board.
            case Leave::Page:
                ActivateName("..");
                // The load stops when its page is left; one done before that
                // posts a result that shows nothing.
                RunLoadResults(1000);
                EXPECT_EQ(Folder(), list);
                EXPECT_EQ(Rows().size(), 1 + GameListDrivers().size());
                EXPECT_FALSE(f.hasPlayingDriver());
                ASSERT_TRUE(f.GetInfo(&info));
                EXPECT_STREQ(info.format, "gamelist");
                break;
            // Close raises the generation, so a posted result is dropped. The page stays on Neo's
            // games page with no board.
            case Leave::ListClosed:
                f.Close();
                host.RunTasks();
                EXPECT_EQ(Folder(), list + "neogeo-generic");
                EXPECT_EQ(RowNames(Rows()), (std::vector<std::string>{"..", "Neo"}));
                EXPECT_FALSE(f.hasPlayingDriver());
                break;
        }
        // Only the AnotherGame pass ends with a board (Cps) playing; the other two must render
        // silence.
        const auto pcm = RenderFrames(f, 441);
        if (leave != Leave::AnotherGame) {
            EXPECT_TRUE(kit::IsSilent(pcm));
        }
        // Runs any task still posted before f is destroyed at the end of the pass.
        host.RunTasks();
    }
}

// A game that never shows says why in the log: its load failed, or the
// render path held the slots through every try to take the loaded board.
TEST_F(GameListPages, AGameThatNeverShowsIsLogged) {
    ASSERT_TRUE(kit::WriteZip(roms + "neo.zip", {{"p.bin", "x"}}));
    // "PK not really" is no valid archive, so Lost Game's load fails. neo.zip is valid, so Busy
    // Game loads.
    ASSERT_TRUE(kit::WriteBytes(roms + "broken.zip", "PK not really"));
    ASSERT_TRUE(
        kit::WriteBytes(root + "/hootlog.xml",
                        kit::BuildHootList({Game("Lost Game", "broken", "neogeo", "generic"),
                                            Game("Busy Game", "neo", "neogeo", "generic")})));
    // The log goes to a temp file that logText reads whole on each poll.
    const std::string log = ::testing::TempDir() + "game_list_log.txt";
    GlobalLog().Open(log.c_str(), false);
    auto logText = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string page = root + "/hootlog.xml>neogeo-generic";
    struct Case {
        const char* game;
        bool busy;
        const char* line;
    };
    // Busy Game loads, but the holder thread keeps MutexTmpsnd through every try to take the
    // board, so the result is dropped and logged.
    for (const Case& c :
         {Case{"Lost Game", false, "game list: cannot load Lost Game\n"},
          Case{"Busy Game", true,
               "game list: Busy Game loaded but the player stayed busy; it was dropped\n"}}) {
        SCOPED_TRACE(c.game);
        ASSERT_TRUE(SelectorOpenFolder(root));
        GameListSoundFile f;
        ASSERT_TRUE(f.Init(44100, 16, 2));
        ASSERT_TRUE(f.Open((root + "/hootlog.xml").c_str()));
        ActivateName("neogeo-generic");
        // Another thread stands for the render path holding the slots.
        std::atomic<bool> held{false}, release{false};
        std::thread holder;
        if (c.busy) {
            holder = std::thread([&] {
                // The same named mutex the source holds as m_mutex, taken for as long as `release`
                // stays false.
                std::lock_guard<RecursiveTimedMutex> hold(NamedMutex("MutexTmpsnd"));
                held = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            ASSERT_TRUE(kit::WaitUntil([&] { return held.load(); }));
        }
        ActivateName(c.game);
        // Polls for up to 30 s, running host tasks each time, since the result and its retries run
        // on the GUI thread.
        const bool said = kit::WaitUntil(
            [&] {
                host.RunTasks();
                return logText().find(c.line) != std::string::npos;
            },
            30000);
        // The holder is released whether or not the line appeared, so the join never hangs.
        release = true;
        if (holder.joinable()) holder.join();
        EXPECT_TRUE(said) << logText();
        host.RunTasks();
        // Neither game shows: the page stays on the games page and no board plays.
        EXPECT_EQ(Folder(), page);
        EXPECT_FALSE(f.hasPlayingDriver());
    }
    // Logging is turned off before the file is removed.
    GlobalLog().Open(DebugLog::OffMarker(), false);
    std::remove(log.c_str());
}

// A ROM set of many members of which the game names 255 that are missing:
// the archive is walked once, not once for each missing member, so the game
// loads within the bound; and a load whose page the user left stops at once,
// not when it is done.
TEST_F(GameListPages, AHugeSetLoadsInOneWalkAndStopsWhenLeft) {
    // 30000 filler members plus p.bin make 30001 members in the archive.
    constexpr int kMembers = 30000;
    constexpr int kBoundMs = 10000;
    std::vector<kit::ZipMember> members;
    members.reserve(kMembers + 1);
    for (int i = 0; i < kMembers; ++i) members.push_back({"pad" + std::to_string(i) + ".bin", "x"});
    members.push_back({"p.bin", "x"});
    ASSERT_TRUE(kit::WriteZip(roms + "huge.zip", members));
    kit::HootGame g = Game("Huge", "huge", "neogeo", "generic");
    // The list takes 256 members a game: the one present and 255 missing.
    for (int i = 0; i < 255; ++i) g.roms.push_back({"code", "0", "gone" + std::to_string(i)});
    ASSERT_TRUE(kit::WriteBytes(root + "/hoothuge.xml", kit::BuildHootList({g})));
    const std::string log = ::testing::TempDir() + "game_list_huge_log.txt";
    GlobalLog().Open(log.c_str(), false);
    auto logText = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string list = root + "/hoothuge.xml>";
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "left" : "kept");
        ASSERT_TRUE(SelectorOpenFolder(root));
        GameListSoundFile f;
        ASSERT_TRUE(f.Init(44100, 16, 2));
        ASSERT_TRUE(f.Open((root + "/hoothuge.xml").c_str()));
        ActivateName("neogeo-generic");
        ActivateName("Huge");
        // Kept, the load must finish and show its titles within 10 s.
        if (!leave) {
            EXPECT_TRUE(RunLoadResults(kBoundMs));
            EXPECT_EQ(Folder(), list + "neogeo-generic/Huge");
            continue;
        }
        // Leaving the page must stop the load within the bound, which the log line confirms.
        ActivateName("..");
        EXPECT_TRUE(kit::WaitUntil(
            [&] {
                return logText().find("game list: the load of Huge was left\n") !=
                       std::string::npos;
            },
            kBoundMs))
            << logText().substr(0, 2000);
        // Any posted result is dropped: the drivers page stays and no board plays.
        host.RunTasks();
        EXPECT_EQ(Folder(), list);
        EXPECT_FALSE(f.hasPlayingDriver());
    }
    GlobalLog().Open(DebugLog::OffMarker(), false);
    std::remove(log.c_str());
}

// By these cases the game-list format takes names that begin with "hoot" and end in ".xml", in any
// case. "hoot.xml.bak", "list.xml" and "hoo.xml" are refused.
TEST(GameListEntry, MatchesHootListsOnly) {
    const auto entries = BuiltinFormatEntries();
    for (const char* yes : {"hootlist.xml", "HOOTsongs.XML", "hoot.xml"})
        EXPECT_TRUE(entries[kFormatGameList].match(MakeMatchNames(yes).c_str())) << yes;
    for (const char* no : {"hoot.xml.bak", "list.xml", "hoo.xml"})
        EXPECT_FALSE(entries[kFormatGameList].match(MakeMatchNames(no).c_str())) << no;
}

}  // namespace
}  // namespace vorn
