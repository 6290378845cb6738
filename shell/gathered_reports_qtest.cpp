// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>
#include <utility>
#include <vector>

#include "shell/gathered_reports.h"
#include "shell/qtest_application.h"

namespace vorn {
namespace {

// Runs the event loop until `done` or 20 s.
template <typename Done>
bool RunUntil(Done done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A list of 20,000 missing files reports each of them in a burst: the
// first shows at once, the rest together by the last of them, so the
// window repaints twice, not 20,000 times, and no report is lost from the
// count. A report after a quiet spell shows at once again.
TEST(GatheredReports, ABurstShowsAFewTimesAndEndsOnItsLastReport) {
    TestApplication();
    std::vector<std::pair<std::string, int>> shown;
    GatheredReports reports(
        [&](const std::string& last, int count) { shown.emplace_back(last, count); });
    constexpr int kBurst = 20000;
    for (int i = 0; i < kBurst; ++i) reports.Add("/music/missing" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(RunUntil([&] { return !reports.Holding(); }));
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.size(), 3u);
    EXPECT_EQ(shown.front().first, "/music/missing0.mp3");
    EXPECT_EQ(shown.back().first, "/music/missing" + std::to_string(kBurst - 1) + ".mp3");
    int total = 0;
    for (const auto& s : shown) total += s.second;
    EXPECT_EQ(total, kBurst);
    EXPECT_EQ(reports.Pending(), 0);

    // Quiet again: the next report is shown as it comes.
    shown.clear();
    reports.Add("/music/alone.mp3");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("/music/alone.mp3"), 1));
    ASSERT_TRUE(RunUntil([&] { return !reports.Holding(); }));
    EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace vorn
