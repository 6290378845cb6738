// SPDX-License-Identifier: MIT
#include "selector/file_selector.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "selector/selector_sort.h"
#include "selector/selector_test_support.h"

namespace vorn::testing {
namespace {

using ::testing::ElementsAre;

SelectorEntry Row(const char* name, bool folder = false, uint64_t created = 0, uint64_t used = 0,
                  uint64_t size = 0) {
    SelectorEntry e = MakeEntry();
    e.SetName(name);
    if (folder) e.attributes = kEntryAttrDirectory;
    e.SetCreated(created);
    e.SetLastUse(used);
    e.SetSize(size);
    return e;
}

std::vector<std::string> Sorted(const std::vector<SelectorEntry>& rows, int mode) {
    std::vector<int> order;
    SortListing(rows, order, mode);
    std::vector<std::string> out;
    for (int i : order) out.push_back(rows[size_t(i)].Name());
    return out;
}

TEST(SelectorSort, ModesKeepParentFirstAndBreakTiesByListingOrder) {
    const std::vector<SelectorEntry> rows = {
        Row("..", true),
        Row("b.mp3", false, 30, 5, 100),
        Row("Zeta", true, 10, 1, 0),
        Row("A.MP3", false, 20, 9, 5000),
        Row("c.mod", false, 30, 7, 100),
        Row("alpha", true, 40, 2, 0),
    };
    struct Case {
        int mode;
        std::vector<std::string> want;
    } cases[] = {
        {kSortNull, {"..", "b.mp3", "Zeta", "A.MP3", "c.mod", "alpha"}},
        {kSortExt, {"..", "alpha", "Zeta", "c.mod", "A.MP3", "b.mp3"}},
        {kSortName, {"..", "A.MP3", "alpha", "b.mp3", "c.mod", "Zeta"}},
        {kSortAccess, {"..", "A.MP3", "c.mod", "b.mp3", "alpha", "Zeta"}},
        {kSortTime, {"..", "alpha", "b.mp3", "c.mod", "A.MP3", "Zeta"}},
        {kSortSize, {"..", "A.MP3", "b.mp3", "c.mod", "Zeta", "alpha"}},
        {kSortNull | kSortReverse, {"..", "alpha", "c.mod", "A.MP3", "Zeta", "b.mp3"}},
        {kSortSize | kSortReverse, {"..", "Zeta", "alpha", "b.mp3", "c.mod", "A.MP3"}},
        {77, {"..", "b.mp3", "Zeta", "A.MP3", "c.mod", "alpha"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorted(rows, c.mode), c.want) << "mode " << c.mode;
    EXPECT_STREQ(SortModeLabel(2), "NAME");
    EXPECT_STREQ(SortModeLabel(9), "NULL");
}

TEST_F(SelectorTest, FolderListingShowsPlayableFilesFoldersAndCompanions) {
    ASSERT_TRUE(Tree({{"sub/", ""},
                      {"song.mp3", "x"},
                      {"song.txt", "notes"},
                      {"tune.mod", "m"},
                      {"readme.doc", "?"},
                      {"pack.zip", "z"},
                      {"\xff\xfe bad.mp3", "x"}}));
    FileSelector s;
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    // EXT order: folders, then ".mod", ".mp3" (by name, bytes above 0x7F last), ".zip".
    EXPECT_THAT(Names(s),
                ElementsAre("..", "sub", "tune.mod", "song.mp3", "\xff\xfe bad.mp3", "pack.zip"));
    const auto rows = s.RowsInOrder();
    EXPECT_EQ(rows[3].flags & kEntryHasText, kEntryHasText);
    EXPECT_EQ(rows[4].flags & kEntryHasText, 0u);
    EXPECT_EQ(rows[3].format, kFormatMp3);
    EXPECT_EQ(rows[2].format, kFormatModule);
    EXPECT_EQ(rows[5].kind, kKindArchive);
    EXPECT_EQ(rows[3].Size(), 1u);
    EXPECT_NE(rows[3].Created(), 0u);
    EXPECT_TRUE(rows[1].IsFolder());

    EXPECT_FALSE(s.List(root + "/missing"));
    EXPECT_EQ(s.RowCount(), 6);  // the previous listing stays
    EXPECT_FALSE(s.List(""));
}

TEST_F(SelectorTest, SortModeCyclesAndWraps) {
    FileSelector s;
    struct Case {
        int from, arg, want;
    } cases[] = {{5, -1, 0}, {0, -2, 5}, {1, 8, 2}, {3, -1, 4}, {1, -7, 5}};
    for (const Case& c : cases) {
        s.SetSortMode(c.from);
        s.SetSortMode(c.arg);
        EXPECT_EQ(s.SortMode(), c.want) << c.from << " " << c.arg;
    }
}

TEST_F(SelectorTest, CursorClampsAndScrollsWithMargins) {
    std::vector<kit::TreeItem> files;
    for (int i = 0; i < 99; ++i) files.push_back({"f" + std::to_string(100 + i) + ".mp3", ""});
    ASSERT_TRUE(Tree(files));
    FileSelector s;
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    ASSERT_EQ(s.RowCount(), 100);
    EXPECT_EQ(s.MoveCursor(1000, 40), 99);
    EXPECT_EQ(s.Cursor(), 99);
    EXPECT_EQ(s.TopRow(), 60);
    s.MoveCursor(-50, 40);
    EXPECT_EQ(s.Cursor(), 49);
    EXPECT_EQ(s.TopRow(), 45);  // four rows of margin above
    s.MoveCursor(-1000, 40);
    EXPECT_EQ(s.Cursor(), 0);
    EXPECT_EQ(s.TopRow(), 0);
    EXPECT_TRUE(s.SetCursor(500));
    EXPECT_EQ(s.Cursor(), 99);
}

TEST_F(SelectorTest, SmallListingKeepsTopAtZero) {
    std::vector<kit::TreeItem> files;
    for (int i = 0; i < 9; ++i) files.push_back({"f" + std::to_string(i) + ".mp3", ""});
    ASSERT_TRUE(Tree(files));
    FileSelector s;
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    s.MoveCursor(1000, 40);
    EXPECT_EQ(s.Cursor(), 9);
    EXPECT_EQ(s.TopRow(), 0);
}

TEST_F(SelectorTest, IncrementalSearchSkipsPunctuation) {
    ASSERT_TRUE(Tree({{"a-b c.mp3", ""}, {"ab.mp3", ""}, {"xyz.mp3", ""}}));
    FileSelector s;
    s.SetSortMode(kSortName);
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    // Order: "..", "a-b c.mp3", "ab.mp3", "xyz.mp3".
    EXPECT_EQ(s.Search("ABC", 0), 1);
    EXPECT_EQ(s.SearchText(), "  Search:ABC");
    EXPECT_EQ(s.Search("ABM", 1), 2);  // the next match after the cursor
    EXPECT_EQ(s.Search("QQ", 1), -1);
    EXPECT_EQ(s.Cursor(), 2);
    // A search without a step starts at the first row, not at the cursor.
    EXPECT_EQ(s.Search("A", 0), 1);
    EXPECT_EQ(s.Search(nullptr, 0), 0);
    EXPECT_EQ(s.SearchText(), "");
    EXPECT_EQ(s.FindName("XYZ.MP3"), 3);
    EXPECT_EQ(s.FindName("none"), -1);
}

TEST_F(SelectorTest, FolderMemoryIgnoresTrailingSeparator) {
    std::vector<kit::TreeItem> files{{"sub/", ""}};
    for (int i = 0; i < 20; ++i) files.push_back({"f" + std::to_string(i) + ".mp3", ""});
    ASSERT_TRUE(Tree(files));
    FileSelector s;
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    s.MoveCursor(7, 40);
    s.SetFolder(root + "/sub");
    EXPECT_EQ(s.Cursor(), 0);
    s.SetFolder(root + "/");
    EXPECT_EQ(s.Cursor(), 7);
    EXPECT_EQ(s.Folder(), root);
}

TEST_F(SelectorTest, GoUpAndArchiveRoots) {
    ASSERT_TRUE(Tree({{"a/b/", ""}}));
    FileSelector s;
    s.SetFolder(root + "/a/b");
    ASSERT_TRUE(s.List(root + "/a/b"));
    ASSERT_TRUE(s.GoUp(1));
    EXPECT_EQ(s.Folder(), root + "/a");
    ASSERT_TRUE(s.GoUp(2));
    EXPECT_EQ(s.Folder(), home.path().substr(0, home.path().size() - 1));
    ASSERT_TRUE(s.GoUp(260));
    EXPECT_EQ(s.Folder(), "/");
    s.SetFolder(kHistoryPage);
    ASSERT_TRUE(s.GoUp(1));
    EXPECT_EQ(s.Folder(), kRootPage);
    EXPECT_THAT(Names(s), ::testing::Contains("history"));
}

TEST_F(SelectorTest, RootPageAndDriveSwitching) {
    ASSERT_TRUE(Tree({{"x.mp3", ""}}));
    FileSelector s;
    s.SetFolder(kRootPage);
    ASSERT_TRUE(s.List(kRootPage));
    // EXT order puts the unnamed drive rows before the named pages.
    const auto rows = s.RowsInOrder();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].Folder(), "/");
    EXPECT_EQ(rows[1].Title(), root);
    EXPECT_EQ(rows[1].Name(), "");
    EXPECT_EQ(rows[2].Name(), "bookmark");
    EXPECT_EQ(rows[5].Name(), "playlist");
    // From a virtual page, the next drive is the first one, the previous the last.
    ASSERT_TRUE(s.SwitchDrive(1));
    EXPECT_EQ(s.Folder(), "/");
    s.SetFolder(kRootPage);
    ASSERT_TRUE(s.List(kRootPage));
    ASSERT_TRUE(s.SwitchDrive(-1));
    EXPECT_EQ(s.Folder(), root);
    s.MoveCursor(1, 40);
    ASSERT_TRUE(s.SwitchDrive(1));
    EXPECT_EQ(s.Folder(), "/");
    ASSERT_TRUE(s.SwitchDrive(1));  // back to the remembered place
    EXPECT_EQ(s.Folder(), root);
    EXPECT_EQ(s.Cursor(), 1);
}

// Switching drives stores the place left under the folder left, not under
// the next drive's listing.
TEST_F(SelectorTest, SwitchingDrivesRemembersThePlaceLeft) {
    std::vector<kit::TreeItem> files{{"two/x.mp3", ""}};
    for (int i = 10; i < 22; ++i) files.push_back({"one/f" + std::to_string(i) + ".mp3", ""});
    ASSERT_TRUE(Tree(files));
    SetSelectorDrives({root + "/one", root + "/two"});
    FileSelector s;
    s.SetFolder(root + "/one");
    ASSERT_TRUE(s.List(root + "/one"));
    s.SetCursor(9);
    ASSERT_TRUE(s.SwitchDrive(1));
    EXPECT_EQ(s.Folder(), root + "/two");
    s.SetFolder(root + "/one");  // opened again, not by the drive switch
    ASSERT_TRUE(s.List(root + "/one"));
    EXPECT_EQ(s.Cursor(), 9);
}

TEST_F(SelectorTest, TextViewReadsOnlyTheFirst64K) {
    std::string text = "first line\r\nsecond\n";
    text += std::string(65536 - text.size() - 3, 'x') + "\nlater line\n";
    ASSERT_TRUE(Tree({{"long.txt", text}, {"long.mp3", ""}}));
    FileSelector s;
    s.SetFolder(root);
    ASSERT_TRUE(s.ListTextView(root + "/long.txt"));
    EXPECT_EQ(s.ViewMode(), 1);
    const auto rows = s.RowsInOrder();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Title(), "first line");
    EXPECT_EQ(rows[0].Name(), root + "/long.txt");
    EXPECT_EQ(rows[1].Title(), "second");
    EXPECT_EQ(rows[2].Title().size(), 255u);
    ASSERT_TRUE(s.GoUp(1));  // leaves the text view
    EXPECT_EQ(s.ViewMode(), 0);
    EXPECT_EQ(s.Folder(), root);
}

TEST_F(SelectorTest, PlayListPageAndRemoval) {
    current.items = {{"/m/a.mp3", "Song A"}, {"/m/b.mod", ""}, {"/m/c.zip", ""}};
    ASSERT_TRUE(Tree({{"x.mp3", ""}, {"y.mp3", ""}}));
    FileSelector s;
    s.SetFolder(kPlayListPage);
    ASSERT_TRUE(s.List(kPlayListPage));
    auto rows = s.RowsInOrder();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].flags & kEntryListItem, kEntryListItem);
    EXPECT_EQ(rows[1].Name(), "a.mp3");
    EXPECT_EQ(rows[1].Folder(), "/m/");
    EXPECT_EQ(rows[1].Title(), "Song A");
    EXPECT_EQ(rows[1].kind, kKindListItem);
    EXPECT_EQ(rows[3].kind, kKindArchive);
    EXPECT_EQ(rows[2].level, 1);
    EXPECT_EQ(s.SeenListCount(), 3);
    ASSERT_TRUE(s.RemoveEntry(2));
    EXPECT_EQ(current.Count(), 2);
    EXPECT_EQ(s.RowCount(), 3);

    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    ASSERT_EQ(s.RowCount(), 3);
    ASSERT_TRUE(s.RemoveEntry(1));  // hidden only
    EXPECT_EQ(s.RowCount(), 2);
    ASSERT_TRUE(s.List(root));
    EXPECT_EQ(s.RowCount(), 3);
}

// A sound source replaces the rows from its own thread (a sub-song page)
// while the window searches them: nobody indexes the new rows through the old
// order.
TEST_F(SelectorTest, RowsReplacedFromAnotherThreadAreNeverReadThroughTheOldOrder) {
    ASSERT_TRUE(Tree({{"a.mp3", ""}}));
    FileSelector& s = TheSelector();
    s.SetSortMode(kSortName);
    s.SetFolder(root);
    ASSERT_TRUE(s.List(root));
    std::atomic<bool> done{false};
    std::thread source([&] {
        for (int round = 0; round < 300; ++round) {
            std::vector<SelectorEntry>* rows = nullptr;
            if (!SelectorLockListing(&rows)) continue;
            // Fresh rows, long and short in turn: a stale order reaches past them.
            std::vector<SelectorEntry> fresh;
            const int count = round % 2 ? 3 : 80;
            for (int i = 0; i < count; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "%c%03d.mp3", round % 2 ? 'B' : 'A', i);
                fresh.push_back(Row(name));
            }
            rows->swap(fresh);
            SelectorUnlockListing();
        }
        done = true;
    });
    while (!done) {
        s.Search("A0", 1);
        s.FindName("B001.mp3");
        s.RemoveEntry(-1);
        s.RowsInOrder();
    }
    source.join();
    s.Search(nullptr, 0);
    // The last rows (three short ones, less what was removed) in their order.
    const auto rows = s.RowsInOrder();
    EXPECT_EQ(int(rows.size()), s.ListingCount());
    EXPECT_LE(rows.size(), 3u);
    for (const SelectorEntry& e : rows) EXPECT_EQ(e.name[0], 'B') << e.name;
}

}  // namespace
}  // namespace vorn::testing
