// SPDX-License-Identifier: MIT
// The shell's port over the real selector: a folder given on the command
// line queues its playable files recursively, and the answer is the index of
// the first added entry.
#include "shell/selector_binding/selector_binding.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "engine/io/http_client.h"
#include "selector/file_selector.h"
#include "selector/selector_test_support.h"
#include "selector/services.h"
#include "shell/selector_port.h"
#include "tests/kit/cue_builder.h"
#include "tests/kit/http_test_server.h"

namespace vorn::testing {
namespace {

TEST_F(SelectorTest, PortAddsFoldersRecursivelyAndFiles) {
    ASSERT_TRUE(Tree({{"a/x.mp3", "x"}, {"a/b/y.mod", "y"}, {"a/skip.doc", "?"}, {"z.ogg", "z"}}));
    InstallSelectorPort();
    SelectorPort& port = Selector();
    // The selector's worker walks the folder.
    EXPECT_EQ(port.AddPath(root + "/a"), SelectorPort::kAddQueued);
    ASSERT_TRUE(TheSelector().WaitJobsIdle(30000));
    EXPECT_EQ(current.Count(), 2);
    EXPECT_EQ(port.AddPath(root + "/z.ogg"), 2);
    EXPECT_EQ(port.AddPath(root + "/a/skip.doc"), -1);
    EXPECT_EQ(port.AddPath(root + "/empty-missing"), -1);
    EXPECT_TRUE(port.OpenFolder(root));
    EXPECT_EQ(port.Folder(), root);
    EXPECT_TRUE(port.Restore(root, 2));
    EXPECT_EQ(port.Cursor(), 2);
    SetSelectorPort(nullptr);
}

// A saved folder inside an online catalog is not fetched at start (the GUI
// thread would wait on the server): the descriptor's folder opens with the
// cursor on the descriptor, and the server hears nothing.
TEST_F(SelectorTest, PortRestoresBesideAnOnlineCatalogWithoutFetchingIt) {
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    server.Serve("*", kit::HttpScript().HoldOpen());
    HttpTimeouts saved = GetHttpTimeouts();
    HttpTimeouts t = saved;
    t.connectMs = t.headerMs = t.readMs = t.wholeBodyMs = 500;
    SetHttpTimeouts(t);
    ASSERT_TRUE(Tree({{"a.mp3", "a"}, {"b.mp3", "b"}}));
    ASSERT_TRUE(kit::WriteBytes(
        root + "/online.met",
        "TYPE=MDXONLINE\nCACHE=mdxcache\\\nHOST=127.0.0.1:" + std::to_string(server.port()) +
            "\nCFG=/cfg.txt\nBasePath=/base/\n"));
    InstallSelectorPort();
    SelectorPort& port = Selector();
    EXPECT_TRUE(port.Restore(root + "/online.met>games\\", 2));
    EXPECT_EQ(port.Folder(), root);
    SelectorEntry row;
    ASSERT_TRUE(TheSelector().CopyRow(port.Cursor(), &row));
    EXPECT_STREQ(row.name, "online.met");
    EXPECT_EQ(server.RequestCount(), 0u);
    SetSelectorPort(nullptr);
    SetHttpTimeouts(saved);
}

// Whether a shared object whose file name holds `name` is mapped into this
// process.
bool Mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// The CD module (and its disc library) loads for a drive or a disc image only:
// listing, entering and adding plain folders and files never map it. Once
// loaded the module stays for the process (this test loads it at its end),
// so the test runs in a fresh process of its own, every time it is run.
TEST_F(SelectorTest, PlainFoldersNeverLoadTheCdModule) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The first step that fails is named on stderr for the report.
            auto check = [](bool ok, const char* what) {
                if (ok) return;
                fprintf(stderr, "failed: %s\n", what);
                _exit(1);
            };
            check(Tree({{"a.mp3", "a"}, {"sub/b.mp3", "b"}, {"notes.bin", "x"}, {"x.cue/", ""}}),
                  "the tree");
            InstallSelectorPort();
            SelectorPort& port = Selector();
            check(!Mapped("vorn_fmt_cd"), "not loaded before the test");
            check(port.OpenFolder(root), "the root opens");
            check(port.OpenFolder(root + "/sub"), "a sub-folder opens");
            check(port.OpenFolder(root + "/x.cue"), "a folder, whatever its name, opens");
            check(port.AddPath(root + "/sub") == SelectorPort::kAddQueued &&
                      TheSelector().WaitJobsIdle(30000) && current.Count() == 1,
                  "a folder is added");
            check(port.AddPath(root + "/a.mp3") == 1, "a file is added");
            check(!port.OpenFolder(root + "/missing.cue"), "a missing image does not open");
            check(!Mapped("vorn_fmt_cd"), "not loaded by plain folders");

            // A disc image is the module's to list.
            const std::string cue = kit::WriteCueImage(root, "disc", {{75}, {75}});
            check(!cue.empty(), "the disc image");
            check(port.OpenFolder(cue), "the disc image opens");
            check(Mapped("vorn_fmt_cd"), "loaded for the disc image");
            // ".." and two tracks.
            check(TheSelector().ListingCount() == 3, "the disc image lists its tracks");
            SetSelectorPort(nullptr);
            TheSelector().StopJobs();  // the folder's worker is joined before the end
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::testing
