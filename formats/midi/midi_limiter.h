// SPDX-License-Identifier: MIT
// A peak limiter for the synthesiser's output: dense passages of a song
// (many loud notes at once) sum past full scale, and clipping them would be
// heard as crackle. The limiter looks one slice (64 frames) ahead and lowers
// the gain smoothly before a peak arrives, so no sample leaves above the
// ceiling; the gain comes back over about 200 ms. Below the ceiling the
// sound passes unchanged, one slice late.
//
// One thread uses an instance (the synthesiser thread); no allocation.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::midi {

class PeakLimiter {
public:
    static constexpr int kSliceFrames = 64;
    // -1 dB of full scale.
    static constexpr float kCeiling = 0.891f;

    // Takes `frames` (a multiple of kSliceFrames) interleaved stereo frames
    // in -1..1 and writes as many 16-bit frames to `out`, delayed by one slice.
    void Process(const float* in, int16_t* out, int frames);
    // Forgets the slice held back (after a seek or a new song).
    void Clear();
    float Gain() const { return m_gain; }

private:
    std::array<float, 2 * kSliceFrames> m_held{};
    float m_heldPeak = 0;
    float m_gain = 1;
};

}  // namespace vorn::midi
