// SPDX-License-Identifier: MIT
// The selector's workers: one thread per slow step the window must not wait
// for (a page's fetch), and one add worker that takes the folders and
// archives to add one after the other. A worker
// touches the selector only through its locked state; finished threads are
// joined when the next one starts or at StopJobs.
#include <algorithm>
#include <chrono>

#include "platform/socket.h"
#include "selector/file_selector.h"

namespace vorn {

void FileSelector::StartJob(std::function<void(const std::atomic<bool>& stop)> job) {
    std::vector<Job> finished;
    {
        std::lock_guard<std::mutex> g(m_jobsLock);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        ++m_jobsRunning;
        m_jobs.push_back({std::thread([this, job = std::move(job), done] {
                              job(m_jobsStop);
                              {
                                  // Told under the lock: a waiter that then
                                  // frees the selector finds this thread
                                  // no longer touching it.
                                  std::lock_guard<std::mutex> g(m_jobsLock);
                                  --m_jobsRunning;
                                  m_jobsIdle.notify_all();
                              }
                              done->store(true);
                          }),
                          done});
    }
    // They have left their work and the lock: the joins are immediate.
    for (Job& j : finished) j.thread.join();
}

void FileSelector::QueueAdd(std::function<void(const std::atomic<bool>& stop)> step) {
    {
        std::lock_guard<std::mutex> g(m_jobsLock);
        m_adds.push_back(std::move(step));
        if (m_addsRunning) return;
        m_addsRunning = true;
    }
    StartJob([this](const std::atomic<bool>& stop) {
        for (;;) {
            std::function<void(const std::atomic<bool>&)> next;
            {
                std::lock_guard<std::mutex> g(m_jobsLock);
                // Stopped, the steps not begun are dropped with it.
                if (m_adds.empty() || stop.load()) {
                    m_adds.clear();
                    m_addsRunning = false;
                    return;
                }
                next = std::move(m_adds.front());
                m_adds.pop_front();
            }
            next(stop);
        }
    });
}

bool FileSelector::AddsPending() {
    std::lock_guard<std::mutex> g(m_jobsLock);
    return m_addsRunning;
}

bool FileSelector::WaitJobsIdle(int ms) {
    std::unique_lock<std::mutex> g(m_jobsLock);
    return m_jobsIdle.wait_for(g, std::chrono::milliseconds(ms),
                               [this] { return m_jobsRunning == 0; });
}

void FileSelector::CancelLeftFetches(bool all) {
    std::vector<std::shared_ptr<ConnectCanceller>> left;
    {
        std::lock_guard<std::mutex> g(m_fetchLock);
        const uint64_t current = m_loadTag.load();
        for (const Fetch& f : m_fetches)
            if (all || f.tag != current) left.push_back(f.cancel);
    }
    // Each cancel shuts a connect down: made with no lock held.
    for (const auto& c : left) c->Cancel();
}

void FileSelector::StopJobs() {
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> g(m_jobsLock);
        m_jobsStop.store(true);
        jobs.swap(m_jobs);
    }
    CancelLeftFetches(true);
    // All are told at once and waited for together: a worker stuck past the
    // bound is left behind, not waited for in turn.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopJobsMs);
    bool joined = true;
    for (Job& j : jobs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        joined = JoinWithin(j.thread, *j.done, int(std::max<int64_t>(left.count(), 0))) && joined;
    }
    if (joined) m_jobsStop.store(false);
}

}  // namespace vorn
