// SPDX-License-Identifier: MIT
// The game-list tests' fixture: the selector fixture with an empty ROM
// folder (`roms`, ending in '/') that the game list searches, and the music
// folder open in the selector.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gamemusic/arcade/rom_archive.h"
#include "selector/selector_test_support.h"
#include "selector/services.h"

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

    std::string roms;
};

}  // namespace vorn::testing
