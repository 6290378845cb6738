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
// output capacitor removes the channels' DC. The channels are stepped only
// from one change of their output to the next, and each change goes into a
// buffer of differences at its exact place between two output samples, so a
// steady tone costs a few operations per change and per sample.
// Allocation-free; one object per chip; times passed in must never go back.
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
    // The most frames one FrameEnd may ask for before they are rendered.
    static constexpr int kMaxFrames = 2048;

    GbApu();
    // Power off, registers and wave RAM clear, time back to 0.
    void Reset();
    // Output rate (8000..192000 Hz is what the engine uses; any positive rate).
    void SetRate(int rate);
    // $FF10-$FF3F; other addresses are ignored (read $FF).
    void Write(int64_t time, uint16_t address, uint8_t value);
    uint8_t Read(int64_t time, uint16_t address);
    // The time at which the next `frames` (1..kMaxFrames) output frames are
    // complete: run the program that writes the registers up to it (a few
    // clocks past is fine), then Render them.
    int64_t FrameEnd(int frames) const;
    // The next `frames` interleaved stereo frames (any count).
    void Render(int16_t* stereo, int frames);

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
        int32_t left = 0, right = 0;  // output x master volume as last put in the buffer
    };
    // Typed views of the registers.
    int Frequency(int c) const;
    bool LengthEnabled(int c) const;
    int32_t StepClocks(int c) const;
    int Output(int c) const;
    static constexpr unsigned kAllChannels = (1u << kChannels) - 1;
    // The frame sequencer up to `to`, and the channels in the mask (bit c).
    void Advance(int64_t to, unsigned channels);
    void RunChannel(int c, int64_t to);
    // The channels the frame sequencer's next step changes (a mask).
    unsigned SequencerTouches() const;
    void AdvanceChannel(int c, int64_t from, int64_t to);
    // Puts channel c's output now (registers, panning, master volume) in the
    // buffer where it differs from what is there.
    void Update(int c);
    void UpdateAll();
    // Output changes by (left, right) (eighth steps x master volume) at `time`.
    void AddDelta(int64_t time, int32_t left, int32_t right);
    // The same in the buffer's units at buffer position `pos` (32.32); leaves
    // m_used and m_split to the caller.
    void AddScaled(uint64_t pos, int32_t left, int32_t right);
    // `steps` noise steps from buffer position `pos`, `stride` apart, each
    // change of the output a swing of twice the amplitude; the register after.
    unsigned RunNoise(unsigned lfsr, bool shortMode, int64_t steps, uint64_t pos, uint64_t stride,
                      int32_t swingL, int32_t swingR);
    void RenderChunk(int16_t* stereo, int frames);
    void ClockSequencer();
    void ClockEnvelope(int c);
    int SweepTarget();
    void Trigger(int c);
    void WriteRegister(uint16_t address, uint8_t value);
    uint8_t& Reg(uint16_t address) { return m_regs[size_t(address - kFirstRegister)]; }
    uint8_t Reg(uint16_t address) const { return m_regs[size_t(address - kFirstRegister)]; }

    std::array<uint8_t, 0x30> m_regs{};
    std::array<Channel, kChannels> m_ch;
    uint16_t m_lfsr = 0x7FFF;
    uint16_t m_shadow = 0;  // the sweep's frequency
    int m_sweepTimer = 0;
    bool m_sweepOn = false;
    int m_sequencerStep = 0;
    int64_t m_sequencerAt = 0;
    std::array<int64_t, kChannels> m_at{};  // the time each channel has run to

    // Output frame k covers buffer positions [k, k+1) in 32.32 fixed point;
    // time t lies at m_startPos + (t - m_frameTime) x m_factor.
    static constexpr int kSlack = 16;     // frames past the end a late write may reach
    static constexpr int kFraction = 14;  // fraction bits of the buffer's output units
    static constexpr int32_t kScale = kUnit << (kFraction - 6);  // per eighth step x (master + 1)
    uint64_t m_factor = 0, m_startPos = 0;
    int64_t m_frameTime = 0;
    // Differences of the output, interleaved left/right; after each Render
    // only the first m_used frames may be non-zero.
    std::array<int32_t, 2 * (kMaxFrames + kSlack)> m_delta{};
    int m_used = 0;
    bool m_split = false;  // a difference in the buffer is not alike on both sides
    // The high-passed output of the last frame rendered, leaked once (a
    // leaky sum of the differences).
    int32_t m_sumLeft = 0, m_sumRight = 0;
    int m_leakShift = 9;
};

}  // namespace vorn::chips
