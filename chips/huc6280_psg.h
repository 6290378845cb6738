// SPDX-License-Identifier: MIT
// The HuC6280's sound generator: six channels of 32-sample 5-bit waveforms
// clocked at 3.58 MHz, each with a direct (DDA) mode, noise on channels 5 and
// 6, channel 2 frequency-modulated by channel 1 (the LFO), per-channel and
// main left/right balance, and the logarithmic volume curve (1.5 dB per
// volume step, 3 dB per balance step).
//
// Each output sample is the exact average of every channel's output over the
// sample's stretch of chip time (no aliasing from point sampling). The chip
// runs from event to event: a channel costs work only where its output level
// changes, each change lands in a shared stereo buffer as an area-weighted
// step, and the buffer is summed into samples when they are read.
//
// Time is counted in cycles of the CPU's fast clock (twice the chip's clock)
// from the start of the current frame. Allocation-free; one object per chip.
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
    // Most samples a frame may hold before they are read.
    static constexpr int kMaxFrames = 4096;

    Huc6280Psg();
    void Reset();
    void SetRate(int rate);
    // Register 0..9 of the sound block ($0800-$0809 of the I/O page), written
    // at cycle `time` of the frame (times never go back within a frame), or
    // at the chip's present time.
    void WriteAt(int64_t time, int reg, uint8_t value);
    void Write(int reg, uint8_t value) { WriteAt(m_now, reg, value); }
    // The cycle of this frame at which `frames` more samples (at most
    // kMaxFrames in all) are complete.
    int64_t CyclesFor(int frames) const;
    // Runs the chip to cycle `time` and starts the next frame there.
    void EndFrame(int64_t time);
    // Samples complete and not yet read.
    int Available() const { return m_offset > 0 ? int(m_offset >> 32) : 0; }
    // Writes (does not add) `frames` (at most Available()) interleaved stereo
    // frames; a full channel peaks at kFullAmplitude.
    void Render(int32_t* stereo, int frames);
    // One stereo frame, advancing the chip by one sample's time (for callers
    // that write registers between single samples).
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
        int64_t time = 0;     // cycle of the frame the channel has run to
        int64_t counter = 0;  // cycles from there to the next step
        uint32_t lfsr = 1;
        int32_t gainL = 0, gainR = 0;
        int32_t ampL = 0, ampR = 0;  // the output the buffer holds, in 1/4096 units
        // Steps from each index to the next different sample (32: none).
        std::array<uint8_t, 32> runs{};
        bool runsStale = true;
        bool averaged = false;  // the output holds the waveform's mean
    };
    void UpdateGains(int c);
    int64_t PeriodOf(int c) const;
    int64_t StepCycles(int c) const;
    int Value(int c) const;
    void UpdateOutput(int c, int64_t time);
    void SetOutput(Channel& ch, int64_t time, int32_t left, int32_t right);
    void RunChannel(int c, int64_t to);
    void RunPair(int64_t to);
    static void UpdateRuns(Channel& ch);
    void RunTo(int64_t time);
    void AddDelta(int64_t time, int32_t left, int32_t right);
    void Consume(int frames);

    std::array<Channel, kChannels> m_ch;
    int m_select = 0;
    uint8_t m_main = 0;
    uint8_t m_lfoFrequency = 0, m_lfoControl = 0;

    int64_t m_now = 0;              // the latest cycle of the frame written at
    uint64_t m_factor = 0;          // samples per cycle, 32.32 fixed
    int64_t m_offset = 0;           // sample position of cycle 0 of this frame, 32.32
    int64_t m_cyclesPerSample = 0;  // whole cycles, for the inaudible-tone shortcut
    int32_t m_sumL = 0, m_sumR = 0;
    // Interleaved stereo steps: the sum of the entries up to a sample is its value.
    std::array<int32_t, 2 * (kMaxFrames + 2)> m_buffer{};
};

}  // namespace vorn::chips
