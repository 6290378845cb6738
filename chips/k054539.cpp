// SPDX-License-Identifier: MIT
#include "chips/k054539.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {

namespace {

// Built once. volume[i] = 0.25 x 10^(-0.028125 i), so each step is 20 x 0.028125 = 0.5625 dB down.
// pan[k] = sqrt((14 - k) / 14): 1 at k 0, 0 at k 14, about 0.707 at the centre 7. RenderChannel
// pairs pan[k] with pan[14 - k], so the two sides' squares sum to 1.
struct Tables {
    double volume[256];
    double pan[15];
    Tables() {
        for (int i = 0; i < 256; ++i) volume[i] = 0.25 * std::pow(10.0, -0.028125 * i);
        for (int k = 0; k < 15; ++k) pan[k] = std::sqrt(14.0 - k) / std::sqrt(14.0);
    }
};

const Tables& GetTables() {
    static const Tables s_tables;
    return s_tables;
}

// DPCM deltas: k^2 x 256 for 0..7, -(16 - k)^2 x 256 for 8..15.
constexpr int32_t kDpcmStep[16] = {0,      256,    1024,  2304,  4096,  6400,  9216,  12544,
                                   -16384, -12544, -9216, -6400, -4096, -2304, -1024, -256};

// Bits 2-3 of a channel's mode register; the remaining value 0xC plays nothing.
constexpr int kTypePcm8 = 0x0, kTypePcm16 = 0x4, kTypeDpcm = 0x8;

// Casts toward zero, as std::trunc does: -3.7 gives -3.
int32_t Trunc(double v) { return static_cast<int32_t>(v); }

}  // namespace

// Takes the low 8 bits of the index, so 256 reads entry 0.
double K054539::Volume(int index) { return GetTables().volume[index & 0xFF]; }
double K054539::Pan(int index) { return GetTables().pan[std::clamp(index, 0, 14)]; }
// 17..31 map to 0..14, so 24 gives 7; 0, 16 and 32 fall back to the centre 7.
int K054539::PanIndex(uint8_t panRegister) {
    return panRegister >= 17 && panRegister <= 31 ? panRegister - 17 : 7;
}

// A null ROM counts as size 0. That gives mask 0, and every RomByte then reads 0. The loop grows
// an all-ones mask until it reaches size - 1: 0x30000 gives 0x3FFFF, and masked addresses from
// 0x30000 up read 0 through the size check.
void K054539::AttachRom(const uint8_t* rom, uint32_t size) {
    m_rom = rom;
    m_romSize = rom ? size : 0;
    uint32_t mask = 0;
    while (m_romSize > 0 && mask < m_romSize - 1) mask = mask << 1 | 1;
    m_mask = mask;
}

// Leaves the attached ROM in place. Bank -1 idles the data port: its writes are dropped and its
// reads give 0.
void K054539::Reset() {
    m_regs.fill(0);
    m_reverb.fill(0);
    m_channels.fill(Channel{});
    m_portPosition = 0;
    m_portLimit = 0;
    m_portBank = -1;
}

// The value is always stored first. Key on ORs into the playing bits of 0x22C, key off clears
// them, and both act only while updates are on.
void K054539::Write(int reg, uint8_t value) {
    if (reg < 0 || reg >= kRegisters) return;
    m_regs[reg] = value;
    switch (reg) {
        case 0x214:
            if (UpdatesOn()) m_regs[0x22C] |= value;
            break;
        case 0x215:
            if (UpdatesOn()) m_regs[0x22C] &= static_cast<uint8_t>(~value);
            break;
        // Only the reverb bank stores the byte. A ROM bank just advances the position, which wraps
        // to 0 at the bank's limit.
        case 0x22D:
            if (m_portBank < 0) break;
            if (m_portBank == 0x80) m_reverb[m_portPosition] = value;
            if (++m_portPosition >= m_portLimit) m_portPosition = 0;
            break;
        // Choosing a bank always rewinds the port to 0.
        case 0x22E:
            m_portBank = value;
            m_portLimit = value == 0x80 ? kReverbBytes : kBankBytes;
            m_portPosition = 0;
            break;
        default:
            break;
    }
}

// Reading 0x22D advances and wraps the port position exactly as a write does. The ROM address is
// bank x 0x20000 + position, taken unmasked: bank 1 at position 0 reads ROM byte 0x20000.
uint8_t K054539::Read(int reg) {
    if (reg < 0 || reg >= kRegisters) return 0;
    if (reg != 0x22D) return m_regs[reg];
    if (!(m_regs[0x22F] & 0x10) || m_portBank < 0) return 0;
    uint8_t v;
    if (m_portBank == 0x80) {
        v = m_reverb[m_portPosition];
    } else {
        uint64_t a = uint64_t{static_cast<uint32_t>(m_portBank)} * kBankBytes + m_portPosition;
        v = a < m_romSize ? m_rom[a] : 0;
    }
    if (++m_portPosition >= m_portLimit) m_portPosition = 0;
    return v;
}

void K054539::Render(int32_t* stereo, int frames) {
    if (!stereo || frames <= 0) return;
    std::fill(stereo, stereo + 2 * frames, 0);
    // With output off no channel runs, so positions and playing bits stay frozen.
    if (!(m_regs[0x22F] & 1)) return;
    for (int ch = 0; ch < 8; ++ch)
        if ((m_regs[0x22C] >> ch) & 1) RenderChannel(ch, stereo, frames);
}

// State is kept in locals and stored at the end. A start register different from the stored
// position means a new sample, so the fraction and history are cleared. The write-back below keeps
// the two equal while updates are on. With updates off each call starts the sample again.
void K054539::RenderChannel(int ch, int32_t* stereo, int frames) {
    const Tables& t = GetTables();
    const int base = 0x20 * ch;
    const uint32_t start = Reg24(base + 12) & m_mask;
    const int pan = PanIndex(m_regs[base + 5]);
    const double volume = t.volume[m_regs[base + 3] & 0x7F];
    const double gainLeft = t.pan[pan] * volume;
    const double gainRight = volume * t.pan[14 - pan];
    Channel& c = m_channels[ch];
    int64_t position = c.position;
    uint32_t fraction = c.fraction;
    int32_t current = c.current, previous = c.previous;
    if (static_cast<int64_t>(start) != position) {
        position = start;
        fraction = 0;
        current = previous = 0;
    }
    const uint8_t mode = m_regs[0x200 + 2 * ch];
    const bool loop = m_regs[0x201 + 2 * ch] & 1;
    const int64_t loopStart = Reg24(base + 8) & m_mask;
    int32_t step = static_cast<int32_t>(Reg24(base));
    int direction = 1;
    // Added as unsigned, 0xFFFF0000 takes one ROM step (0x10000) off the fraction. Backwards, the
    // negated step makes the fraction wrap above 0xFFFF, and +0x10000 wraps it back.
    uint32_t stepBack = 0xFFFF0000u;  // -0x10000
    if (mode & 0x20) {
        step = -step;
        direction = -1;
        stepBack = 0x10000;
    }
    const int type = mode & 0xC;

    if (type == kTypePcm8 || type == kTypePcm16) {
        const bool wide = type == kTypePcm16;
        const int32_t endMarker = wide ? -32768 : -128;
        auto sampleAt = [&](int64_t p) -> int32_t {
            if (wide) return static_cast<int16_t>(RomByte(p) | RomByte(p + 1) << 8);
            return static_cast<int8_t>(RomByte(p));
        };
        // A negated step is below 0x10000, so backward 8-bit play is always interpolated.
        const bool interpolate = !wide && step < 0x10000;
        for (int i = 0; i < frames; ++i) {
            fraction += static_cast<uint32_t>(step);
            if (fraction > 0xFFFF) {
                previous = current;
                bool stopped = false;
                for (;;) {
                    // The pointer moves before reading, so the start byte itself is never played.
                    // The loop start, by contrast, is played.
                    position += wide ? 2 * direction : direction;
                    int32_t b = sampleAt(position);
                    current = wide ? b : b * 256;
                    fraction += stepBack;
                    // At an end marker the channel jumps to the loop start when looping. With no
                    // loop, or a marker at the loop start too, it keys off and leaves the rest of
                    // the frames at 0.
                    if (b == endMarker) {
                        if (loop) {
                            position = loopStart;
                            b = sampleAt(position);
                            current = wide ? b : b * 256;
                        }
                        if (!loop || b == endMarker) {
                            KeyOff(ch);
                            stopped = true;
                            break;
                        }
                    }
                    if (fraction < 0x10000) break;
                    previous = current;
                }
                if (stopped) break;
            }
            if (interpolate) {
                const int64_t f = fraction & 0xFFFF;
                // The weight is the fraction: at 0x8000, about half of current and half of
                // previous.
                const double v = static_cast<double>(f * current + (65535 - f) * previous);
                stereo[2 * i] += Trunc(gainLeft * v / 65535.0);
                stereo[2 * i + 1] += Trunc(gainRight * v / 65535.0);
            } else {
                stereo[2 * i] += Trunc(gainLeft * current);
                stereo[2 * i + 1] += Trunc(gainRight * current);
            }
        }
    } else if (type == kTypeDpcm) {
        // Byte position becomes a nibble address. Bit 15 of the fraction holds the half byte, and
        // the fraction is doubled into nibble units, so step 0x10000 plays one nibble per sample.
        // The lines after the loop undo this.
        int64_t nibble = position * 2;
        if (fraction & 0x8000) {
            nibble += 1;
            fraction = (fraction * 2) & 0xFFFF;
        } else {
            fraction *= 2;
        }
        for (int i = 0; i < frames; ++i) {
            fraction += static_cast<uint32_t>(step);
            if (fraction > 0xFFFF) {
                previous = current;
                bool stopped = false;
                for (;;) {
                    nibble += direction;
                    uint8_t b = RomByte(nibble >> 1);
                    fraction += stepBack;
                    if (b == 0x88) {
                        if (loop) {
                            nibble = loopStart * 2;
                            b = RomByte(nibble >> 1);
                        }
                        if (!loop || b == 0x88) {
                            KeyOff(ch);
                            stopped = true;
                            break;
                        }
                    }
                    // An odd nibble takes the high half of the byte: 0x33 gives +2304 either way.
                    // The sum is clamped to 16 bits.
                    const int delta = kDpcmStep[(nibble & 1) ? b >> 4 : b & 15];
                    current = std::clamp(previous + delta, -32768, 32767);
                    if (fraction < 0x10000) break;
                    previous = current;
                }
                if (stopped) break;
            }
            stereo[2 * i] += Trunc(gainLeft * current);
            stereo[2 * i + 1] += Trunc(gainRight * current);
        }
        fraction = (fraction >> 1) + ((nibble & 1) ? 0x8000 : 0);
        position = nibble >> 1;
    } else {
        // Returns before the write-back, so the stored state and the level stay as they were.
        return;  // 0xC: silent, state kept
    }

    c.position = static_cast<int32_t>(position);
    c.fraction = fraction;
    c.current = current;
    c.previous = previous;
    c.level = Trunc(std::max(gainLeft, gainRight) * current);
    // After 50 samples from 0x800 at step 0x10000, registers 12-13 read 0x32 and 0x08, which
    // matches the next call's restart check.
    if (UpdatesOn()) {
        const uint32_t p = static_cast<uint32_t>(position);
        m_regs[base + 12] = static_cast<uint8_t>(p);
        m_regs[base + 13] = static_cast<uint8_t>(p >> 8);
        m_regs[base + 14] = static_cast<uint8_t>(p >> 16);
    }
}

}  // namespace vorn::chips
