// SPDX-License-Identifier: MIT
// The Yamaha FM detune (DT1) table shared by the OPN and OPM cores: the
// frequency offset for DT1 1-3 (4-7 are the same, negative) by the 5-bit key
// code, in steps of the chip's 20-bit phase increment.
#pragma once

#include <cstdint>

namespace vorn::chips {

inline constexpr uint8_t kFmDetune[4][32] = {
    {0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
     2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2,  2,  3,  3,  3,  4,  4,  4,  5,
     5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2,  2,  3,  3,  3,  4,  4,  4,  5,  5,  6,  6,  7,
     8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22}};

}  // namespace vorn::chips
