// SPDX-License-Identifier: MIT
// The engine's list behind the play-list interface: the information record
// is given only whole, the modes travel as numbers.
#include "engine/play_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "engine/sound_list.h"
#include "tests/kit/list_paths.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// Each test gets fresh synthetic formats and a SoundList opened at 44100 Hz, 16 bits, stereo,
// which TearDown closes.
class PlayListTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::InstallSynthFormats();
        kit::ClearSynths();
        sound.Init(44100, 16, 2);
    }
    void TearDown() override { sound.Close(); }

    // Renders one block so a pending change is taken.
    void Take() {
        // 512 samples is 1024 bytes, the size handed to Render below.
        std::vector<int16_t> block(512);
        sound.Render(block.data(), 1024);
        sound.WaitIdle();
    }

    kit::TempHome home;
    SoundList sound;
    // Declared after `sound`, so it is built after the list it references and destroyed before it.
    SoundListPlayList list{sound};
};

TEST_F(PlayListTest, InformationOnlyForAWholeRecord) {
    EXPECT_FALSE(list.CurrentInfo()) << "empty list";
    EXPECT_EQ(list.CurrentPath(), "");

    // kAddEnqueueOnly queues without playing; the indexes given back are 0 and then 1.
    EXPECT_EQ(list.Add("/t/a.syn", nullptr, kAddEnqueueOnly), 0);
    EXPECT_EQ(list.Add("/t/b.syn", nullptr, kAddEnqueueOnly), 1);
    sound.WaitIdle();
    EXPECT_FALSE(list.CurrentInfo()) << "entries queued, none loaded";
    EXPECT_EQ(list.EntryLoadCount(1), 0);

    list.PlayIndex(1);
    sound.WaitIdle();
    // PlayIndex only requests the change; the record becomes whole once a rendered block has taken
    // it.
    Take();
    const std::optional<SoundInfo> info = list.CurrentInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, kSoundInfoSize);
    EXPECT_EQ(list.CurrentIndex(), 1);
    EXPECT_EQ(list.CurrentPath(), "/t/b.syn");
    EXPECT_EQ(list.EntryLoadCount(1), 1);

    list.SetCurrentTitle("Stream title");
    EXPECT_STREQ(list.CurrentInfo()->title, "Stream title");
}

TEST_F(PlayListTest, ModesAsNumbers) {
    struct Case {
        int set, got;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 2}};
    for (const Case& c : cases) {
        list.SetSwitchMode(c.set);
        EXPECT_EQ(list.SwitchMode(), c.got) << c.set;
        EXPECT_EQ(list.SwitchMode(), static_cast<int>(sound.GetSwitchMode())) << c.set;
    }
}

TEST_F(PlayListTest, OpensAndSavesListFiles) {
    const std::string file = home.path() + "songs.m3u";
    // The temporary stream is flushed and closed at the end of this statement, before Open reads
    // the file.
    std::ofstream(file) << "/t/x.syn\n/t/y.syn\n";
    EXPECT_TRUE(list.Open(file));
    EXPECT_EQ(list.Count(), 2);
    std::string path;
    ASSERT_TRUE(list.EntryPath(1, path));
    EXPECT_EQ(path, "/t/y.syn");
    EXPECT_FALSE(list.Open(home.path() + "missing.m3u"));

    const std::string saved = home.path() + "saved.m3u";
    EXPECT_TRUE(list.Save(saved));
    // A second, separate list reopens the saved file, and comparing both lists' paths checks the
    // save and open round trip.
    SoundList again;
    again.Init(44100, 16, 2);
    EXPECT_TRUE(SoundListPlayList(again).Open(saved));
    EXPECT_EQ(kit::EntryPaths(again), kit::EntryPaths(sound));
    again.Close();
}

}  // namespace
}  // namespace vorn
