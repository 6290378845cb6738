// SPDX-License-Identifier: MIT
// The HuC6280's sound generator: six channels of 32-sample 5-bit waveforms
// clocked at 3.58 MHz, each with a direct (DDA) mode, noise on channels 5 and
// 6, channel 2 frequency-modulated by channel 1 (the LFO), per-channel and
// main left/right balance, and the logarithmic volume curve (1.5 dB per
// volume step, 3 dB per balance step).
//
// Each output sample is the exact average of every channel's output over the
// sample's stretch of chip time (no aliasing from point sampling).
// Allocation-free; one object per chip.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::chips {

class Huc6280Psg {
public:
    static constexpr int kChannels = 6;
    static constexpr double kClock = 3579545.0;
    // Peak output of one full-volume channel playing a full-range waveform.
    static constexpr int kFullAmplitude = 4991;

    Huc6280Psg();
    void Reset();
    void SetRate(int rate);
    // Register 0..9 of the sound block ($0800-$0809 of the I/O page).
    void Write(int reg, uint8_t value);
    // One stereo output sample, advancing the chip by one sample's time.
    void Sample(int32_t& left, int32_t& right);

    // What the registers say about channel `c` now: its loudness (0..1, the
    // louder side, 0 when off) and its tone period in chip clocks (0 for
    // noise, direct output or silence).
    double Level(int c) const;
    int Period(int c) const;

private:
    struct Channel {
        uint16_t frequency = 0;  // 12 bits; 0 counts as 4096
        uint8_t control = 0;     // bit 7 on, bit 6 direct, bits 0-4 volume
        uint8_t balance = 0xFF;
        uint8_t noise = 0;  // bit 7 on, bits 0-4 rate
        uint8_t dda = 0;
        uint8_t writeIndex = 0, index = 0;
        std::array<uint8_t, 32> wave{};
        int64_t counter = 0;  // 16.16 chip clocks to the next step
        uint32_t lfsr = 1;
        int32_t gainL = 0, gainR = 0;
    };
    void UpdateGains(int c);
    int64_t PeriodOf(int c) const;
    int32_t Average(Channel& ch, int64_t periodFixed, bool noise);

    std::array<Channel, kChannels> m_ch;
    int m_select = 0;
    uint8_t m_main = 0;
    uint8_t m_lfoFrequency = 0, m_lfoControl = 0;
    int64_t m_step = 0;  // 16.16 chip clocks per output sample
};

}  // namespace vorn::chips
