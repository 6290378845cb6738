// SPDX-License-Identifier: MIT
// A game row of the selector and the play list's worker meet: the row's
// handler loads the game and asks the list to refresh what plays, while the
// worker frees the game list's source that the row belongs to. A program of
// its own so that `make tsan` runs it with the engine's thread tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/output_rate.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "gamemusic/arcade/game_list_sound_file.h"
#include "gamemusic/arcade/game_list_test_support.h"
#include "selector/handler_registry.h"
#include "tests/kit/hoot_builder.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using kit::WaitUntil;

class GameListSwitch : public testing::GameListTest {
protected:
    void TearDown() override {
        CurrentSoundList().Close();
        CurrentSoundList().Clear();
        SetOutputRate(44100, 16, 2);
        GameListTest::TearDown();
    }
    // The row of the selector's listing named `name`.
    static std::optional<SelectorEntry> Find(const std::string& name) {
        const std::vector<SelectorEntry> rows = Rows();
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const SelectorEntry& e) { return e.Name() == name; });
        if (it == rows.end()) return std::nullopt;
        return *it;
    }
};

// The game list is prepared to follow the playing song; its game row loads
// the game on the list's own loader while a chosen entry takes the game
// list's place and the worker frees its source: before the loaded game is
// taken on the GUI thread, or after. Nothing waits on anything for good, and
// a result for a freed source is dropped.
TEST_F(GameListSwitch, AGameRowActivatedWhileAChangeFreesItsListFinishes) {
    SoundFormatRegistry()[kFormatGameList].create = CreateGameListSoundFile;
    kit::InstallSynthFormats();
    kit::ClearSynths();
    kit::SetSynth("/g/a.syn", kit::Tone(440, 1000));
    kit::SetSynth("/g/c.syn", kit::Tone(880, 60000));
    ASSERT_TRUE(kit::WriteZip(roms + "two.zip", {{"p.bin", "x"}}));
    kit::HootGame g;
    g.name = "Two";
    g.archive = "two";
    g.maker = "capcom";
    g.driver = "cps2";
    g.roms = {{"code", "0", "p.bin"}};
    g.titles = {{"Theme", "0x20"}};
    const std::string hoot = root + "/hootlist.xml";
    ASSERT_TRUE(kit::WriteBytes(hoot, kit::BuildHootList({g})));

    for (const bool takenFirst : {true, false}) {
        SCOPED_TRACE(takenFirst ? "taken, then freed" : "freed, then its result comes");
        SoundList& list = CurrentSoundList();
        list.Close();
        list.Clear();
        ASSERT_TRUE(SelectorOpenFolder(root));
        list.Init(44100, 16, 2);
        list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        for (const std::string& p : {std::string("/g/a.syn"), hoot, std::string("/g/c.syn")})
            ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        // a is within 7.5 s of its end: the game list is prepared to follow it
        // and shows its drivers' page.
        std::vector<int16_t> block(2 * 441);
        list.Render(block.data(), 441 * 4);
        ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
        list.WaitIdle();
        const std::optional<SelectorEntry> driverRow = Find("capcom-cps2");
        ASSERT_TRUE(driverRow);
        SelectorEntryHandler handler = FindSelectorHandler(driverRow->kind);
        ASSERT_NE(handler, nullptr);
        std::vector<SelectorEntry> unused;
        std::string path;
        SelectorEntry row = *driverRow;
        handler(unused, row, path);
        SelectorSetFolder(path);
        const std::optional<SelectorEntry> gameRow = Find("Two");
        ASSERT_TRUE(gameRow);
        row = *gameRow;
        handler(unused, row, path);

        if (takenFirst) {
            ASSERT_TRUE(RunLoadResults());
            EXPECT_TRUE(Find("Theme").has_value());
        } else {
            // The load is posted to a GUI thread that is busy meanwhile.
            ASSERT_TRUE(WaitUntil([&] { return host.PendingTasks() > 0; }));
        }
        list.PlayIndex(2);  // the game list's source leaves play and is freed
        std::atomic<bool> done{false};
        std::thread check([&] {
            list.WaitIdle();
            done = true;
        });
        if (!WaitUntil([&] { return done.load(); }, 20000)) {
            std::fprintf(stderr, "the list's worker waits on the game list for good\n");
            std::_Exit(1);  // nothing can end the stuck worker
        }
        check.join();
        ASSERT_TRUE(WaitUntil([&] {
            list.Render(block.data(), 441 * 4);
            list.WaitIdle();
            return list.GetCurrentPath() == "/g/c.syn";
        }));
        // A result for the freed source changes nothing.
        host.RunTasks();
        if (!takenFirst) {
            EXPECT_FALSE(Find("Theme").has_value());
        }
        list.WaitIdle();
    }
}

}  // namespace
}  // namespace vorn
