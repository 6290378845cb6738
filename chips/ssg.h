// SPDX-License-Identifier: MIT
// The SSG: the AY-3-8910 compatible part of the OPN chips (YM2610 and kin):
// three square-wave tones, one noise generator (17-bit shift register), a
// mixer, and the envelope generator with its ten shapes.
//
// Timing follows the chip's documented formulas for its input clock fC:
// tone f = fC / (16 TP), noise shift rate fC / (16 NP), envelope step rate
// fC / (16 EP) (a ramp has 16 steps). Output is unipolar per channel, box-
// averaged from the chip's tick rate (fC / 8) down to the output rate.
// One thread at a time; nothing allocates after Init.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::chips {

class Ssg {
public:
    static constexpr int kChannels = 3;
    // The level of one channel at volume 15.
    static constexpr int kMaxLevel = 8191;

    // fC is the SSG's own clock (the YM2610 feeds its master clock / 4).
    bool Init(int clock, int rate);
    void Reset();
    void Write(int reg, int value);
    int Read(int reg) const { return m_regs[reg & 15]; }
    // Renders `frames` samples per channel into three buffers (any may be null).
    void Render(int16_t* ch0, int16_t* ch1, int16_t* ch2, int frames);

    // State a panel reads.
    int tonePeriod(int ch) const { return m_period[ch]; }
    // 0-15, 0 when the mixer disables the tone; envelope channels report the envelope level.
    int volume(int ch) const;
    int clock() const { return m_clock; }

private:
    void Tick();
    // `ticks` ticks at once, for silent stretches.
    void Advance(int64_t ticks);
    void StepNoise();
    void StepEnvelope();
    void RestartEnvelope();
    int NoisePeriod() const;

    int m_clock = 0, m_rate = 0;
    std::array<uint8_t, 16> m_regs{};
    std::array<int, kChannels> m_period{}, m_count{};
    std::array<bool, kChannels> m_tone{};
    int m_noiseCount = 0;
    uint32_t m_lfsr = 1;
    int m_envPeriod = 0, m_envCount = 0, m_envStep = 0;
    bool m_envHold = false, m_envAttack = false, m_envAlternate = false, m_envHoldShape = false;
    int m_envLevel = 0;
    // Ticks (fC / 8) per output frame in 16.16 fixed point, and the fraction carried.
    uint64_t m_ticksPerFrame = 0, m_tickFraction = 0;
    std::array<int, 16> m_levels{};
};

}  // namespace vorn::chips
