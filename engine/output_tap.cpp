// SPDX-License-Identifier: MIT
#include "engine/output_tap.h"

#include <algorithm>
#include <cstring>

#include "engine/output_fades.h"
#include "engine/recording.h"

namespace vorn {

// Runs once: later calls keep the first storage and capacity.
void OutputTap::Allocate(int32_t maxBytes) {
    if (m_copy) return;
    m_copy.reset(new uint8_t[static_cast<size_t>(maxBytes)]());
    m_capacity = maxBytes;
}

void OutputTap::Reset(int32_t size, int rate) {
    // Pending bytes are handed on before the size changes. The size is capped at the storage, so a
    // larger device is copied only in part.
    HandOn(m_pending);
    m_size = std::min(size, m_capacity);
    m_rate = rate;
    m_fed = 0;
    m_pending = 0;
}

void OutputTap::HandOn(int32_t bytes) {
    // Rounded down to whole 4-byte frames and capped at what is pending. For example, with size
    // 1000, fed 900 and 200 bytes, 100 go from 900, 100 from 0, and fed ends at 100.
    bytes = std::min(bytes, m_pending) & ~3;
    if (bytes <= 0 || m_size <= 0) return;
    const int32_t first = std::min(bytes, m_size - m_fed);
    m_side.FeedRegion(m_copy.get() + m_fed, first, m_rate);
    if (bytes > first) m_side.FeedRegion(m_copy.get(), bytes - first, m_rate);
    m_fed = (m_fed + bytes) % m_size;
    m_pending -= bytes;
}

void OutputTap::Written(int32_t start, const uint8_t* p1, int32_t n1, const uint8_t* p2,
                        int32_t n2) {
    if (m_size <= 0) return;
    // A region that continues the pending bytes just extends them. Any other start first hands on
    // all that is pending.
    if (start != (m_fed + m_pending) % m_size) {
        // Written somewhere else than after the last region: the device ran
        // past everything written before, which was heard.
        HandOn(m_pending);
        m_fed = start;
        m_pending = 0;
    }
    int32_t at = start;
    for (auto [p, n] : {std::pair{p1, n1}, std::pair{p2, n2}}) {
        // Each part is capped so the pending bytes never exceed one device buffer.
        n = std::min(n, m_size - m_pending);
        // A null part copies nothing.
        for (int32_t done = 0; p && done < n;) {
            const int32_t part = std::min(n - done, m_size - at);
            memcpy(m_copy.get() + at, p + done, static_cast<size_t>(part));
            done += part;
            at = (at + part) % m_size;
            m_pending += part;
        }
    }
}

void OutputTap::Pass(int32_t write) {
    if (m_size <= 0) return;
    HandOn((write - m_fed + m_size) % m_size);
}

void OutputTap::CutAt(int32_t at, int fadeFrames) {
    if (m_size <= 0) return;
    // Pending bytes that lie before `at`. When `at` lies past the pending bytes, all of them stay.
    const int32_t before = std::min(m_pending, (at - m_fed + m_size) % m_size);
    // Only frames actually written after `at` can fade, so a short tail fades fewer frames.
    const int frames = std::max(0, std::min(fadeFrames, (m_pending - before) / 4));
    // As the device's fade, over the copy's two parts at the wrap.
    const int32_t n1 = std::min(frames * 4, m_size - at);
    output_fill::FadeOut(output_fill::Region{m_copy.get() + at, n1, m_copy.get(), frames * 4 - n1},
                         frames);
    // The faded frames stay pending; what followed them is dropped.
    m_pending = before + frames * 4;
}

void OutputTap::Copy(int32_t at, int32_t bytes, uint8_t* dst) const {
    if (bytes <= 0) return;
    int32_t valid = 0;
    if (m_size > 0) {
        // Bytes pending from `at` on. When none are pending there, valid is 0 and all of `dst` is
        // zeroed.
        const int32_t from = (at - m_fed + m_size) % m_size;
        valid = std::clamp(m_pending - from, 0, bytes);
    }
    for (int32_t done = 0; done < valid;) {
        const int32_t part = std::min(valid - done, m_size - at);
        memcpy(dst + done, m_copy.get() + at, static_cast<size_t>(part));
        done += part;
        at = (at + part) % m_size;
    }
    memset(dst + valid, 0, static_cast<size_t>(bytes - valid));
}

}  // namespace vorn
