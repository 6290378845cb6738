// SPDX-License-Identifier: MIT
#include "engine/sound_list_offline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/output_rate.h"
#include "engine/sound_list.h"

namespace vorn {

namespace {
constexpr int kBlockFrames = 4096;
// A list that has nothing sounding yet (its first load runs) is waited for
// this long at most.
constexpr auto kFirstSongWait = std::chrono::seconds(5);
}  // namespace

int OfflineListRender::Render(int16_t* out, int frames) {
    int done = 0;
    while (done < frames) {
        if (m_pendingAt >= m_pending.size()) {
            m_pending.clear();
            m_pendingAt = 0;
            if (!Pull()) break;
            continue;
        }
        const size_t n =
            std::min(static_cast<size_t>(frames - done) * 2, m_pending.size() - m_pendingAt);
        memcpy(out + static_cast<size_t>(done) * 2, m_pending.data() + m_pendingAt,
               n * sizeof(int16_t));
        m_pendingAt += n;
        done += static_cast<int>(n / 2);
    }
    return done;
}

bool OfflineListRender::Pull() {
    m_block.resize(static_cast<size_t>(kBlockFrames) * 2);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The worker's loads and decisions come before the next block, as
        // they would in real time.
        m_list.WaitIdle();
        if (m_list.HasEnded()) return false;
        const bool first = m_rate == 0;
        // With no song taken yet and none coming, nothing in the list plays.
        // A nested list that was taken is a song whose own first load runs:
        // it is waited for below, as the first song's load is.
        if (first && !m_list.IsSwitchPending() && m_list.Control(kGetElapsed, 0, 0) == -1 &&
            m_list.GetCurrentPath().empty())
            return false;
        // A block that takes a change to another rate is at the old rate up
        // to the change and silent after it.
        const int blockRate = GetOutputRate();
        const int got = m_list.Render(m_block.data(), kBlockFrames * 4) / 4;
        if (got <= 0) return false;
        if (first) {
            // Nothing sounds before the first song's load has been taken.
            if (m_list.Control(kGetElapsed, 0, 0) == -1) {
                if (std::chrono::steady_clock::now() - start > kFirstSongWait) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            m_rate = GetOutputRate();
        }
        Convert(m_block.data(), got, first ? m_rate : blockRate);
        if (!m_pending.empty()) return true;
    }
}

void OfflineListRender::Convert(const int16_t* in, int frames, int from) {
    if (from == m_rate || from <= 0) {
        m_pending.insert(m_pending.end(), in, in + static_cast<size_t>(frames) * 2);
        m_haveLast = false;
        return;
    }
    if (!m_haveLast || from != m_from) {
        m_last[0] = in[0];
        m_last[1] = in[1];
        m_pos = 0;
        m_from = from;
        m_haveLast = true;
    }
    auto at = [&](int64_t i, int c) -> int { return i < 0 ? m_last[c] : in[i * 2 + c]; };
    const double step = static_cast<double>(from) / m_rate;
    while (m_pos < frames - 1) {
        const auto i = static_cast<int64_t>(std::floor(m_pos));
        const double f = m_pos - static_cast<double>(i);
        for (int c = 0; c < 2; ++c)
            m_pending.push_back(
                static_cast<int16_t>(std::lround(at(i, c) + (at(i + 1, c) - at(i, c)) * f)));
        m_pos += step;
    }
    m_pos -= frames;
    m_last[0] = in[(frames - 1) * 2];
    m_last[1] = in[(frames - 1) * 2 + 1];
}

}  // namespace vorn
