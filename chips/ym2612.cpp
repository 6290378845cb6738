// SPDX-License-Identifier: MIT
#include "chips/ym2612.h"

#include <algorithm>

namespace vorn::chips {

namespace {
// Divisor per prescaler register, indexed by reg - 0x2D. With a 7670428 Hz clock: 7670428 / 2 / 6
// / 12 = 53266 Hz native rate.
constexpr int kPrescalerDivisor[3] = {6, 3, 2};
}

bool Ym2612::Init(int clock, int rate, bool interpolate) {
    if (clock <= 0 || rate <= 0) return false;
    m_clock = clock;
    m_rate = rate;
    m_interpolate = interpolate;
    m_prescaler = 0;
    SetRates();
    if (m_chipRate <= 0) return false;
    Reset();
    m_fm.SetVolumeFactor(16384);
    m_dacLevel = 4095;
    for (int c = 0; c < OpnFm::kChannels; ++c) m_fm.SetMuted(c, false);
    return true;
}

void Ym2612::SetRates() {
    const int fmClock = m_clock / 2;
    m_nativeRate = fmClock / kPrescalerDivisor[m_prescaler] / 12;
    // At a 44100 Hz output and 53266 native: r starts at 106532, where 44100 x 16384 / r = 6782 <=
    // 8192, so r halves to 53266, which gives 13564 and ends the loop; the chip rate is 53266 and
    // the step 13564.
    if (m_interpolate && m_nativeRate > 0) {
        // Halve from twice the native rate until one chip sample covers more
        // than half an output sample.
        int64_t r = 2LL * m_nativeRate;
        while (r > 1 && (static_cast<int64_t>(m_rate) * 16384) / r <= 8192) r /= 2;
        m_chipRate = static_cast<int>(r);
        // m_step is the share of one output frame covered by one chip sample, in 1/16384 units.
        m_step = static_cast<int>((static_cast<int64_t>(m_rate) * 16384) / r);
        // Output rates at or above the chip rate are not supported: one chip
        // sample per output sample then.
        if (m_step > 16384) m_step = 16384;
    } else {
        // Without interpolation the chip runs at the output rate, one chip sample per frame.
        m_chipRate = m_rate;
        m_step = 16384;
    }
    if (m_chipRate <= 0) return;
    // Native-to-chip ratio in 1/4096 units, rounded: 4096 when the two match, 8192 after one
    // halving.
    const int ratio =
        static_cast<int>((static_cast<int64_t>(m_nativeRate) * 4096 + m_chipRate / 2) / m_chipRate);
    m_fm.SetRatio(ratio);
}

void Ym2612::Reset() {
    m_fm.Reset();
    m_prescaler = 0;
    // Before Init has set a clock, the rates are left alone.
    if (m_clock > 0) SetRates();
    m_dacEnabled = false;
    m_dacPendingDisable = false;
    m_dacCount = 0;
    // Slot 0 is the held DAC value; 0x80 is the centre, which mixes as 0.
    m_dac[0] = 0x80;
    m_room = 0x3FFF;
    m_accLeft = m_accRight = 0;
}

void Ym2612::Write(int reg, int value) {
    value &= 0xFF;
    switch (reg) {
        case 0x2A:
            // New DAC bytes go to slots 1..kDacCapacity, leaving slot 0 for the held value; writes
            // beyond the capacity before the next Render are dropped.
            if (m_dacCount < kDacCapacity) m_dac[++m_dacCount] = static_cast<uint8_t>(value);
            return;
        // Enabling takes effect at once; disabling is only marked, and Render applies it after the
        // DAC mix so bytes already buffered still play.
        case 0x2B:
            if (value & 0x80) {
                m_dacEnabled = true;
                m_dacPendingDisable = false;
            } else {
                m_dacPendingDisable = true;
            }
            return;
        // The prescaler is chosen by the register address alone; the value is ignored.
        case 0x2D:
        case 0x2E:
        case 0x2F:
            m_prescaler = reg - 0x2D;
            if (m_clock > 0) SetRates();
            return;
        default:
            m_fm.Write(reg, value);
    }
}

// When the DAC is disabled the buffer is thrown away and the held value returns to centre, so
// re-enabling starts from silence.
void Ym2612::MixDac(int32_t* buffer, int frames) {
    if (!m_dacEnabled) {
        m_dac[0] = 0x80;
        m_dacCount = 0;
        return;
    }
    // Channel 6's output enables: bit 1 adds to the left side, bit 0 to the right.
    const int bits = m_fm.outputBits(5);
    auto add = [&](int32_t* frame, int32_t v) {
        if (bits & 2) frame[0] += v;
        if (bits & 1) frame[1] += v;
    };
    int i = 0;
    if (m_dacCount > 0) {
        const int64_t end = static_cast<int64_t>(m_dacCount) << 16;
        // step = end / frames rounded down, so (frames - 1) x step < end: the loop fills every
        // frame and p stays below m_dacCount, keeping p + 1 in range. One sample over 10 frames
        // gives step 6553: frame 0 plays the held value and later frames ramp towards the new one.
        const int64_t step = end / frames;
        int64_t pos = 0;
        for (; i < frames && pos < end; ++i, pos += step) {
            const int p = static_cast<int>(pos >> 16);
            const int frac = static_cast<int>(pos & 0xFFFF);
            const int v = (((m_dac[p + 1] - m_dac[p]) * frac) >> 16) + m_dac[p] - 128;
            // (v x 4095) >> 6 scales the -128..127 range up by about 64; 127 gives 8125.
            add(buffer + 2 * i, (v * m_dacLevel) >> 6);
        }
        // The last sample becomes the starting point and held value for the next Render.
        m_dac[0] = m_dac[m_dacCount];
        m_dacCount = 0;
    }
    const int32_t held = ((m_dac[0] - 128) * m_dacLevel) >> 6;
    for (; i < frames; ++i) add(buffer + 2 * i, held);
}

void Ym2612::Render(int32_t* buffer, int frames) {
    if (!buffer || frames <= 0) return;
    // Render overwrites the buffer; the DAC and FM then add into it.
    std::fill_n(buffer, 2 * frames, 0);
    MixDac(buffer, frames);
    if (m_dacPendingDisable) {
        m_dacEnabled = false;
        m_dacPendingDisable = false;
    }

    // When Prepare answers false the FM adds nothing and the averaging restarts from its reset
    // state.
    if (!m_fm.Prepare()) {
        m_accLeft = m_accRight = 0;
        m_room = 0x3FFF;
        return;
    }
    int32_t l = 0, r = 0;
    // A step of a whole frame means one chip sample per output frame and no averaging.
    if (m_step >= 16384) {
        for (int i = 0; i < frames; ++i) {
            m_fm.ChipSample(l, r);
            buffer[2 * i] += l;
            buffer[2 * i + 1] += r;
        }
        return;
    }
    // Box-average the chip samples that fall into each output frame.
    for (int i = 0; i < frames; ++i) {
        int w = 0;
        // Chip samples are pulled until the frame's room is used up, and the last one counts only
        // for the room left, w. With step 13564 and room 16383, the weights are 13564 and 2819;
        // room ends at -10745 and becomes 5639 for the next frame.
        while (m_room > 0) {
            m_fm.ChipSample(l, r);
            w = std::min(m_room, m_step);
            m_room -= m_step;
            m_accLeft += static_cast<int64_t>(w) * l;
            m_accRight += static_cast<int64_t>(w) * r;
        }
        m_room += 16384;
        buffer[2 * i] += static_cast<int32_t>(m_accLeft >> 14);
        buffer[2 * i + 1] += static_cast<int32_t>(m_accRight >> 14);
        // The next frame starts with the last chip sample already weighted 16384 - w.
        m_accLeft = static_cast<int64_t>(16384 - w) * l;
        m_accRight = static_cast<int64_t>(16384 - w) * r;
    }
}

}  // namespace vorn::chips
