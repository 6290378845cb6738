// SPDX-License-Identifier: MIT
#include "shell/gathered_reports.h"

#include <utility>

namespace vorn {

GatheredReports::GatheredReports(Show show, int intervalMs) : m_show(std::move(show)) {
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Flush(); });
}

void GatheredReports::Add(const std::string& report) {
    if (!m_timer.isActive()) {
        m_timer.start();
        m_show(report, 1);
        return;
    }
    m_last = report;
    ++m_count;
}

void GatheredReports::Flush() {
    // An interval with nothing held ends the spell: the next report shows at once.
    if (m_count == 0) {
        m_timer.stop();
        return;
    }
    const int count = std::exchange(m_count, 0);
    m_show(std::exchange(m_last, {}), count);
}

}  // namespace vorn
