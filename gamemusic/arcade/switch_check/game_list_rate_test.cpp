// SPDX-License-Identifier: MIT
// Game boards through the real play list and output (the null device, its
// clock driven here): each board plays at its own rate whatever rate the
// output ran at when the game list opened, and a board swapped in while the
// display thread reads the list keeps the locks in one order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/output_rate.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "gamemusic/arcade/game_list_sound_file.h"
#include "gamemusic/arcade/game_list_test_support.h"
#include "platform/audio_output_clocked.h"
#include "selector/handler_registry.h"
#include "tests/kit/hoot_builder.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using kit::WaitUntil;

class GameListRate : public testing::GameListTest {
protected:
    void SetUp() override {
        GameListTest::SetUp();
        SoundFormatRegistry()[kFormatGameList].create = CreateGameListSoundFile;
        // The program's list: the game list's rows add to it. Nothing played
        // is kept (the passes here never take it).
        ASSERT_TRUE(output.Open(CurrentSoundList(), false));

        // One game of each board kind; the boards start on any ROM bytes.
        ASSERT_TRUE(kit::WriteZip(roms + "gxgame.zip", {{"p.bin", "x"}}));
        ASSERT_TRUE(kit::WriteZip(roms + "cpsgame.zip", {{"p.bin", "x"}}));
        kit::HootGame gx;
        gx.name = "Gx Game";
        gx.archive = "gxgame";
        gx.maker = "konami";
        gx.driver = "systemgx";
        gx.roms = {{"code", "0", "p.bin"}};
        gx.titles = {{"Gx Theme", "0x20"}};
        kit::HootGame cps = gx;
        cps.name = "Cps Game";
        cps.archive = "cpsgame";
        cps.maker = "capcom";
        cps.driver = "cps2";
        cps.titles = {{"Cps Theme", "0x20"}};
        hoot = root + "/hootlist.xml";
        ASSERT_TRUE(kit::WriteBytes(hoot, kit::BuildHootList({gx, cps})));
    }
    void TearDown() override {
        output.Close();
        CurrentSoundList().Clear();
        host.RunTasks();
        GameListTest::TearDown();
    }

    static ClockedAudioOutput* Device() { return kit::OutputRig::Device(); }
    // Output passes of 0.1 s of the device's clock each.
    static void Run(int passes) {
        for (int i = 0; i < passes; ++i) {
            Device()->AdvanceClock(GetOutputRate() / 10);
            SoundOutputPass();
        }
    }
    void Play(int index) {
        SoundList& list = CurrentSoundList();
        list.PlayIndex(index);
        ASSERT_TRUE(WaitUntil([&] {
            Run(1);
            list.WaitIdle();
            return list.GetCurrentIndex() == index && !list.IsSwitchPending();
        }));
    }
    static std::optional<SelectorEntry> Find(const std::string& name) {
        const std::vector<SelectorEntry> rows = Rows();
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const SelectorEntry& e) { return e.Name() == name; });
        if (it == rows.end()) return std::nullopt;
        return *it;
    }
    // Activates the row named `name` as the selector does: its handler, then
    // the page it names; a game's page shows once its result is taken here.
    void Activate(const std::string& name) {
        const std::optional<SelectorEntry> row = Find(name);
        ASSERT_TRUE(row) << name;
        SelectorEntry copy = *row;
        std::string path;
        SelectorGetFolder(&path);
        std::vector<SelectorEntry> unused;
        FindSelectorHandler(copy.kind)(unused, copy, path);
        SelectorSetFolder(path);
    }
    void ActivateGame(const std::string& driverRow, const std::string& game) {
        // Up from a titles page, then from a games page.
        for (int up = 0; up < 2 && !Find(driverRow); ++up) Activate("..");
        Activate(driverRow);
        Activate(game);
        ASSERT_TRUE(RunLoadResults()) << game;
    }

    kit::OutputRig output;
    std::string hoot;
};

TEST_F(GameListRate, EachBoardPlaysAtItsOwnRateWhateverTheListRecorded) {
    // A 48 kHz song first: the game list opens with the output at 48000.
    kit::SynthConfig high = kit::Tone(660, 60000);
    high.askRate = 48000;
    high.rate = 48000;
    kit::SetSynth("/g/high.syn", high);
    SoundList& list = CurrentSoundList();
    ASSERT_GE(list.Add("/g/high.syn", nullptr, kAddEnqueueOnly), 0);
    ASSERT_GE(list.Add(hoot, nullptr, kAddEnqueueOnly), 0);
    Play(0);
    Run(5);
    ASSERT_EQ(GetOutputRate(), 48000);
    Play(1);
    ASSERT_TRUE(Find("konami-systemgx"));
    Run(5);

    struct Case {
        const char* driverRow;
        const char* game;
        int rate;
        const char* format;
    };
    const Case cases[] = {
        {"capcom-cps2", "Cps Game", 44100, "qsound"},
        {"konami-systemgx", "Gx Game", 48000, "konami-gx"},
        {"capcom-cps2", "Cps Game", 44100, "qsound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        ActivateGame(c.driverRow, c.game);
        // Many passes: the list never asks the output back for another rate.
        Run(40);
        list.WaitIdle();
        Run(40);
        EXPECT_EQ(GetOutputRate(), c.rate);
        EXPECT_STREQ(list.GetCurrentInfo().format, c.format);
        EXPECT_EQ(list.GetCurrentPath(), hoot);
    }

    // The next song plays at its own rate again.
    Play(0);
    Run(10);
    EXPECT_EQ(GetOutputRate(), 48000);
}

// The display thread takes the list's source lock, then the game list's slot
// lock (it reads what plays); the GUI thread swaps the boards in and refreshes
// the list; the sound thread renders. Under the thread sanitizer every pairing
// of these locks shows in one order only.
TEST_F(GameListRate, TheDisplayReadsWhileBoardsAreSwappedIn) {
    SoundList& list = CurrentSoundList();
    ASSERT_GE(list.Add(hoot, nullptr, kAddEnqueueOnly), 0);
    Play(0);
    std::atomic<bool> stop{false};
    std::thread display([&] {
        while (!stop.load()) {
            SoundInfo info{};
            list.GetInfo(&info);
            list.Control(kGetPosition, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread sound([&] {
        while (!stop.load()) {
            Run(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (i % 2)
            ActivateGame("konami-systemgx", "Gx Game");
        else
            ActivateGame("capcom-cps2", "Cps Game");
        const int rate = i % 2 ? 48000 : 44100;
        EXPECT_TRUE(WaitUntil([&] { return GetOutputRate() == rate; }));
    }
    stop = true;
    display.join();
    sound.join();
    EXPECT_EQ(GetOutputRate(), 48000);
}

}  // namespace
}  // namespace vorn
