// SPDX-License-Identifier: MIT
// The shell's port over the real selector: a folder given on the command
// line queues its playable files recursively, and the answer is the index of
// the first added entry.
#include "shell/selector_binding/selector_binding.h"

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
    EXPECT_EQ(port.AddPath(root + "/a"), 0);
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
// listing, entering and adding plain folders and files never map it.
TEST_F(SelectorTest, PlainFoldersNeverLoadTheCdModule) {
    ASSERT_TRUE(Tree({{"a.mp3", "a"}, {"sub/b.mp3", "b"}, {"notes.bin", "x"}, {"x.cue/", ""}}));
    InstallSelectorPort();
    SelectorPort& port = Selector();
    ASSERT_FALSE(Mapped("vorn_fmt_cd")) << "loaded before the test";
    EXPECT_TRUE(port.OpenFolder(root));
    EXPECT_TRUE(port.OpenFolder(root + "/sub"));
    EXPECT_TRUE(port.OpenFolder(root + "/x.cue"));  // a folder, whatever its name
    EXPECT_EQ(port.AddPath(root + "/sub"), 0);
    EXPECT_EQ(port.AddPath(root + "/a.mp3"), 1);
    EXPECT_FALSE(port.OpenFolder(root + "/missing.cue"));
    EXPECT_FALSE(Mapped("vorn_fmt_cd"));

    // A disc image is the module's to list.
    const std::string cue = kit::WriteCueImage(root, "disc", {{75}, {75}});
    ASSERT_FALSE(cue.empty());
    EXPECT_TRUE(port.OpenFolder(cue));
    EXPECT_TRUE(Mapped("vorn_fmt_cd"));
    EXPECT_EQ(TheSelector().ListingCount(), 3);  // ".." and two tracks
    SetSelectorPort(nullptr);
}

}  // namespace
}  // namespace vorn::testing
