// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "selector/history_file.h"
#include "selector/selector_test_support.h"
#include "selector/title_cache.h"
#include "tests/kit/fifo.h"

namespace vorn::testing {
namespace {

SelectorEntry Played(const std::string& name, const std::string& folder = "/m",
                     int kind = kKindFile) {
    SelectorEntry e = MakeEntry();
    e.SetName(name);
    e.SetFolder(folder);
    e.kind = kind;
    e.format = kFormatMp3;
    return e;
}

std::string WithBody(uint32_t plain, const std::string& body) {
    std::string s = "vornhis00000";
    for (int i = 0; i < 4; ++i) s.push_back(char(plain >> (8 * i)));
    return s + body;
}

std::string Pack(const std::string& plain) {
    uLongf n = compressBound(uLong(plain.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
             uLong(plain.size()));
    out.resize(n);
    return out;
}

TEST_F(SelectorTest, HistoryRoundTripKeepsNewestFirst) {
    FileSelector s;
    EXPECT_FALSE(s.LoadHistory());  // no file yet
    s.AddHistory(Played("a.mp3"));
    s.AddHistory(Played("b.mp3"));
    s.AddHistory(Played("c.mp3"));
    EXPECT_EQ(s.AddHistory(Played("a.mp3")), 2);  // found at its old place, moved to the top
    SelectorEntry folderRow = Played("..");
    folderRow.kind = kKindCommand;
    EXPECT_EQ(s.AddHistory(folderRow), -1);  // only files, folders and archives
    ASSERT_TRUE(s.SaveHistory());

    FileSelector t;
    ASSERT_TRUE(t.LoadHistory());
    const auto h = t.History();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].Name(), "a.mp3");
    EXPECT_EQ(h[1].Name(), "c.mp3");
    EXPECT_EQ(h[2].Name(), "b.mp3");
    EXPECT_EQ(h[2].Folder(), "/m");

    // The history page lists them with their positions.
    t.SetFolder(kHistoryPage);
    ASSERT_TRUE(t.List(kHistoryPage));
    const auto rows = t.RowsInOrder();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Name(), "a.mp3");
    EXPECT_EQ(rows[3].historyIndex, 2);
    ASSERT_TRUE(t.RemoveEntry(1));
    EXPECT_EQ(t.HistoryCount(), 2);
}

TEST_F(SelectorTest, HistoryReplacesTheLeastRecentlyUsedAt256) {
    FileSelector s;
    for (int i = 0; i < 256; ++i) s.AddHistory(Played("f" + std::to_string(i) + ".mp3"));
    EXPECT_EQ(s.HistoryCount(), 256);
    EXPECT_EQ(s.AddHistory(Played("new.mp3")), 255);
    const auto h = s.History();
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(h[0].Name(), "new.mp3");
    EXPECT_EQ(h[255].Name(), "f1.mp3");  // f0 was the oldest
}

TEST_F(SelectorTest, ForgetHistoryMatchesBothFolderForms) {
    FileSelector s;
    s.AddHistory(Played("a.mp3", "/m"));
    s.AddHistory(Played("b.mp3", "/m/"));
    SelectorEntry url = Played("http://h/s.mp3", "");
    s.AddHistory(url);
    EXPECT_EQ(s.RemoveHistory("/m/a.mp3"), 2);
    EXPECT_EQ(s.RemoveHistory("/m/b.mp3"), 1);
    EXPECT_EQ(s.RemoveHistory("http://h/s.mp3"), 0);
    EXPECT_EQ(s.RemoveHistory("/x.mp3"), 0);
    EXPECT_EQ(s.HistoryCount(), 0);
}

TEST_F(SelectorTest, DamagedHistoryFilesNeverCrashOrLeakBadRecords) {
    const std::string path = ProgramFolder() + "history.dat";
    SelectorEntry good = Played("keep.mp3");
    SelectorEntry wrongKind = Played("cmd", "", kKindCommand);
    SelectorEntry badFormat = Played("odd.mp3");
    badFormat.format = 999;
    std::memset(badFormat.title, 'x', sizeof badFormat.title);  // no NUL
    std::string plain(reinterpret_cast<const char*>(&good), sizeof good);
    plain.append(reinterpret_cast<const char*>(&wrongKind), sizeof wrongKind);
    plain.append(reinterpret_cast<const char*>(&badFormat), sizeof badFormat);

    FileSelector s;
    ASSERT_TRUE(kit::WriteBytes(path, WithBody(uint32_t(plain.size()), Pack(plain))));
    ASSERT_TRUE(s.LoadHistory());
    auto h = s.History();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].format, -1);
    EXPECT_EQ(h[1].Title().size(), 255u);

    struct Case {
        const char* what;
        std::string bytes;
        size_t wantCount;  // the two records above stay unless the file is foreign
    } cases[] = {
        {"foreign magic", "something else entirely", 0},
        {"short", "vornhis", 0},
        {"length not a multiple", WithBody(835, Pack(std::string(835, 'a'))), 2},
        {"truncated body", WithBody(uint32_t(plain.size()), Pack(plain).substr(0, 40)), 2},
        {"length lies", WithBody(uint32_t(plain.size() * 2), Pack(plain)), 2},
        {"huge length", WithBody(0xFFFFF000u - 0xFFFFF000u % 836, Pack(plain)), 2},
    };
    for (const Case& c : cases) {
        FileSelector t;
        ASSERT_TRUE(kit::WriteBytes(path, WithBody(uint32_t(plain.size()), Pack(plain))));
        ASSERT_TRUE(t.LoadHistory());
        ASSERT_TRUE(kit::WriteBytes(path, c.bytes));
        EXPECT_TRUE(t.LoadHistory()) << c.what;
        EXPECT_EQ(t.History().size(), c.wantCount) << c.what;
    }

    // More than 256 records: the newest 256 are kept.
    std::vector<SelectorEntry> many;
    for (int i = 0; i < 300; ++i) {
        SelectorEntry e = Played("n" + std::to_string(i) + ".mp3");
        e.SetLastUse(uint64_t(1000 + i));
        many.push_back(e);
    }
    ASSERT_TRUE(kit::WriteBytes(path, EncodeHistory(many)));
    FileSelector u;
    ASSERT_TRUE(u.LoadHistory());
    h = u.History();
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(h[0].Name(), "n299.mp3");
}

// The history and a folder's title cache as FIFOs are not waited for: the
// selector starts and lists without them, and a history that was not read is
// not saved over.
TEST_F(SelectorTest, HistoryAndTitleCacheFifosAreNotWaitedFor) {
    const std::string history = ProgramFolder() + "history.dat";
    const std::string cache = FolderTitleCachePath("/some/folder");
    ASSERT_TRUE(MakeFolders(cache.substr(0, cache.rfind('/'))));
    for (const std::string& fifo : {history, cache}) {
        SCOPED_TRACE(fifo);
        ASSERT_TRUE(kit::MakeFifo(fifo));
        bool loaded = true;
        EXPECT_TRUE(kit::ReturnsWithoutAWriter(fifo, [&] {
            if (fifo == history) {
                FileSelector s;
                loaded = s.LoadHistory();
            } else {
                TitleMap map;
                loaded = LoadFolderTitleCache(map, "/some/folder/");
            }
        }));
        EXPECT_FALSE(loaded);
    }
    FileSelector s;
    s.LoadHistory();
    s.AddHistory(Played("song.mp3"));
    EXPECT_FALSE(s.SaveHistory());
    struct stat st {};
    ASSERT_EQ(lstat(history.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the history was saved over";
}

TEST(TitleCacheKey, MatchesTheKnownExample) {
    EXPECT_EQ(FolderTitleCacheKey("C:\\MUSIC"), "________C__MUSIC_7012A7DF");
    EXPECT_EQ(FolderTitleCacheKey("C:\\MUSIC\\"), "________C__MUSIC_7012A7DF");
    EXPECT_EQ(FolderTitleCacheKey("/music/"), FolderTitleCacheKey("/music"));
    EXPECT_EQ(FolderTitleCacheKey(""), "");
    // Bytes of multi-byte characters become "_" and count as signed in the hash.
    const std::string key = FolderTitleCacheKey("/m/\x82\xa0\x82\xa2(x)&y");
    EXPECT_EQ(key.substr(0, 16), "_____m___\x5f\x5f(x)&y");
    EXPECT_EQ(key.size(), 25u);
}

TEST_F(SelectorTest, TitleCacheRoundTripAndDamage) {
    const std::vector<TitleRecord> records = {{"a.mp3", "Title A"}, {"..", ""}, {"b.mp3", ""}};
    ASSERT_TRUE(WriteFolderTitleCache("/some/folder", records));
    TitleMap map;
    ASSERT_TRUE(LoadFolderTitleCache(map, "/some/folder/"));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map["a.mp3"].title, "Title A");
    EXPECT_EQ(map["b.mp3"].title, "");

    const std::string good = EncodeTitleCache(records);
    struct Case {
        const char* what;
        std::string bytes;
        bool magic;
    } cases[] = {
        {"wrong magic", "vorn::FGD1" + good.substr(10), false},
        {"truncated header", good.substr(0, 14), true},
        {"length not a multiple",
         good.substr(0, 15) + std::string("\x01\x02\x00\x00", 4) + good.substr(19), true},
        {"compressed length past the end",
         good.substr(0, 11) + std::string("\xff\xff\x00\x00", 4) + good.substr(15), true},
        {"corrupt stream", good.substr(0, 19) + std::string(good.size() - 19, '\x55'), true},
    };
    for (const Case& c : cases) {
        map["stale"] = {};
        EXPECT_EQ(DecodeTitleCache(c.bytes, &map), c.magic) << c.what;
        EXPECT_TRUE(map.empty()) << c.what;
    }
}

TEST_F(SelectorTest, TitleReaderFillsTitlesAndTheCache) {
    ASSERT_TRUE(Tree({{"one.mp3", "1"}, {"two.mp3", "2"}, {"tune.mod", "m"}, {"sub/", ""}}));
    {
        FileSelector s;
        s.SetTitleReaderRest(0);
        s.StartTitleReader();
        s.SetFolder(root);
        ASSERT_TRUE(s.List(root));
        ASSERT_TRUE(s.WaitTitleReaderIdle(5000));
        const auto rows = s.RowsInOrder();
        ASSERT_EQ(rows.size(), 5u);  // "..", sub, tune.mod, one.mp3, two.mp3
        EXPECT_EQ(rows[3].Title(), "T:one.mp3");
        EXPECT_EQ(rows[3].flags & (kEntryTitleKnown | kEntryNoLookup),
                  kEntryTitleKnown | kEntryNoLookup);
        EXPECT_EQ(rows[2].flags & kEntryNoLookup, kEntryNoLookup);  // no probe for modules here
        EXPECT_EQ(rows[2].Title(), "");
        s.StopTitleReader();
    }
    const auto printed = host.Lines();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].first, "save index(2/5) " + root + "/\n");
    TitleMap map;
    ASSERT_TRUE(LoadFolderTitleCache(map, root));
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map["two.mp3"].title, "T:two.mp3");

    // A second listing takes the titles from the cache; the reader has nothing to do.
    FileSelector t;
    t.SetFolder(root);
    ASSERT_TRUE(t.List(root));
    const auto rows = t.RowsInOrder();
    EXPECT_EQ(rows[4].Title(), "T:two.mp3");
    EXPECT_EQ(rows[4].flags & (kEntryTitleKnown | kEntryNoLookup),
              kEntryTitleKnown | kEntryNoLookup);
}

// A probe that holds its first call until the test lets it go.
struct ProbeGate {
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, released = false;
};
ProbeGate* s_gate = nullptr;

bool GatedTitleProbe(const char* path, int reserved, char* title) {
    {
        std::unique_lock<std::mutex> g(s_gate->lock);
        if (!s_gate->entered) {
            s_gate->entered = true;
            s_gate->wake.notify_all();
            s_gate->wake.wait(g, [] { return s_gate->released; });
        }
    }
    return FakeTitleProbe(path, reserved, title);
}

// A source replaces the listing with its own page (as the chip-music adapter
// builds its sub-song rows through the listing services) while the title
// reader probes the folder: no finding lands on the page, none is written
// past its end, and the folder's cache is not overwritten with the page.
TEST_F(SelectorTest, TitlesOfAReplacedListingAreDropped) {
    ASSERT_TRUE(Tree({{"a.mp3", "1"}, {"b.mp3", "2"}, {"c.mp3", "3"}, {"d.mp3", "4"}}));
    SoundFormatRegistry()[kFormatMp3].titleProbe = GatedTitleProbe;
    for (const int pageRows : {8, 1}) {  // longer than the folder, then shorter
        SCOPED_TRACE(pageRows);
        std::remove(FolderTitleCachePath(root).c_str());
        ProbeGate gate;
        s_gate = &gate;
        FileSelector& s = TheSelector();
        s.SetTitleReaderRest(0);
        s.StartTitleReader();
        s.SetFolder(root);
        ASSERT_TRUE(s.List(root));
        {
            std::unique_lock<std::mutex> g(gate.lock);
            ASSERT_TRUE(
                gate.wake.wait_for(g, std::chrono::seconds(5), [&] { return gate.entered; }));
        }
        std::vector<SelectorEntry>* rows = nullptr;
        ASSERT_TRUE(SelectorLockListing(&rows));
        rows->clear();
        rows->push_back(MakeParentRow());
        for (int i = 1; i <= pageRows; ++i) {
            SelectorEntry e = MakeEntry();
            e.SetName("0" + std::to_string(i));
            e.flags = kEntryNoLookup;
            e.kind = kKindListControl;
            rows->push_back(e);
        }
        SelectorUnlockListing();
        {
            std::lock_guard<std::mutex> g(gate.lock);
            gate.released = true;
        }
        gate.wake.notify_all();
        ASSERT_TRUE(s.WaitTitleReaderIdle(5000));
        s.StopTitleReader();
        s_gate = nullptr;

        const std::vector<SelectorEntry> page = Rows();
        ASSERT_EQ(page.size(), size_t(pageRows) + 1);
        for (const SelectorEntry& e : page) EXPECT_EQ(e.Title(), "") << e.Name();
        TitleMap map;
        EXPECT_FALSE(LoadFolderTitleCache(map, root) && map.count("01"));
    }
}

TEST_F(SelectorTest, CachedTitlesMeetTheirFilesWhateverTheCacheOrder) {
    ASSERT_TRUE(
        Tree({{"a.mp3", "1"}, {"b.mp3", "2"}, {"c.mp3", "3"}, {"d.mp3", "4"}, {"e.mp3", "5"}}));
    // Out of order, with names gone from the folder and files the cache lacks.
    ASSERT_TRUE(WriteFolderTitleCache(root, {{"e.mp3", "Title E"},
                                             {"gone.mp3", "Gone"},
                                             {"b.mp3", "Title B"},
                                             {"a.mp3", "Title A"},
                                             {"bb.mp3", "BB"},
                                             {"0.mp3", "Zero"}}));
    FileSelector s;
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    std::map<std::string, std::string> titles;
    std::map<std::string, bool> known;
    for (const auto& r : s.RowsInOrder()) {
        titles[r.Name()] = r.Title();
        known[r.Name()] = (r.flags & kEntryTitleKnown) != 0;
    }
    struct Case {
        const char *name, *title;
        bool known;
    } cases[] = {{"a.mp3", "Title A", true},
                 {"b.mp3", "Title B", true},
                 {"c.mp3", "", false},
                 {"d.mp3", "", false},
                 {"e.mp3", "Title E", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(titles[c.name], c.title) << c.name;
        EXPECT_EQ(known[c.name], c.known) << c.name;
    }
    EXPECT_EQ(titles.count("gone.mp3"), 0u);
}

}  // namespace
}  // namespace vorn::testing
