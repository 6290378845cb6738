// SPDX-License-Identifier: MIT
// The output's sample helpers: what counts as silence, a device region given
// as two parts, and what the fill pass writes straight into the device
// (silence, a fade to silence). Sound thread.
#pragma once

#include <cstdint>

namespace vorn {

class AudioOutputDevice;

namespace output_fill {

// Below this level a sample counts as silence: a decoder's or encoder's
// leading near-silence (a station's first frames) is not yet sound, and what
// rises out of it is judged as sound out of silence.
constexpr int kQuietLevel = 64;

bool Quiet(const int16_t* v);
bool AllQuiet(const void* data, int32_t bytes);

// The frames of a device region given as two parts.
struct Region {
    uint8_t* p1;
    int32_t n1;
    uint8_t* p2;
    int32_t n2;
    int Frames() const { return (n1 + n2) / 4; }
    int16_t* Frame(int i) const {
        const int32_t at = i * 4;
        return reinterpret_cast<int16_t*>(at < n1 ? p1 + at : p2 + (at - n1));
    }
};

// The first `frames` frames of `r` fall linearly towards silence
// ((frames - i) / (frames + 1)).
void FadeOut(const Region& r, int frames);
// A gain in 1/1024 units that moves to a new one a step every frame, so a
// change of level ramps instead of stepping.
class LevelRamp {
public:
    void Set(int32_t gain) { Move(gain, gain, 0); }
    // From `from` (the gain the move begins at) to `to` over `frames`.
    void Move(int32_t from, int32_t to, int frames) {
        m_from = m_last = from;
        m_to = to;
        m_frames = frames;
        m_pos = 0;
    }
    int32_t Target() const { return m_to; }
    int32_t Last() const { return m_last; }
    // The gain of the next frame.
    int32_t Next() {
        if (m_pos >= m_frames) return m_last = m_to;
        ++m_pos;
        return m_last =
                   static_cast<int32_t>(m_from + int64_t{m_to - m_from} * m_pos / (m_frames + 1));
    }

private:
    int32_t m_from = 1024, m_to = 1024, m_last = 1024;
    int m_frames = 0, m_pos = 0;
};

// A sample at a gain in 1/1024 units, saturating.
inline int16_t Scale(int16_t v, int64_t gain) {
    const int64_t x = v * gain;
    return x >= 0x2000000 ? 32767 : x < -0x2000000 ? -32768 : static_cast<int16_t>(x >> 10);
}

// Zeroes `bytes` of the device buffer from `offset` on, wrapping.
void ZeroDevice(AudioOutputDevice* dev, int32_t offset, int32_t bytes);
// The `frames` frames of the device from `offset` on fade out as FadeOut's;
// nothing when frames <= 0.
void FadeDeviceOut(AudioOutputDevice* dev, int32_t offset, int frames);

}  // namespace output_fill
}  // namespace vorn
