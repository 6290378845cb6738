// SPDX-License-Identifier: MIT
// A play list rendered offline, as fast as it goes (a tool writing a WAV):
// every load of the list's worker is waited for, so no song is skipped or
// replaced by silence for loading slower than the render; the output has
// one rate, the first song's, and songs at other rates are converted to it
// (linear interpolation); the render ends where the list ends.
//
// Threads: one caller; the list's loader worker runs beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

class SoundList;

class OfflineListRender {
public:
    explicit OfflineListRender(SoundList& list) : m_list(list) {}

    // Fills up to `frames` interleaved stereo frames at Rate(); answers the
    // frames written, fewer only where the list ended or plays nothing.
    int Render(int16_t* out, int frames);
    // The rate of the output: the first song's, 0 before it sounds.
    int Rate() const { return m_rate; }

private:
    // One block of the list at the rate it renders at, converted and
    // appended to m_pending; false at the list's end.
    bool Pull();
    void Convert(const int16_t* in, int frames, int from);

    SoundList& m_list;
    int m_rate = 0;
    std::vector<int16_t> m_block;
    std::vector<int16_t> m_pending;  // converted, not yet handed out
    size_t m_pendingAt = 0;
    // The converter: the position in the input (frames of the block; -1 is
    // the last frame of the block before) and that last frame.
    double m_pos = 0;
    int m_from = 0;
    int16_t m_last[2] = {0, 0};
    bool m_haveLast = false;
};

}  // namespace vorn
