// SPDX-License-Identifier: MIT
// A ring of 16 values that delays what a channel or voice view shows, so the
// view matches what is being heard rather than what was just rendered. Every
// source's view keeps a table of them and pushes once per display frame.
#pragma once

#include <array>
#include <span>

namespace vorn {

class DisplayDelayLine {
public:
    // Stores v `lead` pushes ahead and returns the value pushed `lead` pushes
    // earlier (0 at first).
    int Push(int v, int lead) {
        m_ring[(m_index + lead) & 15] = v;
        const int out = m_ring[m_index];
        m_index = (m_index + 1) & 15;
        return out;
    }
    // The value the last Push returned.
    int Peek() const { return m_ring[(m_index + 15) & 15]; }
    // Where the next push lands (advances by one per push).
    int Index() const { return m_index; }

private:
    std::array<int, 16> m_ring{};
    int m_index = 0;
};

// Where each voice's lines sit in a view's table of delay lines: `first`
// lines the view keeps for itself, then `stride` lines per voice.
struct VoiceLineLayout {
    int first = 0;
    int stride = 1;
    // The lines a table needs for `voices` voices.
    constexpr int size(int voices) const { return first + stride * voices; }
};

// The first of voice `voice`'s lines in `table`.
inline DisplayDelayLine* VoiceLines(std::span<DisplayDelayLine> table, VoiceLineLayout layout,
                                    int voice) {
    return table.data() + layout.first + layout.stride * voice;
}

}  // namespace vorn
