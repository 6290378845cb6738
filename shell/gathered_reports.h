// SPDX-License-Identifier: MIT
// Reports that may come in bursts (files that cannot play, thousands of them
// when a list names missing files), gathered on the GUI thread so they are
// shown at most once an interval: the first report of a quiet spell at once,
// those that follow within the interval together, by the last of them and
// their count. Showing costs a repaint; a burst costs a few.
// GUI thread only.
#pragma once

#include <QTimer>
#include <functional>
#include <string>

namespace vorn {

class GatheredReports {
public:
    // `show(last, count)`: the last report of a batch and how many it stands for.
    using Show = std::function<void(const std::string& last, int count)>;
    explicit GatheredReports(Show show, int intervalMs = 250);

    void Add(const std::string& report);
    // Reports held back for the next show.
    int Pending() const { return m_count; }
    // An interval runs: a report now waits for its end.
    bool Holding() const { return m_timer.isActive(); }

private:
    void Flush();

    Show m_show;
    QTimer m_timer;
    std::string m_last;
    int m_count = 0;
};

}  // namespace vorn
