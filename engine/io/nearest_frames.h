// SPDX-License-Identifier: MIT
// Resampling without a filter: each output frame is the input frame at or
// before its place, the place kept in 1/4096 of a frame. Cheap enough for any
// thread; for sound that is encoded or played as it comes (the caster's feed,
// a radio stream at another rate than the output).
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn {

// Input frames per output frame, in 1/4096 (rates > 0).
inline uint32_t NearestFrameStep(int fromRate, int toRate) {
    return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(fromRate)} << 12) /
                                 static_cast<uint32_t>(toRate));
}

// Copies stereo 16-bit frames (4 bytes each, no alignment asked of either
// buffer) from in[*index] on, while *index < inFrames and fewer than
// outFrames are written; answers the frames written. *index may end past
// inFrames by what the last step passed over; *phase keeps the part of a frame
// below one (0..4095) between calls.
inline int CopyNearestFrames(const uint8_t* in, int inFrames, int* index, uint32_t* phase,
                             uint32_t step, uint8_t* out, int outFrames) {
    int n = 0;
    while (n < outFrames && *index < inFrames) {
        std::memcpy(out + 4 * n++, in + 4 * *index, 4);
        *phase += step;
        *index += static_cast<int>(*phase >> 12);
        *phase &= 0xFFF;
    }
    return n;
}

}  // namespace vorn
