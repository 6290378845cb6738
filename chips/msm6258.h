// SPDX-License-Identifier: MIT
// The OKI MSM6258 ADPCM decoder: 4-bit codes (bit 3 the sign, bits 0-2 the
// size in quarters of the step) to a 12-bit signal, with the 49-step table
// and its index adjustment. The X68000 stores two codes per byte, the low
// nibble first. No allocation; one thread at a time.
#pragma once

#include <cstdint>

namespace vorn::chips {

class Msm6258Decoder {
public:
    void Reset() {
        m_signal = 0;
        m_index = 0;
    }
    // One 4-bit code; answers the new signal (-2048..2047).
    int Decode(int code);
    int signal() const { return m_signal; }

private:
    int m_signal = 0;
    int m_index = 0;
};

}  // namespace vorn::chips
