// SPDX-License-Identifier: MIT
#include "engine/output_history.h"

#include <cmath>

namespace vorn {

// Runs once: a later call keeps the first storage whatever `frames` it asks for. The ring is
// zeroed and holds `frames` stereo frames of two int16 samples each.
void OutputHistory::Allocate(int frames) {
    if (m_frames) return;
    m_frames.reset(new int16_t[static_cast<size_t>(frames) * 2]());
    m_capacity = frames;
    Forget();
}

void OutputHistory::Forget() {
    m_feed = m_total;
    m_written = m_read;
    m_baseOut = m_read;
    m_baseSource = m_feed;
}

void OutputHistory::Keep(const int16_t* block, int frames) {
    for (int done = 0; done < frames;) {
        // Each pass stops at the ring's end, so a block is copied in at most two pieces. For
        // example, with capacity 100, total 95 and 10 frames, 5 go to 95..99 and 5 to 0..4.
        const int64_t at = m_total % m_capacity;
        const int n = static_cast<int>(std::min<int64_t>(frames - done, m_capacity - at));
        memcpy(m_frames.get() + at * 2, block + done * 2, static_cast<size_t>(n) * 4);
        done += n;
        m_total += n;
    }
    m_feed = m_total;
}

void OutputHistory::Wrote(int frames, double tempo) {
    if (frames <= 0) return;
    // A new tempo rebases the mapping at the next output frame, so frames already written keep the
    // tempo they were made at.
    if (tempo != m_tempo) {
        m_baseSource = SourceAt(m_written);
        m_baseOut = m_written;
        m_tempo = tempo;
    }
    m_written += frames;
}

int64_t OutputHistory::SourceAt(int64_t out) const {
    // A linear map from the base pair. For example, baseOut 1000, baseSource 2000, tempo 1.5 and
    // out 1010 give 2000 + 15 = 2015.
    return m_baseSource + std::llround(static_cast<double>(out - m_baseOut) * m_tempo);
}

int64_t OutputHistory::UnheardFrom(int back) const {
    // The clamp keeps the result between 0 and the capacity, because a frame older than Oldest()
    // is overwritten.
    return m_total - std::clamp(SourceAt(m_read - back), Oldest(), m_total);
}

void OutputHistory::ReplayFrom(int back, const int16_t* heard, int frames, int search) {
    const int64_t oldest = Oldest();
    int64_t source = std::clamp(SourceAt(m_read - back), oldest, m_total);
    // The offset whose frames correlate best with what is heard.
    double best = 0;
    int64_t chosen = source;
    // Candidates lie within `search` of the estimate and not before the oldest kept frame, and the
    // whole window of `frames` must be kept.
    for (int64_t at = std::max(oldest, source - search);
         at <= source + search && at + frames <= m_total; ++at) {
        // Energy starts at 1 so that a silent window does not divide by zero.
        double dot = 0, energy = 1;
        for (int i = 0; i < frames; ++i) {
            const int16_t* f = m_frames.get() + ((at + i) % m_capacity) * 2;
            dot += f[0] * heard[i * 2] + f[1] * heard[i * 2 + 1];
            energy += f[0] * f[0] + f[1] * f[1];
        }
        const double score = dot / std::sqrt(energy);
        // Best starts at 0, so only a positive match moves the choice; with none, the estimate
        // stands.
        if (score > best) {
            best = score;
            chosen = at;
        }
    }
    source = chosen;
    // Written is reset to read, so what the ring queued counts as dropped, and the mapping
    // restarts at the chosen frame.
    m_feed = source;
    m_written = m_read;
    m_baseOut = m_read;
    m_baseSource = source;
}

}  // namespace vorn
