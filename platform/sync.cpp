// SPDX-License-Identifier: MIT
#include "platform/sync.h"

#include <map>
#include <memory>

namespace vorn {

namespace {
// One per process: a worker a format module gives up on keeps the program
// from running its destructors too.
std::atomic<bool>& Abandoned() {
    static std::atomic<bool> s_abandoned{false};
    return s_abandoned;
}
}  // namespace

bool JoinWithin(std::thread& t, const std::atomic<bool>& done, int ms) {
    if (!t.joinable()) return true;
    for (int waited = 0; !done.load() && waited < ms; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done.load()) {
        t.join();
        return true;
    }
    t.detach();
    Abandoned() = true;
    return false;
}

bool AnyWorkerAbandoned() { return Abandoned().load(); }

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_set = true;
    }
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_set = false;
}

bool Event::Wait(int ms) {
    std::unique_lock<std::mutex> g(m_lock);
    auto ready = [this] { return m_set; };
    if (ms < 0)
        m_cv.wait(g, ready);
    else if (!m_cv.wait_for(g, std::chrono::milliseconds(ms), ready))
        return false;
    if (!m_manual) m_set = false;
    return true;
}

RecursiveTimedMutex& NamedMutex(const std::string& name) {
    // Objects are never removed, so references stay valid until exit.
    static std::mutex s_tableLock;
    static std::map<std::string, std::unique_ptr<RecursiveTimedMutex>> s_table;
    std::lock_guard<std::mutex> g(s_tableLock);
    auto& slot = s_table[name];
    if (!slot) slot = std::make_unique<RecursiveTimedMutex>();
    return *slot;
}

}  // namespace vorn
