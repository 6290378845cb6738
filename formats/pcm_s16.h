// SPDX-License-Identifier: MIT
// Float decoder output to the 16-bit stereo the adapters play.
#pragma once

#include <cstdint>

namespace vorn::formats {

// Interleaves two float channels (full scale +-1) into 16-bit stereo,
// rounded to the nearest value (ties to even) and clipped. `right` may be
// `left` for a mono source.
void InterleaveToS16(const float* left, const float* right, int n, int16_t* out);

}  // namespace vorn::formats
