// SPDX-License-Identifier: MIT
// A CPS2 game end to end: a "hootlist.xml" naming a ROM zip with the test
// sound program and a sine sample ROM, walked through the selector pages as
// a user would; each title then plays at its pitch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gamemusic/arcade/game_list_sound_file.h"
#include "gamemusic/arcade/game_list_test_support.h"
#include "gamemusic/arcade/rom_archive.h"
#include "selector/handler_registry.h"
#include "selector/services.h"
#include "tests/kit/hoot_builder.h"
#include "tests/kit/qsound_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

std::string FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class QSoundGameList : public testing::GameListTest {
protected:
    // Activates the row named `name` through its handler, as the selector does.
    std::string Activate(const std::string& name) {
        for (SelectorEntry& row : Rows())
            if (row.Name() == name) {
                std::string path;
                std::vector<SelectorEntry> unused;
                FindSelectorHandler(row.kind)(unused, row, path);
                return path;
            }
        ADD_FAILURE() << "no row " << name;
        return {};
    }
};

TEST_F(QSoundGameList, TitlesPlayTheirPitchThroughTheSelectorPages) {
    const auto samples = kit::SineSampleRom(0x10000, 0, 64, 16);
    ASSERT_TRUE(kit::WriteZip(roms + "kitquest.zip",
                              {{"sound.bin", FileBytes(VORN_QSOUND_CODE_PLAYER), true},
                               {"voices.bin", std::string(samples.begin(), samples.end()), true}}));
    kit::HootGame g;
    g.name = "Kit Quest";
    g.maker = "capcom";
    g.driver = "cps2";
    g.archive = "kitquest";
    g.roms = {{"code", "0", "sound.bin"}, {"pcm", "0x0", "voices.bin"}};
    g.titles = {{"Low Tune", "0x10"}, {"High Tune", "32"}};
    ASSERT_TRUE(kit::WriteBytes(root + "/hootlist.xml", kit::BuildHootList({g})));

    GameListSoundFile list;
    ASSERT_TRUE(list.Init(44100, 16, 2));
    ASSERT_TRUE(list.Open((root + "/hootlist.xml").c_str()));
    EXPECT_EQ(Activate("capcom-cps2"), root + "/hootlist.xml>capcom-cps2");
    Activate("Kit Quest");
    ASSERT_TRUE(RunLoadResults());
    std::string folder;
    SelectorGetFolder(&folder);
    EXPECT_EQ(folder, root + "/hootlist.xml>capcom-cps2/Kit Quest");
    const auto titles = Rows();
    ASSERT_EQ(titles.size(), 3u);

    std::vector<int16_t> pcm(2 * 1024);
    auto render = [&](double seconds) {
        std::vector<int16_t> all;
        for (int done = 0; done < seconds * 44100; done += 1024) {
            EXPECT_EQ(list.Render(pcm.data(), 4096), 4096);
            all.insert(all.end(), pcm.begin(), pcm.end());
        }
        return all;
    };
    EXPECT_TRUE(kit::IsSilent(render(0.2)));  // the board starts, no code yet
    SoundInfo info{};
    ASSERT_TRUE(list.GetInfo(&info));
    EXPECT_STREQ(info.format, "qsound");

    const double chipRate = 4000000 / 166.0;
    for (const char* name : {"Low Tune", "High Tune"}) {
        // A title row is a Control the play list forwards to the source.
        const SelectorEntry* row = nullptr;
        for (const SelectorEntry& r : titles)
            if (r.Name() == name) row = &r;
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->kind, kKindListControl);
        EXPECT_EQ(list.Control(row->param1, row->param2, row->param3), 4) << name;
        render(0.15);
        auto left = kit::Channel(render(0.5), 0);
        const double expected = chipRate / 64 * row->param2 / 16;
        EXPECT_NEAR(kit::PeakFrequency(left, 44100, 50, 5000), expected, expected * 0.005) << name;
    }
}

}  // namespace
}  // namespace vorn
