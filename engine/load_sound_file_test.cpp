// SPDX-License-Identifier: MIT
#include "engine/load_sound_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/output_rate.h"
#include "engine/sound_format_registry.h"
#include "tests/kit/synth_source.h"

namespace vorn {
namespace {

// Two entries that both accept ".syn": the first is tried first.
kit::SynthConfig s_first, s_second;
int s_created = 0;
std::vector<std::string> s_forgotten;

XSoundFile* CreateFirst() {
    ++s_created;
    return new kit::SynthSource(s_first);
}
XSoundFile* CreateSecond() {
    ++s_created;
    return new kit::SynthSource(s_second);
}
XSoundFile* CreateNothing() { return nullptr; }
bool MatchSyn(const char* names) { return NameHasExtension(names, "syn"); }

class LoadSoundFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SoundFormatRegistry().clear();
        AddSoundFormat({MatchSyn, CreateNothing, nullptr, nullptr});  // no adapter built: walk on
        AddSoundFormat({MatchSyn, CreateFirst, nullptr, nullptr});
        AddSoundFormat({MatchSyn, CreateSecond, nullptr, nullptr});
        s_first = s_second = {};
        s_created = 0;
        s_forgotten.clear();
        Hooks().selectorForgetHistory = [](const char* p) { s_forgotten.push_back(p); };
        SetOutputRate(44100, 16, 2);
    }
    void TearDown() override {
        SoundFormatRegistry().clear();
        Hooks().selectorForgetHistory = nullptr;
        SetOutputRate(44100, 16, 2);
    }
};

TEST_F(LoadSoundFileTest, FillsInfoFromFirstSourceThatOpens) {
    s_first.title = "A Title";
    s_first.lengthMs = 1234;
    SoundListEntry entry{"/music/dir/song.syn"};
    SoundListEntry last;
    std::unique_ptr<XSoundFile> src(LoadSoundFile(entry, {44100, 16, 2, 0, &last}));
    ASSERT_TRUE(src);
    auto* synth = static_cast<kit::SynthSource*>(src.get());
    EXPECT_EQ(synth->openedPath, "/music/dir/song.syn");
    EXPECT_EQ(synth->displayMode, 0);  // Control 513 with the kept display mode
    EXPECT_EQ(entry.info.size, 1168);
    EXPECT_STREQ(entry.info.title, "A Title");
    EXPECT_STREQ(entry.info.format, "synth");
    EXPECT_STREQ(entry.info.name, "song.syn");
    EXPECT_STREQ(entry.info.path, "/music/dir/song.syn");
    EXPECT_EQ(entry.info.lengthMs, 1234);
    EXPECT_EQ(entry.loadCount, 1);
    EXPECT_EQ(last.path, entry.path);
    EXPECT_EQ(last.loadCount, 1);
    EXPECT_EQ(GetOutputRate(), 44100);
    EXPECT_TRUE(s_forgotten.empty());
}

TEST_F(LoadSoundFileTest, FailedSourceIsReplacedByTheNextEntry) {
    s_first.failOpen = true;
    SoundListEntry entry{"arc.zip>x.syn"};
    std::unique_ptr<XSoundFile> src(LoadSoundFile(entry, {}));
    ASSERT_TRUE(src);
    EXPECT_EQ(s_created, 2);
    EXPECT_EQ(entry.info.size, 1168);         // the -1 record was replaced
    EXPECT_STREQ(entry.info.title, "x.syn");  // no title from the source: the file name
    EXPECT_STREQ(entry.info.name, "x.syn");
    EXPECT_TRUE(s_forgotten.empty());  // a source opened it
}

TEST_F(LoadSoundFileTest, EveryFailureMarksEntryAndForgetsHistory) {
    s_first.failInit = true;
    s_second.failOpen = true;
    SoundListEntry entry{"/x/broken.syn"};
    EXPECT_EQ(LoadSoundFile(entry, {}), nullptr);
    EXPECT_EQ(entry.info.size, -1);
    EXPECT_EQ(entry.loadCount, 0);
    ASSERT_EQ(s_forgotten.size(), 1u);
    EXPECT_EQ(s_forgotten[0], "/x/broken.syn");

    SoundListEntry unknown{"/x/notes.txt"};
    EXPECT_EQ(LoadSoundFile(unknown, {}), nullptr);
    EXPECT_EQ(unknown.info.size, 0);  // nothing matched: unchanged
    EXPECT_EQ(s_forgotten.size(), 1u);
}

TEST_F(LoadSoundFileTest, OtherRateRestartsOutputSameRateDoesNot) {
    s_first.askRate = 44100;
    SoundListEntry a{"a.syn"};
    std::unique_ptr<XSoundFile> sa(LoadSoundFile(a, {}));
    EXPECT_EQ(GetOutputRate(), 44100);
    s_first.askRate = 48000;
    SoundListEntry b{"b.syn"};
    std::unique_ptr<XSoundFile> sb(LoadSoundFile(b, {}));
    EXPECT_EQ(GetOutputRate(), 48000);
}

TEST_F(LoadSoundFileTest, LongNamesAndTitlesAreCutOnCharacters) {
    s_first.title = std::string(300, 'x');
    std::string name;
    for (int i = 0; i < 40; ++i) name += "曲";  // 120 bytes
    SoundListEntry entry{"/" + name + ".syn"};
    std::unique_ptr<XSoundFile> src(LoadSoundFile(entry, {}));
    ASSERT_TRUE(src);
    EXPECT_EQ(strlen(entry.info.title), 255u);
    EXPECT_EQ(strlen(entry.info.name), 63u);  // 21 whole characters
}

}  // namespace
}  // namespace vorn
