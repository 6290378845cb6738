// SPDX-License-Identifier: MIT
#include "selector/catalogs.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "engine/io/http_client.h"
#include "engine/io/key_value_file.h"
#include "selector/archive_listing.h"
#include "selector/selector_sort.h"
#include "selector/selector_test_support.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/rar_builder.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/zip_builder.h"

namespace vorn::testing {
namespace {

using ::testing::ElementsAre;

void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// "catalog.idx" with a 3-byte header and the given (folder, offset) records.
std::string BuildIndex(const std::vector<std::pair<std::string, uint32_t>>& folders) {
    std::string s = "\x03hdr";
    for (const auto& [path, offset] : folders) {
        PutU32(s, 0xDEADBEEF);
        PutU32(s, offset);
        s.push_back(char(path.size() + 1));
        s += path;
        s.push_back('\0');
    }
    return s;
}

// One "catalog.dat" block: header byte 1 + 'h', then the entries and a 0.
std::string BuildBlock(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body = "\x01h";
    for (const auto& [name, title] : entries) {
        body.push_back(char(name.size()));
        body += name;
        body.push_back(char(title.size()));
        body += title;
    }
    body.push_back('\0');
    std::string s;
    PutU32(s, uint32_t(body.size()));
    return s + body;
}

TEST(Catalogs, IndexLookupIgnoresCaseAndChecksBounds) {
    const std::string idx = BuildIndex({{"\\", 4}, {"\\Games\\X68\\", 200}, {"\\zero\\", 0}});
    uint32_t off = 0;
    ASSERT_TRUE(FindCatalogFolder(idx, "\\games\\x68\\", &off));
    EXPECT_EQ(off, 200u);
    ASSERT_TRUE(FindCatalogFolder(idx, "\\", &off));
    EXPECT_EQ(off, 4u);
    EXPECT_FALSE(FindCatalogFolder(idx, "\\zero\\", &off));
    EXPECT_FALSE(FindCatalogFolder(idx, "\\none\\", &off));
    // A record whose length runs past the end is not read.
    std::string cut = idx.substr(0, idx.size() - 3);
    EXPECT_FALSE(FindCatalogFolder(cut, "\\zero\\", &off));
    EXPECT_FALSE(FindCatalogFolder("", "\\", &off));
    EXPECT_FALSE(FindCatalogFolder("\xff", "\\", &off));
}

TEST(Catalogs, BlockEntriesAndDamagedBlocks) {
    const std::string block = BuildBlock({{"SUB\\", "A folder"}, {"song.mdx", "\x83\x65\x83\x58"}});
    const std::string data = "pad!" + block;
    std::vector<CatalogItem> items;
    ASSERT_TRUE(ParseCatalogBlock(data, 4, &items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "SUB\\");
    EXPECT_EQ(items[1].title, "\x83\x65\x83\x58");
    EXPECT_FALSE(ParseCatalogBlock(data, 3 + data.size(), &items));
    EXPECT_FALSE(ParseCatalogBlock(data, data.size() - 2, &items));
    std::string lying = data;
    lying[4] = '\x7f';  // block length beyond the data
    EXPECT_FALSE(ParseCatalogBlock(lying, 4, &items));
    std::string shortEntry = data.substr(0, data.size() - 3);
    PutU32(shortEntry, 0);
    shortEntry.replace(4, 4, std::string("\x0e\x00\x00\x00", 4));
    EXPECT_FALSE(ParseCatalogBlock(shortEntry, 4, &items));
}

TEST(Catalogs, WebDirectoryScrape) {
    WebDirectoryKeys k{"http://radio/", "<a href=\"", "\">", "<i>", "</i>", "</li>"};
    const std::string page =
        "<li><a href=\"one.pls\"><i>x</i>Station One</li>"
        "<li><a href=\"two.pls\"><i>y</i>Station Two</li>"
        "<li><a href=\"broken.pls\"><i>no end";
    const auto links = ScrapeWebDirectory(page, k);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].name, "http://radio/one.pls");
    EXPECT_EQ(links[1].title, "Station Two");
    EXPECT_TRUE(ScrapeWebDirectory("nothing here", k).empty());
    k.plsBegin.clear();
    EXPECT_TRUE(ScrapeWebDirectory(page, k).empty());
}

TEST(Catalogs, CommandMenuCarriesNumbersAndStopsAtMinusOne) {
    kit::TempHome home;
    const std::string path = home.write("menu.met",
                                        "NAME_0=Zero\nPARAM_0=1 2 3\n"
                                        "NAME_1=One\nPARAM_1=123\n"
                                        "NAME_2=Two\nPARAM_2=0x111 0x20 010\n"
                                        "NAME_3=Stop\nPARAM_3=-1 5 5\n"
                                        "NAME_4=After\nPARAM_4=1\n"
                                        "NAME_9=NoParam\n");
    KeyValueFile kv;
    ASSERT_TRUE(kv.Load(path));
    const auto rows = ParseCommandMenu(kv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].message, 123);
    EXPECT_EQ(rows[1].wparam, 2);
    EXPECT_EQ(rows[1].lparam, 3);
    EXPECT_EQ(rows[2].message, 0x111);
    EXPECT_EQ(rows[2].wparam, 0x20);
    EXPECT_EQ(rows[2].lparam, 8);
}

TEST(Catalogs, CacheFolderStaysInsideTheProgramFolder) {
    std::string out;
    EXPECT_TRUE(NormaliseCatalogCache("dat\\mdx", &out));
    EXPECT_EQ(out, "dat/mdx/");
    EXPECT_TRUE(NormaliseCatalogCache("cache/x/", &out));
    for (const char* bad : {"", "/etc/", "\\x", "..\\up", "a/../../b", "c:\\x", "a/.."}) {
        EXPECT_FALSE(NormaliseCatalogCache(bad, &out)) << bad;
    }
}

TEST_F(SelectorTest, CommandMenuListsOnlyAllowedCommands) {
    ASSERT_TRUE(Put("dat/COMMAND.MET",
                    "TYPE=COMMAND\n"
                    "NAME_0=Next song\nPARAM_0=0x111 111 0\n"
                    "NAME_1=Close\nPARAM_1=0x111 150 0\n"
                    "NAME_2=Raw message\nPARAM_2=0x10 0 0\n"
                    "NAME_3=Mute\nPARAM_3=273 128\n"));
    FileSelector s;
    const std::string folder = home.path() + "dat/COMMAND.MET>";
    s.SetFolder(folder);
    ASSERT_TRUE(s.List(folder));
    const auto rows = s.RowsInOrder();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Title(), "Next song");
    EXPECT_EQ(rows[1].kind, kKindCommand);
    EXPECT_EQ(rows[1].param2, 128);
    s.SetCursor(1);
    ASSERT_TRUE(s.ActivateCursor(kActivatePlay));
    ASSERT_EQ(host.Commands().size(), 1u);
    EXPECT_EQ(host.Commands()[0].first, 128);
    EXPECT_EQ(s.HistoryCount(), 0);

    ASSERT_TRUE(Put("other.met", "TYPE=SOMETHING\n"));
    EXPECT_FALSE(s.List(home.path() + "other.met>"));
    EXPECT_EQ(s.RowCount(), 2);
}

TEST_F(SelectorTest, MdxCatalogFromLocalCopies) {
    const std::string block =
        BuildBlock({{"SUB\\", "Folder"}, {"a.mdx", "Song A"}, {"skip.xyz", "?"}});
    ASSERT_TRUE(Put("mdxcache/catalog.dat", "pad!" + block));
    ASSERT_TRUE(Put("mdxcache/catalog.idx", BuildIndex({{"\\", 999}, {"\\games\\", 4}})));
    // The host refuses at once, so the local copy is kept.
    ASSERT_TRUE(
        Put("online.met", "TYPE=MDXONLINE\nCACHE=mdxcache\\\nHOST=127.0.0.1:1\nCFG=/cfg.txt\n"));
    FileSelector s;
    ASSERT_TRUE(s.List(home.path() + "online.met>games/"));
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_THAT(Names(s), ElementsAre("..", "SUB", "a.mdx"));
    EXPECT_EQ(s.RowsInOrder()[2].Title(), "Song A");
    // A folder the index lacks is found missing by the worker: the rows stay.
    ASSERT_TRUE(s.List(home.path() + "online.met>none"));
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_FALSE(s.Loading());
    EXPECT_THAT(Names(s), ElementsAre("..", "SUB", "a.mdx"));

    ASSERT_TRUE(Put("evil.met", "TYPE=MDXONLINE\nCACHE=../../etc/\nHOST=x\nCFG=/c\n"));
    EXPECT_FALSE(s.List(home.path() + "evil.met>"));
}

// A server whose "CatalogDataSize" no longer matches the local copy makes the
// next run fetch both files again, from the server, not from any earlier
// download; the size line may come in any piece of the server's writes.
TEST_F(SelectorTest, MdxCatalogRefreshesWhenTheServersSizeChanges) {
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    const std::string idx = BuildIndex({{"\\", 4}});
    const std::string oldData = "pad!" + BuildBlock({{"old.mdx", "Old"}});
    const std::string newData = "pad!" + BuildBlock({{"new.mdx", "New"}, {"two.mdx", "Two"}});
    ASSERT_NE(oldData.size(), newData.size());
    ASSERT_TRUE(Put("online.met", "TYPE=MDXONLINE\nCACHE=mdxcache\\\nHOST=127.0.0.1:" +
                                      std::to_string(server.port()) +
                                      "\nCFG=/cfg.txt\nBasePath=/base/\n"));
    const std::string catalog = home.path() + "online.met>";
    server.Serve("/base/catalog.idx", kit::HttpScript::Ok(idx));
    server.Serve("/base/catalog.dat", kit::HttpScript::Ok(oldData));
    {
        FileSelector first;
        ASSERT_TRUE(first.List(catalog));
        ASSERT_TRUE(first.WaitJobsIdle(30000));
        EXPECT_THAT(Names(first), ElementsAre("..", "old.mdx"));
    }
    server.Serve("/base/catalog.dat", kit::HttpScript::Ok(newData));
    server.Serve("/cfg.txt", kit::HttpScript()
                                 .Send("HTTP/1.0 200 OK\r\n\r\nVersion=2\r\nCatalogData")
                                 .Stall(50)
                                 .Send("Size=" + std::to_string(newData.size())));
    FileSelector next;  // the next run of the program
    ASSERT_TRUE(next.List(catalog));
    ASSERT_TRUE(next.WaitJobsIdle(30000));
    EXPECT_THAT(Names(next), ElementsAre("..", "new.mdx", "two.mdx"));
    EXPECT_EQ(ReadWholeFile(home.path() + "mdxcache/catalog.dat", 1 << 20), newData);
}

std::string OkResponse(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An online catalog is fetched by a worker: activating its row answers at
// once, while the fetch still waits on the server; the old rows stay, marked
// as loading and not to be activated, until the catalog's rows arrive. What
// comes for a catalog the user has left (rows or a failure) is dropped; a
// failure for the folder the user is in brings back the folder left.
TEST_F(SelectorTest, OnlineCatalogsAreFetchedByAWorker) {
    const HttpTimeouts saved = GetHttpTimeouts();
    HttpTimeouts t = saved;
    t.connectMs = t.headerMs = t.readMs = t.wholeBodyMs = 20000;
    SetHttpTimeouts(t);
    ASSERT_TRUE(Tree({{"a.mp3", ""}, {"b.mp3", ""}, {"sub/c.mp3", ""}}));
    auto catalog = [&](const std::string& name, int port) {
        return kit::WriteBytes(root + "/" + name + ".met",
                               "TYPE=MDXONLINE\nCACHE=" + name + "\\\nHOST=127.0.0.1:" +
                                   std::to_string(port) + "\nCFG=/cfg.txt\nBasePath=/base/\n");
    };
    const std::string idx = BuildIndex({{"\\", 4}});
    const std::string data = "pad!" + BuildBlock({{"x.mdx", "X"}, {"y.mdx", "Y"}});
    kit::HttpTestServer slow, served;
    ASSERT_TRUE(slow.ok() && served.ok());
    slow.Serve("/base/catalog.idx", kit::HttpScript().Stall(1500).Send(OkResponse(idx)));
    slow.Serve("/base/catalog.dat", kit::HttpScript::Ok(data));
    served.Serve("/base/catalog.idx", kit::HttpScript::Ok(idx));
    served.Serve("/base/catalog.dat", kit::HttpScript::Ok(data));
    ASSERT_TRUE(catalog("slow", slow.port()) && catalog("served", served.port()) &&
                catalog("refused", 1));
    FileSelector s;
    s.SetSortMode(kSortName);
    auto at = [&](const std::string& name) {
        const auto names = Names(s);
        const auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << name;
        s.SetCursor(int(it - names.begin()));
    };
    std::vector<std::string> rootRows;
    {
        kit::HttpTestServer silent;  // accepts and never answers
        ASSERT_TRUE(silent.ok());
        silent.Serve("*", kit::HttpScript().HoldOpen());
        ASSERT_TRUE(catalog("silent", silent.port()));
        ASSERT_TRUE(s.Enter(root));
        rootRows = Names(s);
        at("silent.met");
        ASSERT_TRUE(s.ActivateCursor(kActivatePlay));
        EXPECT_EQ(silent.ClientCloses(), 0);  // the fetch is still waiting
        EXPECT_TRUE(s.Loading());
        EXPECT_EQ(s.Folder(), root + "/silent.met>");
        EXPECT_EQ(Names(s), rootRows);
        at("a.mp3");
        EXPECT_FALSE(s.ActivateCursor(kActivatePlay));  // a row of another folder
        EXPECT_TRUE(current.calls.empty());
        ASSERT_TRUE(s.Enter(root + "/sub"));
        EXPECT_FALSE(s.Loading());
    }  // the server stops: the fetch fails, for a catalog the user has left
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_EQ(s.Folder(), root + "/sub");
    EXPECT_THAT(Names(s), ElementsAre("..", "c.mp3"));

    // The fetch for a page the user went back up from ends there: no rows
    // come, the data file is never asked for.
    ASSERT_TRUE(s.Enter(root));
    at("slow.met");
    ASSERT_TRUE(s.ActivateCursor(kActivatePlay));
    ASSERT_TRUE(s.GoUp(1));
    EXPECT_EQ(s.Folder(), root);
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_LT(slow.RequestCount(), 2u);
    EXPECT_EQ(s.Folder(), root);
    EXPECT_EQ(Names(s), rootRows);

    // A served catalog's rows arrive under its name.
    at("served.met");
    ASSERT_TRUE(s.ActivateCursor(kActivatePlay));
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_FALSE(s.Loading());
    EXPECT_EQ(s.Folder(), root + "/served.met>");
    EXPECT_THAT(Names(s), ElementsAre("..", "x.mdx", "y.mdx"));

    // A catalog that cannot be fetched brings back the folder and the row left.
    ASSERT_TRUE(s.GoUp(1));
    at("refused.met");
    const int cursor = s.Cursor();
    host.Clear();
    ASSERT_TRUE(s.ActivateCursor(kActivatePlay));
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_FALSE(s.Loading());
    EXPECT_EQ(s.Folder(), root);
    EXPECT_EQ(Names(s), rootRows);
    EXPECT_EQ(s.Cursor(), cursor);
    EXPECT_THAT(host.TakeLines(), ElementsAre("catalog: cannot list " + root + "/refused.met>\n"));
    SetHttpTimeouts(saved);
}

// The user goes in and out of a catalog while its answers come in and the
// panel reads the rows: once the workers are done, the folder shown and its
// rows always belong together.
TEST_F(SelectorTest, CatalogAnswersRacingTheUserNeverMixFoldersAndRows) {
    ASSERT_TRUE(Put("mdxcache/catalog.dat", "pad!" + BuildBlock({{"x.mdx", "X"}})));
    ASSERT_TRUE(Put("mdxcache/catalog.idx", BuildIndex({{"\\", 4}})));
    ASSERT_TRUE(Tree({{"a.mp3", ""}}));
    ASSERT_TRUE(kit::WriteBytes(root + "/local.met",
                                "TYPE=MDXONLINE\nCACHE=mdxcache\\\nHOST=127.0.0.1:1\nCFG=/c\n"));
    const std::string catalog = root + "/local.met>";
    FileSelector s;
    s.SetSortMode(kSortName);
    ASSERT_TRUE(s.Enter(root));
    const std::vector<std::string> rootRows = Names(s);
    std::atomic<bool> done{false};
    // The checks read the rows with the panel held: both wait for the rows'
    // lock a bounded time, and a starved machine could time the check out.
    std::atomic<bool> hold{false}, held{false};
    std::thread panel([&] {
        SelectorEntry row;
        while (!done) {
            held = hold.load();
            if (held) {
                std::this_thread::yield();
                continue;
            }
            s.CopyRow(s.Cursor(), &row, 10);
            s.RowsInOrder();
        }
    });
    // A failed assertion leaves the walk only: the panel thread is joined.
    // A move can give up while the panel holds the rows (a bounded wait, the
    // place kept): the pair shown must belong together all the same.
    int moved = 0;
    const auto walk = [&] {
        for (int i = 0; i < 40; ++i) {
            moved += s.Enter(catalog);
            if (i % 2) moved += i % 4 == 1 ? s.GoUp(1) : s.Enter(root);
            if (i % 3) continue;
            ASSERT_TRUE(s.WaitJobsIdle(30000));
            EXPECT_FALSE(s.Loading());
            hold = true;
            ASSERT_TRUE(kit::WaitUntil([&] { return held.load(); }));
            if (s.Folder() == catalog)
                EXPECT_THAT(Names(s), ElementsAre("..", "x.mdx")) << i;
            else
                EXPECT_EQ(Names(s), rootRows) << i << " " << s.Folder();
            hold = false;
        }
    };
    walk();
    done = true;
    panel.join();
    EXPECT_GT(moved, 30);
}

TEST_F(SelectorTest, ZipAndRarListingsAreFlat) {
    ASSERT_TRUE(kit::WriteZip(root + "/pack.zip",
                              {{"dir/a.mp3", "aaaa", true}, {"b.mod", "bb"}, {"c.doc", "c"}}));
    ASSERT_TRUE(kit::WriteZip(root + "/hidden.zip.mp3", {{"x.mp3", "x"}}));
    ASSERT_TRUE(kit::WriteStoredRar(root + "/set.rar", {{"d/one.mp3", "111"}, {"notes.doc", "n"}}));
    ASSERT_TRUE(kit::WriteBytes(root + "/broken.zip", "PK not really"));
    FileSelector s;
    s.SetSortMode(kSortNull);
    ASSERT_TRUE(s.List(root + "/pack.zip>"));
    EXPECT_THAT(Names(s), ElementsAre("..", "dir/a.mp3", "b.mod"));
    EXPECT_EQ(s.RowsInOrder()[1].Size(), 4u);
    ASSERT_TRUE(s.List(root + "/hidden.zip.mp3>"));
    EXPECT_THAT(Names(s), ElementsAre("..", "x.mp3"));
    ASSERT_TRUE(s.List(root + "/set.rar>"));
    EXPECT_THAT(Names(s), ElementsAre("..", "d/one.mp3"));
    EXPECT_EQ(s.RowsInOrder()[1].Size(), 3u);
    EXPECT_FALSE(s.List(root + "/broken.zip>"));
    EXPECT_FALSE(s.List(root + "/missing.rar>"));
    EXPECT_EQ(s.RowCount(), 2);

    // Activating a member row plays "archive>member".
    s.SetFolder(root + "/pack.zip>");
    ASSERT_TRUE(s.List(root + "/pack.zip>"));
    s.SetCursor(1);
    ASSERT_TRUE(s.ActivateCursor(kActivateEnqueue));
    ASSERT_EQ(current.items.size(), 1u);
    EXPECT_EQ(current.items[0].path, root + "/pack.zip>dir/a.mp3");
}

}  // namespace
}  // namespace vorn::testing
