// SPDX-License-Identifier: MIT
// The game-list tests' fixture: the selector fixture with an empty ROM
// folder (`roms`, ending in '/') that the game list searches, and the music
// folder open in the selector. The test's thread stands for the GUI thread: it
// runs the loaded games' results that the fake host keeps (RunLoadResults).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gamemusic/arcade/rom_archive.h"
#include "selector/selector_test_support.h"
#include "selector/services.h"
#include "tests/kit/synth_format.h"

namespace vorn::testing {

class GameListTest : public SelectorTest {
protected:
    void SetUp() override {
        SelectorTest::SetUp();
        roms = home.path() + "roms/";
        std::filesystem::create_directories(roms);
        SetRomFolders({roms});
        ASSERT_TRUE(SelectorOpenFolder(root));
    }
    void TearDown() override {
        SetRomFolders({});
        SelectorTest::TearDown();
    }
    // Waits for a game's load to post its result, and runs what was posted
    // as the GUI thread would; false when nothing came in time.
    bool RunLoadResults(int ms = 30000) {
        return kit::WaitUntil([&] { return host.RunTasks() > 0; }, ms);
    }

    std::string roms;
};

}  // namespace vorn::testing
