// SPDX-License-Identifier: MIT
#include "chips/msm6258.h"

#include <algorithm>

namespace vorn::chips {

namespace {

constexpr int16_t kStep[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                               55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                               190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                               658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr int8_t kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

// The magnitude is step/8, plus step/4, step/2 and step for bits 0-2, and bit 3 negates it. The
// sum is then held to 12 bits. From index 0 (step 16), code 7 gives 2 + 4 + 8 + 16 = 30.
int Msm6258Decoder::Decode(int code) {
    const int step = kStep[m_index];
    int diff = step >> 3;
    if (code & 1) diff += step >> 2;
    if (code & 2) diff += step >> 1;
    if (code & 4) diff += step;
    m_signal = std::clamp(m_signal + ((code & 8) ? -diff : diff), -2048, 2047);
    // Codes 0-3 move the index down one row, and 4-7 move it up by 2 to 8 (code 7 takes index 0 to
    // 8). The clamp keeps it in the 49-row table.
    m_index = std::clamp(m_index + kIndexShift[code & 7], 0, 48);
    return m_signal;
}

}  // namespace vorn::chips
