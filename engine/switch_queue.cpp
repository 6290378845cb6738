// SPDX-License-Identifier: MIT
#include "engine/switch_queue.h"

namespace vorn {

void SwitchQueue::Post(ReportKind kind, uint64_t tag) {
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    // Cannot fill while the worker lives (see the header); with no worker
    // nothing would take it anyway.
    if (head - m_tail.load(std::memory_order_acquire) >= kRing) return;
    m_ring[head % kRing] = vorn::Report{kind, tag};
    m_head.store(head + 1, std::memory_order_release);
    m_wake.release();
}

bool SwitchQueue::BusyLocked() const {
    if (m_inJob || !m_requests.empty()) return true;
    // A preparation the sound thread asked for and the worker has not taken.
    const uint64_t head = m_head.load(std::memory_order_acquire);
    for (uint64_t i = m_tail.load(std::memory_order_acquire); i < head; ++i)
        if (m_ring[i % kRing].kind == ReportKind::Prepare) return true;
    return false;
}

void SwitchQueue::Ask(RequestKind kind, int arg) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_requests.push_back(
            Request{kind, arg, BusyLocked(), m_head.load(std::memory_order_acquire)});
    }
    m_wake.release();
}

void SwitchQueue::Edited() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Request& r : m_requests)
            if (r.kind == RequestKind::Edited) return;
        m_requests.push_back(
            Request{RequestKind::Edited, 0, false, m_head.load(std::memory_order_acquire)});
    }
    m_wake.release();
}

void SwitchQueue::WaitPosted() {
    m_wake.acquire();
    // One pass takes every job posted so far: their wake-ups are not needed.
    while (m_wake.try_acquire()) {
    }
}

bool SwitchQueue::Take(SwitchJob& job) {
    std::lock_guard<std::mutex> g(m_lock);
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    const bool report = tail < m_head.load(std::memory_order_acquire);
    if (!m_requests.empty() && (!report || m_requests.front().after <= tail)) {
        job.isReport = false;
        job.request = m_requests.front();
        m_requests.pop_front();
        // Steps asked one after another (a key held down) add up to one
        // change: the songs in between are not loaded one by one.
        while (job.request.kind == RequestKind::Step && !m_requests.empty() &&
               m_requests.front().kind == RequestKind::Step) {
            job.request.arg += m_requests.front().arg;
            m_requests.pop_front();
        }
        job.laterEntry = false;
        for (const Request& q : m_requests) job.laterEntry |= q.kind == RequestKind::Entry;
    } else if (report) {
        job.isReport = true;
        job.report = m_ring[tail % kRing];
        m_tail.store(tail + 1, std::memory_order_release);
    } else {
        return false;
    }
    m_inJob = true;
    return true;
}

void SwitchQueue::Done() {
    std::lock_guard<std::mutex> g(m_lock);
    m_inJob = false;
}

bool SwitchQueue::Idle() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_inJob && m_requests.empty() &&
           m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire);
}

void SwitchQueue::Drop() {
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.clear();
    m_inJob = false;
    m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
    // Wake-ups never taken go with the jobs.
    while (m_wake.try_acquire()) {
    }
}

}  // namespace vorn
