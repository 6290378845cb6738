// SPDX-License-Identifier: MIT
// Pages made by workers: online catalogs whose servers trickle or never
// answer, the user coming and going, the selector stopping with workers that
// will not end, and archives of very many members.
#include <dirent.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "engine/io/http_settings.h"
#include "selector/archive_listing.h"
#include "selector/selector_sort.h"
#include "selector/selector_test_support.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {

// The workers' own door, for jobs that will not end when told.
struct SelectorInternals {
    static void StartJob(FileSelector& s, std::function<void(const std::atomic<bool>&)> job) {
        s.StartJob(std::move(job));
    }
};

namespace testing {
namespace {

using Clock = std::chrono::steady_clock;

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class PageFetchTest : public SelectorTest {
protected:
    void SetUp() override {
        SelectorTest::SetUp();
        saved = GetHttpTimeouts();
    }
    void TearDown() override {
        SetHttpTimeouts(saved);
        SelectorTest::TearDown();
    }
    // A catalog descriptor in the music folder.
    bool Catalog(const std::string& name, const std::string& type, int port) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string text = type == "WEBDIR"
                                     ? "TYPE=WEBDIR\nURL=http://" + host + "/page.html\n"
                                     : "TYPE=MDXONLINE\nCACHE=" + name + "\\\nHOST=" + host +
                                           "\nCFG=/cfg.txt\nBasePath=/base/\n";
        return kit::WriteBytes(root + "/" + name + ".met", text);
    }
    HttpTimeouts saved;
};

// A server that sends a byte now and then never lets a read time out: the
// fetch as a whole ends by its deadline, and the user is back where he was.
TEST_F(PageFetchTest, ATricklingCatalogEndsByItsDeadline) {
    HttpTimeouts t = saved;
    t.connectMs = t.headerMs = t.firstByteMs = 1000;
    t.readMs = 5000;
    t.wholeBodyMs = 1500;
    SetHttpTimeouts(t);
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    kit::HttpScript trickle;
    trickle.Send("HTTP/1.0 200 OK\r\n\r\n<html>");
    for (int i = 0; i < 300; ++i) trickle.Stall(100).Send("x");  // 30 s of it
    server.Serve("*", trickle);
    ASSERT_TRUE(Catalog("trickle", "WEBDIR", server.port()));
    FileSelector s;
    s.SetSortMode(kSortName);
    ASSERT_TRUE(s.Enter(root));
    const auto rootRows = Names(s);
    host.Clear();
    ASSERT_TRUE(s.Enter(root + "/trickle.met>"));
    // The deadline (2.5 s) and a read's poll step; far short of the trickle.
    EXPECT_TRUE(s.WaitJobsIdle(6000));
    EXPECT_FALSE(s.Loading());
    EXPECT_EQ(s.Folder(), root);
    EXPECT_EQ(Names(s), rootRows);
    EXPECT_THAT(host.TakeLines(),
                ::testing::ElementsAre("catalog: cannot list " + root + "/trickle.met>\n"));
}

// Entering a catalog whose server never answers and leaving it again, many
// times: every fetch left is cancelled (its socket closed), no more than a
// few are ever in flight, and none is left running.
TEST_F(PageFetchTest, FetchesForPagesLeftAreCancelled) {
    HttpTimeouts t = saved;
    t.connectMs = t.headerMs = t.readMs = t.firstByteMs = t.wholeBodyMs = 20000;
    SetHttpTimeouts(t);
    for (const char* type : {"WEBDIR", "MDXONLINE"}) {
        SCOPED_TRACE(type);
        kit::HttpTestServer server;
        ASSERT_TRUE(server.ok());
        server.Serve("*", kit::HttpScript().HoldOpen());
        ASSERT_TRUE(Catalog(std::string("held") + type, type, server.port()));
        FileSelector s;
        s.SetSortMode(kSortName);
        ASSERT_TRUE(s.Enter(root));
        const int before = ThreadCount();
        int most = 0, entered = 0;
        for (int i = 0; i < 50; ++i) {
            // Refused while too many fetches left are still ending.
            const bool in = s.Enter(root + "/held" + type + ".met>");
            entered += in;
            most = std::max(most, ThreadCount() - before);
            if (in) ASSERT_TRUE(s.GoUp(1));
            EXPECT_EQ(s.Folder(), root);
        }
        EXPECT_GT(entered, 0);
        // Each fetch in flight is a worker, its stream's receiver and the
        // server's connection (which may outlive its client a moment); left
        // running, fifty fetches would be a hundred and fifty.
        EXPECT_LE(most, 4 * int(FileSelector::kMaxPageFetches + 1));
        ASSERT_TRUE(s.WaitJobsIdle(5000));
        EXPECT_TRUE(server.WaitForClientCloses(int(server.RequestCount()), 5000));
        EXPECT_TRUE(kit::WaitUntil([&] { return ThreadCount() <= before; }));
        EXPECT_EQ(s.Folder(), root);
    }
}

// Stopping waits for all the workers together, a few seconds in all, however
// many will not end when told.
TEST_F(PageFetchTest, StopJobsWaitsForAllWorkersTogether) {
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    {
        FileSelector s;
        for (int i = 0; i < 4; ++i)
            SelectorInternals::StartJob(s, [&](const std::atomic<bool>&) {
                std::unique_lock<std::mutex> g(lock);
                wake.wait(g, [&] { return release; });
            });
        const auto start = Clock::now();
        s.StopJobs();
        // One bound for all of them (in turn it would be four).
        EXPECT_LT(MsSince(start), FileSelector::kStopJobsMs + 1500);
        {
            std::lock_guard<std::mutex> g(lock);
            release = true;
        }
        wake.notify_all();
        // The workers left behind end before their selector is freed.
        ASSERT_TRUE(s.WaitJobsIdle(5000));
    }
}

// An archive of very many members: the window answers while a worker lists
// it, the page stops at its bound and says so, and adding the archive to the
// list is a worker's too, up to the adding bound.
TEST_F(PageFetchTest, LargeArchivesAreListedAndAddedByAWorkerUpToABound) {
    constexpr size_t kMembers = 200000, kBound = 3000;
    const std::string zip = root + "/many.zip";
    char name[32];
    ASSERT_TRUE(kit::WriteZipOfEmptyMembers(zip, kMembers, [&](size_t i) {
        std::snprintf(name, sizeof name, "m%06zu.mp3", i);
        return std::string(name);
    }));
    ASSERT_TRUE(kit::WriteZip(root + "/few.zip", {{"a.mp3", "a"}, {"b.doc", "b"}}));
    FileSelector s;
    s.SetArchiveBound(kBound);
    s.SetSortMode(kSortNull);
    ASSERT_TRUE(s.Enter(root));
    host.Clear();

    auto start = Clock::now();
    ASSERT_TRUE(s.Enter(zip + ">"));
    EXPECT_LE(MsSince(start), 500);  // the window's round trip
    ASSERT_TRUE(s.WaitJobsIdle(30000));
    EXPECT_FALSE(s.Loading());
    EXPECT_EQ(s.Folder(), zip + ">");
    const auto rows = Names(s);
    ASSERT_EQ(rows.size(), kBound + 1);
    EXPECT_EQ(rows[1], "m000000.mp3");
    EXPECT_THAT(host.TakeLines(), ::testing::ElementsAre("archive: " + zip + ": listed the first " +
                                                         std::to_string(kBound) + " members\n"));

    // A small archive is still listed on the spot.
    ASSERT_TRUE(s.List(root + "/few.zip>"));
    EXPECT_THAT(Names(s), ::testing::ElementsAre("..", "a.mp3"));

    ASSERT_TRUE(s.Enter(root));
    const auto names = Names(s);
    const auto at = std::find(names.begin(), names.end(), "many.zip");
    ASSERT_NE(at, names.end());
    s.SetCursor(int(at - names.begin()));
    start = Clock::now();
    ASSERT_TRUE(s.ActivateCursor(kActivateEnqueue));
    EXPECT_LE(MsSince(start), 500);
    ASSERT_TRUE(s.WaitJobsIdle(60000));
    ASSERT_EQ(current.items.size(), size_t(kMaxAddEntries));
    EXPECT_EQ(current.items.back().path, zip + ">m099999.mp3");
    EXPECT_THAT(host.TakeLines(),
                ::testing::ElementsAre("add: " + zip + ": stopped after " +
                                       std::to_string(kMaxAddEntries) + " entries\n"));
}

}  // namespace
}  // namespace testing
}  // namespace vorn
