// SPDX-License-Identifier: MIT
// The Game Boy's sound unit at its 4.194304 MHz clock: two pulse channels
// (four duties, length counter, volume envelope; frequency sweep on the
// first), the wave channel (32 4-bit samples, output shift), noise (15- or
// 7-bit shift register, divisor and shift), the frame sequencer (length 256
// Hz, sweep 128 Hz, envelope 64 Hz), the NR50 master volumes, the NR51
// panning and the NR52 power switch.
//
// Writes and reads carry the time (in sound clocks, rising from Reset) at
// which they happen, so a change lands on the clock it was made. Each output
// sample is the exact average of the channels' output over its stretch of
// time (no aliasing from point sampling), and a high-pass as on the hardware's
// output capacitor removes the channels' DC. Allocation-free; one object per
// chip; times passed in must never go back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::chips {

class GbApu {
public:
    static constexpr int kChannels = 4;  // pulse 1, pulse 2, wave, noise
    static constexpr double kClock = 4194304.0;
    static constexpr uint16_t kFirstRegister = 0xFF10, kLastRegister = 0xFF3F;
    // Output per step of one channel's 4-bit value at master volume 7.
    static constexpr int kUnit = 775;

    GbApu();
    // Power off, registers and wave RAM clear, time back to 0.
    void Reset();
    // Output rate (for the high-pass); any positive rate.
    void SetRate(int rate);
    // $FF10-$FF3F; other addresses are ignored (read $FF).
    void Write(int64_t time, uint16_t address, uint8_t value);
    uint8_t Read(int64_t time, uint16_t address);
    // The sample ending at `end`: the average since the previous one.
    void Sample(int64_t end, int32_t& left, int32_t& right);

    // What channel `c` sounds like now: loudness 0..1 (volume, output shift,
    // panning and master volume; 0 when off) and the length of one waveform
    // cycle in sound clocks (0 for 15-bit noise and silence).
    double Level(int c) const;
    int64_t Period(int c) const;

private:
    struct Channel {
        bool enabled = false, dac = false;
        int length = 0;
        int32_t timer = 0;  // clocks to the next waveform step
        uint8_t position = 0;
        uint8_t volume = 0, envelopeTimer = 0;
        int64_t sum = 0;  // output x clocks since the last mix
    };
    // Typed views of the registers.
    int Frequency(int c) const;
    bool LengthEnabled(int c) const;
    int32_t StepClocks(int c) const;
    int Output(int c) const;
    void Advance(int64_t to);
    void AdvanceChannel(int c, int32_t clocks);
    void ClockSequencer();
    void ClockEnvelope(int c);
    int SweepTarget();
    void Trigger(int c);
    void Mix();
    uint8_t& Reg(uint16_t address) { return m_regs[size_t(address - kFirstRegister)]; }
    uint8_t Reg(uint16_t address) const { return m_regs[size_t(address - kFirstRegister)]; }

    std::array<uint8_t, 0x30> m_regs{};
    std::array<Channel, kChannels> m_ch;
    uint16_t m_lfsr = 0x7FFF;
    uint16_t m_shadow = 0;  // the sweep's frequency
    int m_sweepTimer = 0;
    bool m_sweepOn = false;
    int m_sequencerStep = 0;
    int64_t m_time = 0, m_sequencerAt = 0, m_sampleStart = 0;
    int64_t m_mixLeft = 0, m_mixRight = 0;
    double m_highPass = 0.999, m_lastInL = 0, m_lastInR = 0, m_lastOutL = 0, m_lastOutR = 0;
};

}  // namespace vorn::chips
