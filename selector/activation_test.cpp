// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "engine/command_ids.h"
#include "selector/handler_registry.h"
#include "selector/selector_sort.h"
#include "selector/selector_test_support.h"
#include "selector/services.h"
#include "tests/kit/fifo.h"
#include "tests/kit/rar_builder.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/zip_builder.h"

namespace vorn::testing {
namespace {

using ::testing::ElementsAre;

class ActivationTest : public SelectorTest {
protected:
    void SetUp() override {
        SelectorTest::SetUp();
        ASSERT_TRUE(Tree({{"a.mp3", "a"},
                          {"a.txt", "line one\nline two\n"},
                          {"b.mod", "b"},
                          {"list.m3u", "x"},
                          {"sub/c.mp3", "c"},
                          {"sub/deeper/d.ogg", "d"},
                          {"sub/skip.doc", "?"}}));
        ASSERT_TRUE(kit::WriteZip(root + "/sub/pack.zip", {{"z1.mp3", "1"}, {"z2.txt", "2"}}));
        s.SetSortMode(kSortName);
        s.SetFolder(root);
        ASSERT_TRUE(s.List(root));
    }
    int Find(const std::string& name) {
        const auto names = Names(s);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return int(i);
        ADD_FAILURE() << name;
        return -1;
    }
    bool At(const std::string& name, int mode) {
        s.SetCursor(Find(name));
        return s.ActivateCursor(mode);
    }
    std::vector<std::string> Paths(const FakePlayList& l) {
        std::vector<std::string> out;
        for (const auto& it : l.items)
            out.push_back(it.path.substr(0, root.size()) == root ? it.path.substr(root.size())
                                                                 : it.path);
        return out;
    }
    FileSelector s;
};

TEST_F(ActivationTest, PlayReplacesTheListAndRecordsHistory) {
    ASSERT_TRUE(At("a.mp3", kActivatePlay));
    EXPECT_THAT(current.calls, ElementsAre("clear", "add " + root + "/a.mp3"));
    ASSERT_EQ(host.Commands().size(), 1u);
    EXPECT_EQ(host.Commands()[0].first, 123);
    EXPECT_EQ(host.Commands()[0].second, -1);
    const auto h = s.History();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Folder(), root);

    // A list file is read into the list.
    ASSERT_TRUE(At("list.m3u", kActivatePlay));
    EXPECT_EQ(current.calls.back(), "open " + root + "/list.m3u");

    // A busy list adds nothing and sends no play command, but history is kept.
    current.busy = true;
    host.Clear();
    ASSERT_TRUE(At("b.mod", kActivatePlay));
    EXPECT_TRUE(host.Commands().empty());
    EXPECT_EQ(s.HistoryCount(), 3);
}

TEST_F(ActivationTest, EnqueueModesAndFavorites) {
    ASSERT_TRUE(At("a.mp3", kActivateEnqueue));
    ASSERT_TRUE(At("b.mod", kActivateEnqueuePlay));
    EXPECT_THAT(Paths(current), ElementsAre("/a.mp3", "/b.mod"));
    EXPECT_EQ(current.calls.back(), "play 1");
    ASSERT_TRUE(At("a.mp3", kActivateFavorite));
    EXPECT_THAT(Paths(favorites), ElementsAre("/a.mp3"));
    EXPECT_EQ(s.HistoryCount(), 2);  // favorites leave the history alone
}

TEST_F(ActivationTest, FoldersEnterOrEnqueueRecursively) {
    ASSERT_TRUE(At("sub", kActivateEnqueue));
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_THAT(Paths(current),
                ElementsAre("/sub/c.mp3", "/sub/deeper/d.ogg", "/sub/pack.zip>z1.mp3"));
    EXPECT_EQ(s.Folder(), root);  // enqueueing stays
    ASSERT_EQ(s.HistoryCount(), 1);
    EXPECT_EQ(s.History()[0].Name(), "sub");

    ASSERT_TRUE(At("sub", kActivatePlay));  // playing a folder only enters it
    EXPECT_EQ(s.Folder(), root + "/sub");
    EXPECT_THAT(Names(s), ElementsAre("..", "c.mp3", "deeper", "pack.zip"));
    ASSERT_TRUE(At("pack.zip", kActivatePlay));
    EXPECT_EQ(s.Folder(), root + "/sub/pack.zip>");
    ASSERT_TRUE(At("..", kActivatePlay));
    EXPECT_EQ(s.Folder(), root + "/sub");
    ASSERT_TRUE(At("..", kActivatePlay));
    EXPECT_EQ(s.Folder(), root);
}

// Return enters a row, BackSpace (or the root page's own command) comes back:
// the cursor is again on the row that was entered, though the entered
// listing is shorter than that row's position.
TEST_F(ActivationTest, ComingBackFindsTheRowThatWasEntered) {
    const std::string deeper = root + "/sub/deeper";
    SetSelectorDrives({"/", root, deeper});
    const struct {
        std::string from;
        std::string row;  // a name, or a drive row's folder
        std::string entered;
        bool reopen;  // back by opening `from` again, not by going up
    } cases[] = {
        {root, "sub", root + "/sub", false},
        {root + "/sub", "deeper", deeper, false},
        {root + "/sub", "pack.zip", root + "/sub/pack.zip>", false},
        {kRootPage, "playlist", kPlayListPage, false},
        {kRootPage, deeper, deeper, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        FileSelector t;
        t.SetSortMode(kSortName);
        t.SetFolder(c.from);
        ASSERT_TRUE(t.List(c.from));
        const auto rows = t.RowsInOrder();
        int at = -1;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Name() == c.row || (!rows[i].name[0] && rows[i].Folder() == c.row))
                at = int(i);
        ASSERT_GE(at, 2);
        t.SetCursor(at);
        ASSERT_TRUE(t.ActivateCursor(kActivatePlay));
        EXPECT_EQ(t.Folder(), TrimTrailingSeparator(c.entered));
        ASSERT_LT(t.RowCount(), at + 1);  // the entered listing would clamp the cursor
        if (c.reopen) {
            t.SetFolder(c.from);
            ASSERT_TRUE(t.List(c.from));
        } else {
            ASSERT_TRUE(t.GoUp(1));
        }
        EXPECT_EQ(TrimTrailingSeparator(t.Folder()), TrimTrailingSeparator(c.from));
        EXPECT_EQ(t.Cursor(), at);
    }
}

// A folder that cannot be listed leaves the old folder, its rows and cursor.
TEST_F(ActivationTest, AFolderThatCannotBeListedKeepsThePlace) {
    const int at = Find("sub");
    std::filesystem::remove_all(root + "/sub");
    s.SetCursor(at);
    EXPECT_FALSE(s.ActivateCursor(kActivatePlay));
    EXPECT_EQ(s.Folder(), root);
    EXPECT_EQ(s.Cursor(), at);
    EXPECT_EQ(Names(s)[size_t(at)], "sub");
}

// Opening a folder that cannot be listed (K on a song whose folder is gone,
// the command menu without its file, a file, a broken or missing archive)
// keeps the folder shown, its rows and its cursor: nothing is stored or
// played under the name that failed.
TEST_F(ActivationTest, OpeningAFolderThatCannotBeListedKeepsThePlace) {
    ASSERT_TRUE(kit::WriteBytes(root + "/sub/broken.zip", "PK not really"));
    FileSelector& t = TheSelector();
    t.SetSortMode(kSortName);
    ASSERT_TRUE(SelectorOpenFolder(root));
    const std::vector<std::string> rows = Names(t);
    const auto b = std::find(rows.begin(), rows.end(), "b.mod");
    ASSERT_NE(b, rows.end());
    const int at = int(b - rows.begin());
    t.SetCursor(at);
    for (const std::string& path :
         {root + "/gone", root + "/a.mp3", home.path() + "dat/COMMAND.MET>",
          root + "/sub/broken.zip>", root + "/gone.zip>"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(SelectorOpenFolder(path));
        EXPECT_EQ(t.Folder(), root);
        EXPECT_EQ(t.Cursor(), at);
        EXPECT_EQ(Names(t), rows);
    }
    // The row under the cursor plays from its own folder.
    const int history = t.HistoryCount();
    ASSERT_TRUE(t.ActivateCursor(kActivatePlay));
    EXPECT_THAT(current.calls, ElementsAre("clear", "add " + root + "/b.mod"));
    t.RemoveHistory(root + "/b.mod");  // the process-wide selector's, for the next test
    EXPECT_EQ(t.HistoryCount(), history);
}

TEST_F(ActivationTest, TextCompanionView) {
    EXPECT_FALSE(At("b.mod", kActivateText));
    ASSERT_TRUE(At("a.mp3", kActivateText));
    EXPECT_EQ(s.ViewMode(), 1);
    EXPECT_EQ(s.RowCount(), 2);
    ASSERT_TRUE(s.ActivateCursor(kActivatePlay));  // any activation leaves the view
    EXPECT_EQ(s.ViewMode(), 0);
    EXPECT_EQ(s.RowCount(), 5);
}

TEST_F(ActivationTest, PlayListRowsAndRootPages) {
    current.items = {{"/x/1.mp3", ""}, {"/x/2.mp3", ""}};
    s.SetFolder(kRootPage);
    ASSERT_TRUE(s.List(kRootPage));
    ASSERT_TRUE(At("playlist", kActivatePlay));
    EXPECT_EQ(s.Folder(), kPlayListPage);
    s.SetCursor(2);
    ASSERT_TRUE(s.ActivateCursor(kActivatePlay));
    EXPECT_EQ(current.calls.back(), "play 1");
    ASSERT_TRUE(s.ActivateCursor(kActivateEnqueue));  // mode 1 removes it
    EXPECT_EQ(current.Count(), 1);
    EXPECT_EQ(s.RowCount(), 2);
}

int s_handlerCalls = 0;
int TestHandler(std::vector<SelectorEntry>& listing, SelectorEntry& entry, std::string& path) {
    ++s_handlerCalls;
    std::vector<SelectorEntry>* rows = nullptr;
    if (SelectorLockListing(&rows)) {
        EXPECT_EQ(rows, &listing);
        SelectorUnlockListing();
    }
    path = "game:" + std::to_string(entry.param1);
    return 0x4 | 0x1;
}

TEST_F(ActivationTest, HandlerRowsUseTheRegistryByIndex) {
    s_handlerCalls = 0;
    const int32_t kind = RegisterSelectorHandler(TestHandler);
    ASSERT_GE(kind, kHandlerKindBase);
    EXPECT_EQ(RegisterSelectorHandler(TestHandler), kind);
    SelectorEntry row = MakeEntry();
    row.SetName("title 7");
    row.kind = kind;
    row.param1 = 7;
    FileSelector& g = TheSelector();
    g.SetFolder(root);
    ASSERT_TRUE(g.Activate(row, kActivatePlay));
    EXPECT_EQ(s_handlerCalls, 1);
    EXPECT_EQ(g.Folder(), "game:7");
    EXPECT_EQ(current.calls.back(), "title title 7");
    row.kind = kind + 100;  // no such handler
    EXPECT_FALSE(g.Activate(row, kActivatePlay));
    EXPECT_EQ(g.HistoryCount(), 0) << "handler rows are never recorded";
}

// A source's page: activating a title builds a sub-page whose ".." row
// rebuilds the parent page through the same handler.
int PageHandler(std::vector<SelectorEntry>&, SelectorEntry& entry, std::string& path) {
    std::vector<SelectorEntry>* rows = nullptr;
    if (!SelectorLockListing(&rows)) return 0;
    const int32_t kind = RegisterSelectorHandler(PageHandler);
    const int level = entry.param2 == 1 ? 0 : 1;  // ".." of a sub-page goes back to level 0
    rows->clear();
    SelectorEntry up = MakeParentRow();
    up.kind = kind;
    up.param2 = 1;
    if (level == 1) rows->push_back(up);
    for (int i = 0; i < 3; ++i) {
        SelectorEntry t = MakeEntry();
        t.SetName((level ? "song " : "game ") + std::to_string(i));
        t.kind = kind;
        rows->push_back(t);
    }
    SelectorUnlockListing();
    path = level ? "games>sub" : "games";
    return 0x1;
}

TEST_F(ActivationTest, HandlerPagesGoUpThroughTheirParentRow) {
    SelectorEntry row = MakeEntry();
    row.SetName("game 0");
    row.kind = RegisterSelectorHandler(PageHandler);
    FileSelector& g = TheSelector();
    g.SetSortMode(kSortNull);
    g.SetFolder(root);
    ASSERT_TRUE(g.Activate(row, kActivatePlay));
    EXPECT_EQ(g.Folder(), "games>sub");
    EXPECT_THAT(Names(g), ElementsAre("..", "song 0", "song 1", "song 2"));
    ASSERT_TRUE(g.GoUp(1));
    EXPECT_EQ(g.Folder(), "games");
    EXPECT_THAT(Names(g), ElementsAre("game 0", "game 1", "game 2"));
    EXPECT_EQ(g.HistoryCount(), 0);  // handler rows are never recorded
}

TEST_F(ActivationTest, AddPathHandlesFilesFoldersZipsAndUrls) {
    EXPECT_EQ(SelectorAddPath(root + "/a.mp3"), 0);
    // Folders and archives are the add worker's.
    EXPECT_EQ(SelectorAddPath(root + "/sub"), kAddPathQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_EQ(current.Count(), 4);
    EXPECT_EQ(SelectorAddPath(root + "/sub/pack.zip"), kAddPathQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_EQ(SelectorAddPath(root + "/sub/skip.doc"), -1);
    EXPECT_EQ(SelectorAddPath("http://radio.example/live"), 5);  // Add's answer: the new index
    EXPECT_EQ(SelectorAddPath(root + "/list.m3u"), 6);
    EXPECT_EQ(SelectorAddPath(""), -1);
    EXPECT_THAT(Paths(current),
                ElementsAre("/a.mp3", "/sub/c.mp3", "/sub/deeper/d.ogg", "/sub/pack.zip>z1.mp3",
                            "/sub/pack.zip>z1.mp3", "http://radio.example/live", "/list.m3u#1"));
    const auto h = TheSelector().History();
    ASSERT_GE(h.size(), 3u);
    EXPECT_EQ(h.back().Name(), "a.mp3");
    EXPECT_EQ(h.back().Folder(), root + "/");
    // A file that fails to open is forgotten again.
    EXPECT_LT(SelectorForgetHistory(root + "/a.mp3"), int(h.size()));
}

// A RAR archive named on the command line, dropped or opened queues its
// songs by member, as a zip does, never itself as an entry that cannot play.
TEST_F(ActivationTest, AddPathQueuesTheSongsOfARarArchive) {
    ASSERT_TRUE(kit::WriteStoredRar(root + "/set.rar",
                                    {{"d/one.mp3", "111"}, {"notes.doc", "n"}, {"two.mod", "2"}}));
    ASSERT_TRUE(kit::WriteStoredRar(root + "/docs.rar", {{"notes.doc", "n"}}));
    EXPECT_EQ(SelectorAddPath(root + "/a.mp3"), 0);
    EXPECT_EQ(SelectorAddPath(root + "/set.rar"), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/docs.rar"), kAddPathQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_THAT(host.CannotPlayPaths(), ElementsAre(root + "/docs.rar"));
    EXPECT_THAT(Paths(current), ElementsAre("/a.mp3", "/set.rar>d/one.mp3", "/set.rar>two.mod"));
}

TEST_F(ActivationTest, RecursiveAddStopsOnLinkLoops) {
    ASSERT_TRUE(Tree({{"loop/x.mp3", "x"},
                      {"loop/again", "", ".."},
                      {"loop/self", "", "."},
                      {"loop/gone", "", "/nowhere"}}));
    std::string deep = "deep";
    for (int i = 0; i < 40; ++i) deep += "/d";
    ASSERT_TRUE(Tree({{deep + "/bottom.mp3", "b"}}));
    EXPECT_GT(AddFolderToPlayList(current, root + "/loop"), 0);
    // The loop leads back to the music folder once, never into itself again.
    int x = 0;
    for (const auto& it : current.items) x += it.path.find("x.mp3") != std::string::npos;
    EXPECT_EQ(x, 1);
    current.Clear();
    AddFolderToPlayList(current, root + "/deep");
    EXPECT_TRUE(current.items.empty());  // below the depth limit
}

// A play list whose additions wait (2 s at most) until the test opens it.
class GatedList final : public kit::EmptyPlayList {
public:
    int Count() const override {
        std::lock_guard<std::mutex> g(m_lock);
        return int(m_paths.size());
    }
    int Add(const std::string& path, const char*, int) override {
        m_entered.fetch_add(1);
        std::unique_lock<std::mutex> g(m_lock);
        m_gate.wait_for(g, std::chrono::seconds(2), [this] { return m_open; });
        m_paths.push_back(path);
        return int(m_paths.size()) - 1;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_open = true;
        }
        m_gate.notify_all();
    }
    std::vector<std::string> Paths() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_paths;
    }
    // The adds begun so far.
    int Entered() const { return m_entered.load(); }

private:
    std::atomic<int> m_entered{0};
    mutable std::mutex m_lock;
    std::condition_variable m_gate;
    bool m_open = false;
    std::vector<std::string> m_paths;
};

// Ctrl+Enter on a drive of the root page queues the whole drive: a worker
// walks it (the activation answers while the list still holds the first
// song back), and a walk looks at no more entries than its bound.
TEST_F(ActivationTest, EnqueueingADriveWalksItOnAWorker) {
    FakePlayList expected;
    AddFolderToPlayList(expected, root);
    ASSERT_GE(expected.Count(), 4);
    GatedList gated;
    GetSelectorLinks().lists[kListCurrent] = &gated;
    SetSelectorDrives({root});
    s.SetFolder(kRootPage);
    ASSERT_TRUE(s.List(kRootPage));
    const auto rows = s.RowsInOrder();
    int drive = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].name[0] && rows[i].Folder() == root) drive = int(i);
    ASSERT_GE(drive, 0);
    s.SetCursor(drive);
    ASSERT_TRUE(s.ActivateCursor(kActivateEnqueue));
    EXPECT_TRUE(gated.Paths().empty());
    gated.Open();
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    std::vector<std::string> want;
    for (const auto& it : expected.items) want.push_back(it.path);
    EXPECT_EQ(gated.Paths(), want);
    EXPECT_EQ(s.Folder(), kRootPage);

    FakePlayList few;
    host.Clear();
    AddFolderToPlayList(few, root, nullptr, 3);  // "a.mp3", "a.txt", "b.mod"
    EXPECT_THAT(Paths(few), ElementsAre("/a.mp3", "/b.mod"));
    EXPECT_THAT(host.TakeLines(), ElementsAre("add: " + root + ": stopped after 3 entries\n"));
    // The tree holds 10 entries: a walk that ends on its bound left nothing
    // out and says nothing; a bound of 9 leaves "sub/skip.doc" unseen.
    for (const auto& [bound, cut] : {std::pair{10, false}, std::pair{9, true}}) {
        FakePlayList walked;
        AddFolderToPlayList(walked, root, nullptr, bound);
        EXPECT_EQ(Paths(walked), Paths(expected)) << bound;
        const std::vector<std::string> said =
            cut ? std::vector<std::string>{"add: " + root + ": stopped after 9 entries\n"}
                : std::vector<std::string>{};
        EXPECT_EQ(host.TakeLines(), said) << bound;
    }
}

TEST_F(ActivationTest, MenuAndHistoryLines) {
    std::string text;
    int index = -1;
    s.SetCursor(0);
    // Fewer than two list items: the selector's rows (the global selector).
    FileSelector& g = TheSelector();
    g.SetSortMode(kSortExt);
    g.SetFolder(root);
    ASSERT_TRUE(g.List(root));
    // EXT order: "..", "sub", "list.m3u", "b.mod", "a.mp3"; line 0 of 4 shows row 2.
    EXPECT_EQ(SelectorMenuLine(&index, 0, 4, &text), 1);
    EXPECT_EQ(text, "list.m3u");
    EXPECT_EQ(index, 2);
    current.items = {{"/x/1.mp3", "One"}, {"/x/2.mp3", ""}, {"/x/3.mp3", ""}};
    current.current = 0;
    // base = max(lines / 2, ...) = 1: line 0 shows item 1.
    EXPECT_EQ(SelectorMenuLine(&index, 0, 2, &text), 33);
    EXPECT_EQ(text, "2.mp3");
    EXPECT_EQ(SelectorMenuLine(&index, 5, 2, &text), 0);
    EXPECT_EQ(text, "--- no entry---");
    EXPECT_EQ(SelectorHistoryLine(&index, 300, 4, &text), 0);
    EXPECT_EQ(SelectorAddPath(root + "/b.mod"), 3);
    EXPECT_EQ(SelectorHistoryLine(&index, 0, 4, &text), 1);
    EXPECT_EQ(text, "b.mod");
}

// What is handed over while the add worker walks waits behind it: folders,
// archives, files and URLs given beside them and a folder and a file queued
// with Ctrl+Enter arrive in the order given, and every call answers at once.
TEST_F(ActivationTest, HandedOverPathsArriveInTheOrderGiven) {
    ASSERT_TRUE(Tree({{"none/notes.doc", "n"}}));
    GatedList gated;
    GetSelectorLinks().lists[kListCurrent] = &gated;
    FileSelector& g = TheSelector();
    g.SetSortMode(kSortName);
    g.SetFolder(root);
    ASSERT_TRUE(g.List(root));
    const std::vector<std::string> names = Names(g);
    const auto sub = std::find(names.begin(), names.end(), "sub");
    ASSERT_NE(sub, names.end());

    EXPECT_EQ(SelectorAddPath(root + "/sub/deeper"), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/a.mp3"), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/none"), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/sub/pack.zip"), kAddPathQueued);
    g.SetCursor(int(sub - names.begin()));
    ASSERT_TRUE(g.ActivateCursor(kActivateEnqueue));
    g.SetCursor(int(std::find(names.begin(), names.end(), "b.mod") - names.begin()));
    ASSERT_TRUE(g.ActivateCursor(kActivateEnqueue));
    EXPECT_EQ(SelectorAddPath("http://radio.example/live"), kAddPathQueued);
    EXPECT_TRUE(gated.Paths().empty());
    gated.Open();
    ASSERT_TRUE(g.WaitJobsIdle(30000));
    EXPECT_FALSE(g.AddsPending());
    std::vector<std::string> arrived;
    for (const std::string& p : gated.Paths())
        arrived.push_back(p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p);
    EXPECT_THAT(arrived, ElementsAre("/sub/deeper/d.ogg", "/a.mp3", "/sub/pack.zip>z1.mp3",
                                     "/sub/c.mp3", "/sub/deeper/d.ogg", "/sub/pack.zip>z1.mp3",
                                     "/b.mod", "http://radio.example/live"));
    // Only the hand-over that brought nothing is reported.
    EXPECT_THAT(host.CannotPlayPaths(), ElementsAre(root + "/none"));
}

// A queued hand-over that asks for play plays its first entry once it is in
// the list, once for all the paths sharing the request; an entry that starts
// an empty list plays by itself.
TEST_F(ActivationTest, AQueuedHandOverPlaysItsFirstEntryOnce) {
    ASSERT_TRUE(Tree({{"none/notes.doc", "n"}}));
    current.items = {{"/old.mp3", ""}};
    const PlayRequest play = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(SelectorAddPath(root + "/none", play), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/sub", play), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/sub/pack.zip", play), kAddPathQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_EQ(current.Count(), 5);
    EXPECT_EQ(host.Commands(), (std::vector<std::pair<int, intptr_t>>{{cmd::kPlayIndex, 1}}));
    EXPECT_FALSE(play->load());

    current.Clear();
    host.Clear();
    const PlayRequest again = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(SelectorAddPath(root + "/sub", again), kAddPathQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_EQ(current.Count(), 3);
    EXPECT_TRUE(host.Commands().empty());
    EXPECT_FALSE(again->load());
}

// A list busy for a moment (its worker loading a song) loses no entry of a
// walk: the worker's add waits for it.
TEST_F(ActivationTest, AWalkWaitsForABusyList) {
    current.busyAdds = 3;
    EXPECT_EQ(SelectorAddPath(root + "/sub"), kAddPathQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_THAT(Paths(current),
                ElementsAre("/sub/c.mp3", "/sub/deeper/d.ogg", "/sub/pack.zip>z1.mp3"));
    EXPECT_TRUE(host.CannotPlayPaths().empty());
}

// A quit while the worker walks: the walk ends within StopJobs' bound, what
// waited behind it never arrives and nothing is reported; the worker takes
// new work afterwards.
TEST_F(ActivationTest, StopJobsEndsAWalkAndDropsWhatWaits) {
    GatedList gated;  // shut: each add waits its 2 s
    GetSelectorLinks().lists[kListCurrent] = &gated;
    FileSelector& g = TheSelector();
    EXPECT_EQ(SelectorAddPath(root), kAddPathQueued);
    EXPECT_EQ(SelectorAddPath(root + "/sub/pack.zip"), kAddPathQueued);
    ASSERT_TRUE(kit::WaitUntil([&] { return gated.Entered() > 0; }));  // the walk has begun
    g.StopJobs();
    EXPECT_TRUE(g.WaitJobsIdle(0));
    EXPECT_FALSE(g.AddsPending());
    EXPECT_EQ(gated.Entered(), 1);
    EXPECT_EQ(gated.Paths().size(), 1u);
    EXPECT_TRUE(host.CannotPlayPaths().empty());

    gated.Open();
    const size_t before = gated.Paths().size();
    EXPECT_EQ(SelectorAddPath(root + "/sub/pack.zip"), kAddPathQueued);
    ASSERT_TRUE(g.WaitJobsIdle(30000));
    EXPECT_EQ(gated.Paths().size(), before + 1);
    EXPECT_EQ(gated.Paths().back(), root + "/sub/pack.zip>z1.mp3");
}

}  // namespace
}  // namespace vorn::testing

namespace vorn::testing {
namespace {

// Disc sources through a fake lister: "*.cue" files of the test tree.
bool FakeDiscLister(const std::string& source, std::vector<SelectorDiscTrack>* tracks) {
    if (source.size() < 4 || source.compare(source.size() - 4, 4, ".cue") != 0 ||
        !FileExists(source))
        return false;
    *tracks = {{source + "/Track01.cda", "01 - One", 1000},
               {source + "/Track03.cda", "03 - Three", 2000}};
    return true;
}

class DiscTest : public ActivationTest {
protected:
    void SetUp() override {
        ActivationTest::SetUp();
        GetSelectorLinks().listDisc = FakeDiscLister;
        GetSelectorLinks().discDrives = [] { return std::vector<std::string>{"/dev/fake-cd"}; };
        ASSERT_TRUE(Tree({{"disc.cue", "FILE"}}));
        ASSERT_TRUE(s.List(root));
    }
};

TEST_F(DiscTest, ImagesListAsFoldersOfTheirTracks) {
    ASSERT_TRUE(At("disc.cue", kActivatePlay));
    EXPECT_EQ(s.Folder(), root + "/disc.cue");
    EXPECT_THAT(Names(s), ElementsAre("..", "Track01.cda", "Track03.cda"));
    EXPECT_EQ(s.RowsInOrder()[2].Title(), "03 - Three");
    ASSERT_TRUE(At("Track03.cda", kActivatePlay));
    EXPECT_THAT(current.calls, ElementsAre("clear", "add " + root + "/disc.cue/Track03.cda"));
    ASSERT_TRUE(s.GoUp(1));
    EXPECT_EQ(s.Folder(), root);
}

TEST_F(DiscTest, AddingADiscQueuesEveryTrack) {
    EXPECT_EQ(SelectorAddPath(root + "/disc.cue"), 0);
    EXPECT_THAT(Paths(current), ElementsAre("/disc.cue/Track01.cda", "/disc.cue/Track03.cda"));
    s.SetCursor(Find("disc.cue"));
    ASSERT_TRUE(s.ActivateCursor(kActivateEnqueue));
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_EQ(current.Count(), 4);
}

TEST_F(DiscTest, DrivesShowOnTheRootPage) {
    ASSERT_TRUE(s.List("@:\\"));
    bool found = false;
    for (const SelectorEntry& e : s.RowsInOrder()) found = found || e.Folder() == "/dev/fake-cd";
    EXPECT_TRUE(found);
}

// With no stored folder the selector opens the user's music folder: the
// variable, else the user-dirs file's line, else the home folder.
TEST_F(SelectorTest, StartFolderIsTheUsersMusicFolder) {
    struct Env {
        const char* name;
        std::string old;
        bool had;
    } env[] = {{"HOME", {}, false}, {"XDG_MUSIC_DIR", {}, false}, {"XDG_CONFIG_HOME", {}, false}};
    for (Env& e : env)
        if (const char* v = std::getenv(e.name)) e.old = v, e.had = true;
    const std::string user = home.path() + "user";
    MakeFolders(user + "/Musik");
    MakeFolders(user + "/Songs");
    MakeFolders(home.path() + "config");
    ASSERT_TRUE(kit::WriteBytes(home.path() + "config/user-dirs.dirs",
                                "# written by xdg-user-dirs-update\n"
                                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
    const struct {
        const char* music;   // XDG_MUSIC_DIR, null: unset
        const char* config;  // XDG_CONFIG_HOME under the test folder, null: unset
        std::string want;
    } cases[] = {
        {"Songs", "config", user + "/Songs"},    // the variable first
        {"missing", "config", user + "/Musik"},  // a missing folder is passed over
        {nullptr, "config", user + "/Musik"},
        {nullptr, nullptr, user},  // no user-dirs file: home
        {nullptr, "fifo", user},   // a FIFO in its place is not waited for
    };
    MakeFolders(home.path() + "fifo");
    const std::string fifo = home.path() + "fifo/user-dirs.dirs";
    ASSERT_TRUE(kit::MakeFifo(fifo));
    setenv("HOME", user.c_str(), 1);
    for (const auto& c : cases) {
        if (c.music)
            setenv("XDG_MUSIC_DIR", (user + "/" + c.music).c_str(), 1);
        else
            unsetenv("XDG_MUSIC_DIR");
        if (c.config)
            setenv("XDG_CONFIG_HOME", (home.path() + c.config).c_str(), 1);
        else
            setenv("XDG_CONFIG_HOME", (home.path() + "none").c_str(), 1);
        std::string got;
        EXPECT_TRUE(kit::ReturnsWithoutAWriter(fifo, [&] { got = SelectorStartFolder(); }));
        EXPECT_EQ(got, c.want) << (c.music ? c.music : "-");
    }
    for (const Env& e : env)
        if (e.had)
            setenv(e.name, e.old.c_str(), 1);
        else
            unsetenv(e.name);
}

}  // namespace
}  // namespace vorn::testing
