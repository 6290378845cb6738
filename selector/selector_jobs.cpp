// SPDX-License-Identifier: MIT
// The selector's workers: one thread per slow step the window must not wait
// for (an online catalog's fetch, a folder's recursive enqueue). A worker
// touches the selector only through its locked state; finished threads are
// joined when the next one starts or at StopJobs.
#include <chrono>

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
                                  std::lock_guard<std::mutex> g(m_jobsLock);
                                  --m_jobsRunning;
                              }
                              m_jobsIdle.notify_all();
                              done->store(true);
                          }),
                          done});
    }
    // They have left their work and the lock: the joins are immediate.
    for (Job& j : finished) j.thread.join();
}

bool FileSelector::WaitJobsIdle(int ms) {
    std::unique_lock<std::mutex> g(m_jobsLock);
    return m_jobsIdle.wait_for(g, std::chrono::milliseconds(ms),
                               [this] { return m_jobsRunning == 0; });
}

void FileSelector::StopJobs() {
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> g(m_jobsLock);
        m_jobsStop.store(true);
        jobs.swap(m_jobs);
    }
    // A fetch inside a connect ends by its own time-out; it is not waited for
    // that long.
    bool joined = true;
    for (Job& j : jobs) joined = JoinWithin(j.thread, *j.done, 3000) && joined;
    if (joined) m_jobsStop.store(false);
}

}  // namespace vorn
