// SPDX-License-Identifier: MIT
#include "engine/output_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "engine/io/debug_log.h"

namespace vorn {

namespace {

constexpr int kAboveNormalNice = -5;
constexpr int kHighestNice = -15;
constexpr int kHighestRealTime = 10;  // SCHED_RR, low among real-time threads

bool SetOwnNice(int nice) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0;
}

}  // namespace

// Returns to SCHED_OTHER first, so a level applied before does not outlast a request for a lower
// one.
void SoundThreadPriority::Apply(bool highest) {
    static std::atomic<bool> s_refusalLogged{false};
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    SoundPriority got = SoundPriority::Normal;
    if (highest) {
        sched_param rr{};
        rr.sched_priority = kHighestRealTime;
        rlimit limit{};
        // A non-root thread whose RLIMIT_RTPRIO is below 10 asks for the limit instead. A limit of
        // 0 skips SCHED_RR and goes to nice -15.
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<int>(limit.rlim_cur) < rr.sched_priority && geteuid() != 0)
            rr.sched_priority = static_cast<int>(limit.rlim_cur);
        if (rr.sched_priority > 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &rr) == 0)
            got = SoundPriority::Highest;
        else if (SetOwnNice(kHighestNice))
            got = SoundPriority::Highest;
    }
    // Reached when the highest was not asked for or not granted.
    if (got == SoundPriority::Normal && SetOwnNice(kAboveNormalNice))
        got = SoundPriority::AboveNormal;
    // Nothing was granted, so the nice is set back to 0.
    if (got == SoundPriority::Normal) SetOwnNice(0);
    // A highest request that got above-normal counts as refused too.
    const bool refused = got != (highest ? SoundPriority::Highest : SoundPriority::AboveNormal);
    // The flag is static, so every instance together logs at most one refusal.
    if (refused && !s_refusalLogged.exchange(true))
        GlobalLog().Write(std::string("sound thread: ") + (highest ? "highest" : "above-normal") +
                          " priority refused by the system's limits; it runs at " +
                          (got == SoundPriority::AboveNormal ? "above-normal" : "normal") +
                          " priority\n");
    m_got = got;
}

}  // namespace vorn
