// SPDX-License-Identifier: MIT
// The loader worker's queue: requests and the sound thread's reports come
// out in the order they were posted, steps asked one after another come as
// one, one edit notice waits at a time, and Drop leaves nothing behind.
#include "engine/switch_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vorn {
namespace {

// What Take hands out, as text: "r<kind>:<tag>" or "q<kind>:<arg>".
std::string Next(SwitchQueue& q) {
    SwitchJob job;
    if (!q.Take(job)) return "none";
    q.Done();
    if (job.isReport)
        return "r" + std::to_string(static_cast<int>(job.report.kind)) + ":" +
               std::to_string(job.report.tag);
    return "q" + std::to_string(static_cast<int>(job.request.kind)) + ":" +
           std::to_string(job.request.arg) + (job.laterEntry ? "+later" : "");
}

TEST(SwitchQueueTest, JobsComeOutInPostingOrder) {
    SwitchQueue q;
    EXPECT_TRUE(q.Idle());
    q.Post(ReportKind::Prepare, 7);
    q.Ask(RequestKind::Step, 1);
    q.Ask(RequestKind::Step, 2);  // joins the step before it
    q.Post(ReportKind::End, 7);
    q.Ask(RequestKind::Entry, 3);
    q.Post(ReportKind::Change, 9);
    q.Edited();
    q.Edited();  // one notice waits already
    q.Ask(RequestKind::Entry, 4);
    EXPECT_FALSE(q.Idle());
    EXPECT_EQ(Next(q), "r4:7");
    EXPECT_EQ(Next(q), "q0:3+later");
    EXPECT_EQ(Next(q), "r1:7");
    EXPECT_EQ(Next(q), "q1:3+later");
    EXPECT_EQ(Next(q), "r0:9");
    EXPECT_EQ(Next(q), "q4:0+later");
    EXPECT_EQ(Next(q), "q1:4");
    EXPECT_EQ(Next(q), "none");
    EXPECT_TRUE(q.Idle());
}

TEST(SwitchQueueTest, BusyWhileAJobIsInHandOrAPreparationWaits) {
    SwitchQueue q;
    q.Post(ReportKind::Prepare, 1);
    q.Ask(RequestKind::Entry, 0);  // a preparation waits: busy
    SwitchJob job;
    ASSERT_TRUE(q.Take(job));  // the report, now in hand
    EXPECT_FALSE(q.Idle());
    q.Done();
    ASSERT_TRUE(q.Take(job));
    EXPECT_TRUE(job.request.whileBusy);
    q.Done();
    q.Ask(RequestKind::Entry, 0);  // nothing waits, nothing in hand
    ASSERT_TRUE(q.Take(job));
    EXPECT_FALSE(job.request.whileBusy);
    q.Done();
}

TEST(SwitchQueueTest, DropLeavesNothingAndReportsFromAnotherThreadArrive) {
    SwitchQueue q;
    q.Ask(RequestKind::Step, 1);
    q.Post(ReportKind::Tail, 2);
    q.Drop();
    EXPECT_TRUE(q.Idle());
    EXPECT_EQ(Next(q), "none");
    std::thread sound([&] {
        for (uint64_t i = 1; i <= 500; ++i) q.Post(ReportKind::Length, i);
    });
    uint64_t expected = 1;
    while (expected <= 500) {
        SwitchJob job;
        if (!q.Take(job)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_TRUE(job.isReport);
        EXPECT_EQ(job.report.tag, expected++);
        q.Done();
    }
    sound.join();
    EXPECT_TRUE(q.Idle());
}

}  // namespace
}  // namespace vorn
