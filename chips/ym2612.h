// SPDX-License-Identifier: MIT
// Yamaha YM2612 (OPN2), the FM chip of the Sega Mega Drive: the OPN FM part
// run at the chip's native rate (clock / 144), averaged down to the output
// rate, plus the 8-bit DAC that stands in for channel 6.
//
// Call order: Init, then Reset, Write and Render in any order, all from one
// thread. Render writes 32-bit stereo frames; each FM side lies in
// -65536..65535 and the DAC adds up to about 8190 more, so the caller
// saturates when it narrows to 16 bits. Nothing allocates after Init.
#pragma once

#include <array>
#include <cstdint>

#include "chips/opn_fm.h"

namespace vorn::chips {

class Ym2612 {
public:
    static constexpr int kDacCapacity = 8192;  // DAC samples kept per Render

    Ym2612() = default;

    // Sets the clocks and rates, resets the chip, sets the FM and DAC levels
    // to 0 dB and unmutes every channel. Only interpolation at an output rate
    // below the native rate is supported; false otherwise.
    bool Init(int clock, int rate, bool interpolate);
    void Reset();
    // reg 0x000-0x0FF port 0, 0x100-0x1FF port 1.
    void Write(int reg, int value);
    // Writes (does not add) `frames` interleaved stereo frames, unsaturated.
    void Render(int32_t* stereo, int frames);

    void SetMuted(int channel, bool muted) { m_fm.SetMuted(channel, muted); }

    int nativeRate() const { return m_nativeRate; }
    int chipRate() const { return m_chipRate; }
    int interpolationStep() const { return m_step; }
    const OpnFm& fm() const { return m_fm; }

private:
    void SetRates();
    void MixDac(int32_t* buffer, int frames);

    OpnFm m_fm;
    int m_clock = 0, m_rate = 0;
    bool m_interpolate = false;
    int m_prescaler = 0;
    int m_nativeRate = 0, m_chipRate = 0, m_step = 16384;
    int m_room = 0x3FFF;
    int64_t m_accLeft = 0, m_accRight = 0;
    int m_dacLevel = 4095;

    std::array<uint8_t, kDacCapacity + 1>
        m_dac{};  // [0] holds the last sample of the previous Render
    int m_dacCount = 0;
    bool m_dacEnabled = false;
    bool m_dacPendingDisable = false;
};

}  // namespace vorn::chips
