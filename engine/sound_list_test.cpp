// SPDX-License-Identifier: MIT
// The play list as data and its files: editing, modes, locks, reading M3U,
// PLS and own lists, writing and reading back, nested and self-including
// lists.
#include "engine/sound_list.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/files.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/list_paths.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using kit::WaitUntil;

class SoundListTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::InstallSynthFormats();
        kit::ClearSynths();
        list.Init(44100, 16, 2);
    }
    void TearDown() override { list.Close(); }

    // Renders one block so a pending switch is taken, and waits until the
    // loader worker has made it the list's.
    void Take() {
        std::vector<int16_t> block(512);
        list.Render(block.data(), 1024);
        list.WaitIdle();
    }

    kit::TempHome home;
    SoundList list;
};

TEST_F(SoundListTest, AddStartsOnlyTheFirstEntryWithoutEnqueueFlag) {
    struct Case {
        int flags;
        int entriesBefore;
        bool starts;
    } cases[] = {{0, 0, true}, {kAddEnqueueOnly, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        SoundList l;
        l.Init(44100, 16, 2);
        for (int i = 0; i < c.entriesBefore; ++i)
            ASSERT_EQ(l.Add("/t/x.syn", nullptr, kAddEnqueueOnly), i);
        EXPECT_EQ(l.Add("/t/a.syn", "Title A", c.flags), c.entriesBefore);
        l.WaitIdle();
        EXPECT_EQ(l.IsSwitchPending(), c.starts) << c.flags << "," << c.entriesBefore;
        std::string title;
        EXPECT_TRUE(l.GetEntryTitle(c.entriesBefore, title));
        // A loaded entry takes the title the source gives (here its name).
        EXPECT_EQ(title, c.starts ? "a.syn" : "Title A");
        l.Close();
    }
    EXPECT_EQ(list.Add("", nullptr, 0), -1);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(SoundListTest, ModeSetters) {
    struct Case {
        int before, set, after;
    } repeat[] = {{0, -1, 1}, {1, -1, 0}, {2, -1, 0}, {0, 4, 1}, {0, -5, 1}, {0, -3, 0}};
    for (const Case& c : repeat) {
        list.SetRepeatMode(c.before);
        list.SetRepeatMode(c.set);
        EXPECT_EQ(list.GetRepeatMode(), c.after) << c.before << "," << c.set;
    }
    list.SetPlayOrder(2);
    list.SetPlayOrder(-1);
    EXPECT_EQ(list.GetPlayOrder(), 2);
    list.SetPlayOrder(4);
    EXPECT_EQ(list.GetPlayOrder(), 1);
    list.SetSwitchMode(-1);
    EXPECT_EQ(list.GetSwitchMode(), SwitchMode::FadeOut);
    list.SetSwitchMode(-7);
    EXPECT_EQ(list.GetSwitchMode(), SwitchMode::FadeOut);
    EXPECT_EQ(list.GetTransitionState(), Transition::None);
}

TEST_F(SoundListTest, RemoveAndGettersUseIndicesOfTheMoment) {
    for (const char* p : {"/t/0.syn", "/t/1.syn", "/t/2.syn", "/t/3.syn"})
        list.Add(p, nullptr, kAddEnqueueOnly);
    list.PlayIndex(2);
    list.WaitIdle();
    Take();
    EXPECT_EQ(list.GetCurrentIndex(), 2);
    EXPECT_EQ(list.GetCurrentInfo().size, kSoundInfoSize);
    EXPECT_EQ(list.GetEntryLoadCount(2), 1);
    EXPECT_EQ(list.GetEntryLoadCount(0), 0);
    EXPECT_EQ(list.GetEntryLoadCount(9), -1);

    EXPECT_TRUE(list.Remove(0));
    EXPECT_EQ(list.GetCurrentIndex(), 2) << "the index now names the next entry";
    std::string path;
    ASSERT_TRUE(list.GetEntryPath(2, path));
    EXPECT_EQ(path, "/t/3.syn");
    EXPECT_FALSE(list.GetEntryPath(3, path));
    EXPECT_FALSE(list.GetEntryInfo(-1).has_value());
    EXPECT_FALSE(list.Remove(3));

    list.SetCurrentTitle("Stream title");
    EXPECT_STREQ(list.GetCurrentInfo().title, "Stream title");
    std::string entryTitle;
    list.GetEntryTitle(1, entryTitle);
    EXPECT_NE(entryTitle, "Stream title");

    EXPECT_TRUE(list.Remove(-1));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurrentIndex(), -1);
    std::vector<int16_t> block(512);
    EXPECT_EQ(list.Render(block.data(), 1024), 1024) << "the playing source keeps playing";
}

TEST_F(SoundListTest, HeldLocksKeepOtherThreadsOut) {
    list.HoldLocks();
    EXPECT_EQ(list.Add("/t/a.syn", nullptr, 0), 0) << "the holder can still edit";
    int added = 0;
    bool removed = true, played = true;
    std::thread other([&] {
        added = list.Add("/t/b.syn", nullptr, kAddEnqueueOnly);
        removed = list.Remove(0);
        played = list.PlayRelative(0);
    });
    other.join();
    EXPECT_EQ(added, -2);
    EXPECT_FALSE(removed);
    EXPECT_FALSE(played);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(list.IsSwitchPending());
}

TEST_F(SoundListTest, PlsEntriesWithTitlesAndTheListsFolder) {
    std::string pls = home.file("lists/set.pls");
    MakeFolders(home.file("lists"));
    ASSERT_TRUE(kit::WriteBytes(
        pls,
        "[playlist]\r\nNumberOfEntries=4\r\nTitle1=First\r\nFile1=one.syn\r\n"
        "Title2=Second\r\nFile2=sub/two.syn\r\nFile3=/abs/three.syn\r\nLength3=-1\r\n"
        "File4=http://radio.example/stream\r\nTitle4=Radio=One\r\nVersion=2\r\n"));
    ASSERT_TRUE(list.Open(pls.c_str()));
    ASSERT_EQ(list.GetCount(), 4);
    std::string path, title;
    const char* paths[] = {"one.syn", "sub/two.syn", nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        list.GetEntryPath(i, path);
        EXPECT_EQ(path, home.file("lists/") + paths[i]);
    }
    list.GetEntryPath(2, path);
    EXPECT_EQ(path, "/abs/three.syn");
    list.GetEntryPath(3, path);
    EXPECT_EQ(path, "http://radio.example/stream");
    list.GetEntryTitle(1, title);
    EXPECT_EQ(title, "Second");
    list.GetEntryTitle(3, title);
    EXPECT_EQ(title, "Radio=One");
    list.WaitIdle();
    EXPECT_EQ(kit::SynthCreateCount(home.file("lists/one.syn")), 1)
        << "started once, after the whole file";
    EXPECT_TRUE(list.IsSwitchPending());

    // Read again into the list that is not empty now: appended, nothing
    // starts (and entry 0, which the start loaded, keeps its source's title).
    ASSERT_TRUE(list.Open(pls.c_str()));
    list.WaitIdle();
    ASSERT_EQ(list.GetCount(), 8);
    list.GetEntryTitle(4, title);
    EXPECT_EQ(title, "First");
    EXPECT_EQ(kit::SynthCreateCount(home.file("lists/one.syn")), 1);
}

TEST_F(SoundListTest, M3uKeepsExistingOrRecognisedPaths) {
    ASSERT_TRUE(kit::WriteBytes(home.file("real.bin"), "x"));
    ASSERT_TRUE(
        kit::WriteBytes(home.file("list.m3u"),
                        "#EXTM3U\n#EXTINF:12,Something\nreal.bin\nmissing.xyz\nmissing.syn\n\n"
                        "/elsewhere/x.syn\nhttp://host/a.syn\n"));
    ASSERT_TRUE(list.Open(home.file("list.m3u").c_str()));
    std::vector<std::string> expected = {home.file("real.bin"), home.file("missing.syn"),
                                         "/elsewhere/x.syn", "http://host/a.syn"};
    EXPECT_EQ(kit::EntryPaths(list), expected);
    EXPECT_FALSE(list.Open(home.file("nothing.m3u").c_str()));
}

// A list written on Windows (its lines end in CR LF) separates folders with
// '\\'; on Linux '\\' belongs to a file name, so other lists keep it.
TEST_F(SoundListTest, ListsWrittenOnWindowsGetSlashes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;
        const char* secondTitle;  // null: not a PLS
    } cases[] = {
        {"win.m3u",
         "#EXTM3U\r\nsub\\one.syn\r\n" + home.file("abs") + "\\deeper\\two.syn\r\n",
         {home.file("sub/one.syn"), home.file("abs/deeper/two.syn")},
         nullptr},
        {"win.pls",
         "[playlist]\r\nFile1=sub\\one.syn\r\nFile2=two.syn\r\nTitle2=AC\\DC\r\n",
         {home.file("sub/one.syn"), home.file("two.syn")},
         "AC\\DC"},
        {"unix.m3u",
         "Back\\Slash.syn\nsub\\one.syn\r\n",
         {home.file("Back\\Slash.syn"), home.file("sub\\one.syn")},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.Clear();
        ASSERT_TRUE(kit::WriteBytes(home.file(c.name), c.text));
        ASSERT_TRUE(list.AppendListFile(home.file(c.name)));
        EXPECT_EQ(kit::EntryPaths(list), c.paths);
        if (c.secondTitle) {
            std::string title;
            ASSERT_TRUE(list.GetEntryTitle(1, title));
            EXPECT_EQ(title, c.secondTitle);
        }
    }
}

// Stations in an M3U: an http:// line is a stream whatever its name ends in,
// and it stays in the list when the list is saved and read back.
TEST_F(SoundListTest, M3uKeepsStationsThroughASave) {
    const std::vector<std::string> stations = {"http://host:8000/stream", "http://host/",
                                               "http://host/live.xyz"};
    std::string text = "#EXTM3U\n";
    for (const std::string& s : stations) text += s + "\n";
    ASSERT_TRUE(kit::WriteBytes(home.file("radio.m3u"), text));
    ASSERT_TRUE(list.AppendListFile(home.file("radio.m3u")));
    EXPECT_EQ(kit::EntryPaths(list), stations);
    ASSERT_TRUE(list.Save(home.file("saved.m3u")));
    SoundList again;
    ASSERT_TRUE(again.AppendListFile(home.file("saved.m3u")));
    EXPECT_EQ(kit::EntryPaths(again), stations);
}

TEST_F(SoundListTest, AHugeListStopsAtTheEntryLimit) {
    // 3 million short lines (18 MB): far more entries than memory allows.
    std::string text;
    text.reserve(18u << 20);
    for (int i = 0; i < 3000000; ++i) text += "a.syn\n";
    ASSERT_TRUE(kit::WriteBytes(home.file("huge.m3u"), text));
    text = {};
    ASSERT_TRUE(list.Open(home.file("huge.m3u").c_str()));
    EXPECT_EQ(list.GetCount(), kMaxListEntries);
    // A full list refuses more, from a file or one at a time, and stays whole.
    ASSERT_TRUE(kit::WriteBytes(home.file("more.pls"), "[playlist]\nFile1=b.syn\n"));
    EXPECT_TRUE(list.Open(home.file("more.pls").c_str()));
    EXPECT_EQ(list.Add("/t/c.syn", nullptr, kAddEnqueueOnly), -3);
    EXPECT_EQ(list.GetCount(), kMaxListEntries);
    std::string last;
    ASSERT_TRUE(list.GetEntryPath(kMaxListEntries - 1, last));
    EXPECT_EQ(last, home.file("a.syn"));
    // Removing one makes room for one.
    ASSERT_TRUE(list.Remove(0));
    EXPECT_EQ(list.Add("/t/c.syn", nullptr, kAddEnqueueOnly), kMaxListEntries - 1);
}

TEST_F(SoundListTest, ListInsideAnArchiveNamesMembersBesideIt) {
    ASSERT_TRUE(kit::WriteZip(
        home.file("pack.zip"),
        {{"lists/set.m3u", "one.syn\r\n/abs/two.syn\r\n", true}, {"top.m3u", "x.syn\n"}}));
    ASSERT_TRUE(list.Open((home.file("pack.zip") + ">lists/set.m3u").c_str()));
    std::vector<std::string> expected = {home.file("pack.zip") + ">lists/one.syn", "/abs/two.syn"};
    EXPECT_EQ(kit::EntryPaths(list), expected);
    list.Clear();
    ASSERT_TRUE(list.Open((home.file("pack.zip") + ">top.m3u").c_str()));
    EXPECT_EQ(kit::EntryPaths(list), std::vector<std::string>{home.file("pack.zip") + ">x.syn"});
    EXPECT_FALSE(list.Open((home.file("pack.zip") + ">none.m3u").c_str()));
}

TEST_F(SoundListTest, ListFromAServerKeepsItsUrlsAndAbsolutePaths) {
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    server.Serve("/radio.pls",
                 kit::HttpScript::Ok("[playlist]\nFile1=http://example.org/live\nTitle1=Live\n"
                                     "File2=/abs/a.syn\nFile3=rel.syn\n"));
    ASSERT_TRUE(list.Open(server.Url("/radio.pls").c_str()));
    std::vector<std::string> expected = {"http://example.org/live", "/abs/a.syn", "rel.syn"};
    EXPECT_EQ(kit::EntryPaths(list), expected);
    list.WaitIdle();
}

TEST_F(SoundListTest, SavedListReadsBackAtItsPosition) {
    for (const char* p : {"/t/a.syn", "/t/b.syn", "/t/c.syn"})
        list.Add(p, nullptr, kAddEnqueueOnly);
    list.PlayIndex(2);
    list.WaitIdle();
    Take();
    std::string file = home.file("saved.m3u");
    ASSERT_TRUE(list.Save(file));
    std::optional<std::string> text = ReadWholeFile(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "#VORN PLAYLIST\n#PLAYING POSITION IS 2\n/t/a.syn\n/t/b.syn\n/t/c.syn\n");

    SoundList back;
    back.Init(44100, 16, 2);
    ASSERT_TRUE(back.Open(file.c_str()));
    EXPECT_EQ(kit::EntryPaths(back), kit::EntryPaths(list));
    back.WaitIdle();
    std::vector<int16_t> block(512);
    back.Render(block.data(), 1024);
    back.WaitIdle();
    EXPECT_EQ(back.GetCurrentIndex(), 2);
    back.Close();

    // A position past the end wraps around.
    ASSERT_TRUE(kit::WriteBytes(
        file, "#VORN PLAYLIST\n#PLAYING POSITION IS 2147483647\n/t/a.syn\n/t/b.syn\n"));
    SoundList wrapped;
    wrapped.Init(44100, 16, 2);
    ASSERT_TRUE(wrapped.Open(file.c_str()));
    wrapped.WaitIdle();
    wrapped.Render(block.data(), 1024);
    wrapped.WaitIdle();
    EXPECT_EQ(wrapped.GetCurrentIndex(), 2147483647 % 2);
    wrapped.Close();
    EXPECT_FALSE(list.Save(home.file("no/such/folder/x.m3u")));
}

TEST_F(SoundListTest, ListThatIncludesItselfIsRefused) {
    // a.m3u names itself and b.m3u; b.m3u names a.m3u again.
    ASSERT_TRUE(kit::WriteBytes(home.file("a.m3u"), "a.m3u\nb.m3u\n"));
    ASSERT_TRUE(kit::WriteBytes(home.file("b.m3u"), "tone.syn\na.m3u\n"));
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    ASSERT_TRUE(list.Open(home.file("a.m3u").c_str()));
    list.WaitIdle();
    EXPECT_EQ(list.GetEntryInfo(0)->size, -1) << "a.m3u inside a.m3u";

    // With nothing playing, the refused entry hands on to b.m3u, which plays
    // as a nested list; its own a.m3u entry is refused in turn.
    ASSERT_TRUE(list.IsSwitchPending());
    Take();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_STREQ(list.GetCurrentInfo().name, "b.m3u");
    std::vector<int16_t> block(512);
    ASSERT_TRUE(WaitUntil([&] {
        list.Render(block.data(), 1024);
        return list.Control(kGetPosition, 0, 0) > 0;
    })) << "the nested list plays its first entry";

    // Opening the same file again in the outer list is no inclusion.
    EXPECT_TRUE(list.Open(home.file("a.m3u").c_str()));
    EXPECT_EQ(list.GetCount(), 4);
}

TEST_F(SoundListTest, BinaryJunkListIsReadWithoutHarm) {
    std::mt19937 rng(7);
    std::string junk(20000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    junk += "\n[playlist]\nFile99999999999999999999=x.syn\nTitle-5=y\nFile2\n";
    ASSERT_TRUE(kit::WriteBytes(home.file("junk.pls"), junk));
    EXPECT_TRUE(list.Open(home.file("junk.pls").c_str()));
    for (int i = 0; i < list.GetCount(); ++i) {
        std::string path;
        ASSERT_TRUE(list.GetEntryPath(i, path));
        EXPECT_FALSE(path.empty());
        EXPECT_LE(path.size(), home.path().size() + 1024);
    }
}

// After the last song ended with nothing to follow, the sound thread still
// asks it for sound: the place the list answers stops at the song's end,
// also for a source whose clock counts every frame asked for. A song that
// plays on past the length it reports is not held back while it plays.
TEST_F(SoundListTest, ThePlaceStopsAtTheEndOfTheLastSong) {
    std::vector<int16_t> block(2048);
    for (bool countsAsked : {false, true}) {
        SCOPED_TRACE(countsAsked ? "the clock counts what is asked" : "the clock counts sound");
        SoundList one;
        one.Init(44100, 16, 2);
        kit::SynthConfig song = kit::Tone(440, 100);
        song.clockCountsAsked = countsAsked;
        kit::SetSynth("/t/end.syn", song);
        ASSERT_EQ(one.Add("/t/end.syn", nullptr, 0), 0);  // the only entry: nothing follows
        ASSERT_TRUE(WaitUntil([&] {
            one.Render(block.data(), 4096);
            one.WaitIdle();
            return one.HasEnded();
        }));
        for (int i = 0; i < 20; ++i) one.Render(block.data(), 4096);
        EXPECT_EQ(one.Control(kGetPosition, 0, 0), 100);
        EXPECT_EQ(one.Control(kGetElapsed, 0, 0), 100);
        one.Close();
    }
    kit::SynthConfig longer = kit::Tone(440, 1000);
    longer.clockCountsAsked = true;
    kit::SetSynth("/t/longer.syn", longer, 50);
    ASSERT_EQ(list.Add("/t/longer.syn", nullptr, 0), 0);
    Take();
    for (int i = 0; i < 10; ++i) list.Render(block.data(), 4096);
    list.WaitIdle();
    EXPECT_FALSE(list.HasEnded());
    EXPECT_GT(list.Control(kGetPosition, 0, 0), 200);
}

}  // namespace
}  // namespace vorn
