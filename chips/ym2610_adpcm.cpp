// SPDX-License-Identifier: MIT
#include "chips/ym2610_adpcm.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {
namespace {

// 49 ADPCM-A step sizes. AdpcmADecode keeps its index within 0..48.
constexpr int kStepSizeA[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// The nibble's magnitude (low three bits) picks the index change: -1 for 0-3, up to +9 for 7.
constexpr int kStepAdjustA[8] = {-1, -1, -1, -1, 2, 5, 7, 9};
// The ADPCM-B delta is scaled by these /64, from 57/64 ≈ 0.89 for small magnitudes to 153/64 ≈
// 2.39 for 7.
constexpr int kDeltaScaleB[8] = {57, 57, 57, 57, 77, 102, 128, 153};

// Linear gain (x 256) of an attenuation in 0.75 dB steps.
int GainOf(int steps) {
    // The table is built once, on the first call. Entry i is 256 × 10^(-0.75i/20), so 8 steps (6
    // dB) gives 128.
    static const auto table = [] {
        std::array<int, 128> t{};
        for (int i = 0; i < 128; ++i)
            t[size_t(i)] = int(std::lround(256.0 * std::pow(10.0, -0.75 * i / 20.0)));
        return t;
    }();
    // A negative count reads as unity (256). 128 steps or more is silence.
    return steps >= 128 ? 0 : table[size_t(std::max(steps, 0))];
}

int Nibble(const uint8_t* rom, size_t size, uint32_t address) {
    // Addresses count nibbles, two per byte. A null ROM or an address past its end reads nibble 0.
    const uint32_t byte = address >> 1;
    if (!rom || byte >= size) return 0;
    // The high nibble plays first.
    return (address & 1) ? rom[byte] & 15 : rom[byte] >> 4;
}

}  // namespace

int AdpcmADecode(int nibble, int& acc, int& stepIndex) {
    // diff = (2m+1) × step / 8, where m is the low three bits and bit 3 gives the sign. For
    // example, at index 0 (step 16) nibble 7 adds 30 and moves the index to 9, while 0xF subtracts
    // 30.
    const int diff = ((2 * (nibble & 7) + 1) * kStepSizeA[stepIndex]) / 8;
    acc += (nibble & 8) ? -diff : diff;
    // 12-bit accumulator: wraps, as the chip's does.
    acc &= 0xFFF;
    // This sign-extends 12 bits. For example, 0x7F0 + 0x20 = 0x810 reads as -2032.
    if (acc & 0x800) acc -= 0x1000;
    stepIndex = std::clamp(stepIndex + kStepAdjustA[nibble & 7], 0, 48);
    return acc;
}

int AdpcmBDecode(int nibble, int& acc, int& delta) {
    // Unlike ADPCM-A, the accumulator saturates at 16 bits and delta stays within 127..24576. For
    // example, delta 127 with nibble 7 adds 238, and delta becomes 303.
    const int diff = (delta * (2 * (nibble & 7) + 1)) / 8;
    acc = std::clamp(acc + ((nibble & 8) ? -diff : diff), -32768, 32767);
    delta = std::clamp((delta * kDeltaScaleB[nibble & 7]) / 64, 127, 24576);
    return acc;
}

void AdpcmA::Init(int clock, int rate, const uint8_t* rom, size_t size) {
    m_rom = rom;
    m_size = size;
    // This is a 16.16 count of nibbles per output sample at fM / 432 nibbles per second. At 8 MHz
    // and 44100 Hz it is about 27519, or 0.42 nibbles per sample.
    m_step = rate > 0 ? uint32_t((uint64_t(clock) << 16) / 432 / uint64_t(rate)) : 0;
    Reset();
}

void AdpcmA::Reset() {
    m_ch = {};
    m_regs = {};
    m_totalLevel = 0;
}

void AdpcmA::KeyOn(int c) {
    Channel& ch = m_ch[size_t(c)];
    // Start and end registers give 256-byte units. End includes its whole last unit through |
    // 0xFF. Start is doubled into a nibble address.
    ch.start = uint32_t((m_regs[size_t(0x18 + c)] << 8 | m_regs[size_t(0x10 + c)])) << 8;
    ch.end = (uint32_t((m_regs[size_t(0x28 + c)] << 8 | m_regs[size_t(0x20 + c)])) << 8) | 0xFF;
    ch.address = ch.start * 2;
    ch.acc = 0;
    ch.stepIndex = 0;
    ch.sample = 0;
    ch.pos = 0;
    ch.playing = true;
}

void AdpcmA::Write(int reg, int value) {
    if (reg < 0 || reg >= 0x30) return;
    value &= 0xFF;
    m_regs[size_t(reg)] = uint8_t(value);
    if (reg == 0x00) {
        for (int c = 0; c < kChannels; ++c) {
            // Each low bit selects a channel. Bit 7 set stops (dumps) the selected channels;
            // clear, it restarts them from their start address.
            if (!(value & (1 << c))) continue;
            if (value & 0x80)
                m_ch[size_t(c)].playing = false;  // dump
            else
                KeyOn(c);
        }
    } else if (reg == 0x01) {
        m_totalLevel = value & 0x3F;
    } else if (reg >= 0x08 && reg <= 0x0D) {
        // Level is five bits. Of the pan byte, bit 7 feeds left and bit 6 feeds right in Mix.
        m_ch[size_t(reg - 8)].level = value & 0x1F;
        m_ch[size_t(reg - 8)].pan = value & 0xC0;
    }
}

int AdpcmA::Mix(int32_t* left, int32_t* right, int frames) {
    int ended = 0;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = m_ch[size_t(c)];
        if (!ch.playing) continue;
        // Attenuation is (63 - TL) + (31 - level) steps of 0.75 dB. Both at maximum gives unity,
        // and TL 63 with level 23 gives 8 steps, a gain of 128.
        const int gain = GainOf((63 - m_totalLevel) + (31 - ch.level));
        for (int i = 0; i < frames && ch.playing; ++i) {
            ch.pos += m_step;
            // Each whole unit in pos consumes one nibble, so one output frame may decode several
            // nibbles or none.
            while (ch.pos >= 0x10000) {
                ch.pos -= 0x10000;
                // The end test comes before decoding: the end byte is inclusive, and the ROM size
                // also ends a channel. Each ended channel sets its bit in the return value.
                if ((ch.address >> 1) > ch.end || (ch.address >> 1) >= m_size) {
                    ch.playing = false;
                    ch.sample = 0;
                    ended |= 1 << c;
                    break;
                }
                ch.sample = AdpcmADecode(Nibble(m_rom, m_size, ch.address), ch.acc, ch.stepIndex);
                ++ch.address;
            }
            // The 12-bit sample times 4 spans about ±8188 before gain. For example, 2047 at gain
            // 256 gives 8188.
            const int v = (ch.sample * 4 * gain) >> 8;
            if (ch.pan & 0x80) left[i] += v;
            if (ch.pan & 0x40) right[i] += v;
        }
    }
    return ended;
}

void AdpcmB::Init(int clock, int rate, const uint8_t* rom, size_t size) {
    m_clock = clock;
    m_rate = rate;
    m_rom = rom;
    m_size = size;
    Reset();
}

void AdpcmB::Reset() {
    m_s = {};
    m_regs = {};
    // Recomputes m_step with deltaN now zero, so nothing advances until 0x19/0x1A are written.
    UpdateStep();
}

void AdpcmB::UpdateStep() {
    // delta-N / 65536 x fM / 144 nibbles per second.
    m_step = m_rate > 0 ? (uint64_t(m_s.deltaN) * uint64_t(m_clock)) / 144 / uint64_t(m_rate) : 0;
}

void AdpcmB::Write(int reg, int value) {
    const int r = reg - 0x10;
    if (r < 0 || r >= 0x10) return;
    value &= 0xFF;
    m_regs[size_t(r)] = uint8_t(value);
    switch (r) {
        case 0x0:
            // Bit 0 stops playback and skips the rest of the register, repeat included.
            if (value & 0x01) {  // reset
                m_s.playing = false;
                break;
            }
            m_s.repeat = (value & 0x10) != 0;
            if (value & 0x80) {
                // Start reads registers 2-5 as stored, so they must be written before this start
                // bit.
                m_s.start = uint32_t(m_regs[3] << 8 | m_regs[2]) << 8;
                m_s.end = (uint32_t(m_regs[5] << 8 | m_regs[4]) << 8) | 0xFF;
                m_s.address = m_s.start * 2;
                m_s.acc = m_s.sample = m_s.previous = 0;
                m_s.delta = 127;
                m_s.pos = 0;
                m_s.playing = true;
            } else {
                m_s.playing = false;
            }
            break;
        case 0x1:
            m_s.pan = value & 0xC0;
            break;
        case 0x9:
        case 0xA:
            // The 16-bit delta-N is rebuilt from both stored bytes on either write, so the write
            // order does not matter.
            m_s.deltaN = m_regs[0xA] << 8 | m_regs[0x9];
            UpdateStep();
            break;
        case 0xB:
            m_s.level = value;
            break;
        default:
            break;
    }
}

int AdpcmB::Mix(int32_t* left, int32_t* right, int frames) {
    if (!m_s.playing) return 0;
    int ended = 0;
    for (int i = 0; i < frames && m_s.playing; ++i) {
        m_s.pos += m_step;
        while (m_s.pos >= 0x10000) {
            m_s.pos -= 0x10000;
            if ((m_s.address >> 1) > m_s.end || (m_s.address >> 1) >= m_size) {
                // With repeat on, the address, accumulator and delta restart while the loop goes
                // on decoding. previous keeps its value, so the seam still interpolates.
                if (m_s.repeat) {
                    m_s.address = m_s.start * 2;
                    m_s.acc = 0;
                    m_s.delta = 127;
                } else {
                    m_s.playing = false;
                    m_s.sample = m_s.previous = 0;
                    // 0x80 is ADPCM-B's end bit, which Ym2610 ORs into status 1.
                    ended = 0x80;
                    break;
                }
            }
            m_s.previous = m_s.sample;
            m_s.sample = AdpcmBDecode(Nibble(m_rom, m_size, m_s.address), m_s.acc, m_s.delta);
            ++m_s.address;
        }
        // Linear between the last two results: the rate can be far above or below the output's.
        const int frac = int(m_s.pos >> 4) & 0xFFF;
        // The fraction is the top 12 bits of pos's 16. For example, pos 0x8000 gives 0x800, the
        // midpoint of the two samples.
        const int s = m_s.previous + (((m_s.sample - m_s.previous) * frac) >> 12);
        // Level 255 gives about half scale: 32767 becomes 16319.
        const int v = (s * m_s.level) >> 9;
        if (m_s.pan & 0x80) left[i] += v;
        if (m_s.pan & 0x40) right[i] += v;
    }
    return ended;
}

}  // namespace vorn::chips
