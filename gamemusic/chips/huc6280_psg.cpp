// SPDX-License-Identifier: MIT
#include "gamemusic/chips/huc6280_psg.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {
namespace {

constexpr int kMaxAttenuation = 96;  // in 1.5 dB steps; beyond it a side is silent
// The value 1.0 in the 16.16 fixed point used by m_step and Channel::counter.
constexpr int64_t kOne = int64_t{1} << 16;

// Returns the gain for `steps` x 1.5 dB of attenuation, in 1/4096 units. Since full = 4991 / 31 =
// 161, 0 steps gives 659456, and a channel output of 31 reaches kFullAmplitude after Sample's >>
// 12. 4 steps (6 dB) gives about half.
int32_t GainFor(int steps) {
    if (steps >= kMaxAttenuation) return 0;
    // Gain in 1/4096 of full scale; a channel output spans -31..31.
    const double full = double(Huc6280Psg::kFullAmplitude) / 31.0;
    return int32_t(std::lround(full * 4096.0 * std::pow(10.0, -1.5 * steps / 20.0)));
}

}  // namespace

Huc6280Psg::Huc6280Psg() {
    Reset();
    // Until SetRate is called, the chip produces 44100 samples a second.
    SetRate(44100);
}

void Huc6280Psg::Reset() {
    m_ch = {};
    m_select = 0;
    m_main = 0;
    m_lfoFrequency = 0;
    m_lfoControl = 0;
    // Every channel is off after the reset, so this zeroes all the gains.
    for (int c = 0; c < kChannels; ++c) UpdateGains(c);
}

void Huc6280Psg::SetRate(int rate) {
    // Chip clocks per output sample in 16.16; for example, 3579545 / 44100 ≈ 81.17 clocks.
    m_step = int64_t(std::llround(kClock * double(kOne) / double(std::max(rate, 1))));
}

void Huc6280Psg::UpdateGains(int c) {
    Channel& ch = m_ch[size_t(c)];
    if (!(ch.control & 0x80)) {
        ch.gainL = ch.gainR = 0;
        return;
    }
    // Attenuation adds up in 1.5 dB steps: 31 minus the control volume, plus 2 for every step
    // below 15 of the channel and main balance nibbles (high nibble left, low nibble right).
    // Control volume 31 with balance 0xFF and main 0xEF gives 2 steps (3 dB) on the left and 0 on
    // the right. 96 or more steps is silent.
    const int volume = 31 - (ch.control & 0x1F);
    const int left = volume + 2 * (15 - (ch.balance >> 4)) + 2 * (15 - (m_main >> 4));
    const int right = volume + 2 * (15 - (ch.balance & 15)) + 2 * (15 - (m_main & 15));
    ch.gainL = GainFor(left);
    ch.gainR = GainFor(right);
}

void Huc6280Psg::Write(int reg, uint8_t value) {
    Channel& ch = m_ch[size_t(m_select)];
    switch (reg) {
        case 0:
            // Selects of 6 and 7 are ignored, so the previous channel stays selected.
            if ((value & 7) < kChannels) m_select = value & 7;
            break;
        case 1:
            m_main = value;
            for (int c = 0; c < kChannels; ++c) UpdateGains(c);
            break;
        case 2:
            ch.frequency = uint16_t((ch.frequency & 0xF00) | value);
            break;
        case 3:
            ch.frequency = uint16_t((ch.frequency & 0x0FF) | (value & 0x0F) << 8);
            break;
        case 4:
            // Direct mode switched on with the channel off rewinds the waveform writes.
            if ((value & 0xC0) == 0x40) ch.writeIndex = 0;
            ch.control = value;
            UpdateGains(m_select);
            break;
        case 5:
            ch.balance = value;
            UpdateGains(m_select);
            break;
        case 6:
            // In direct mode the byte sets the DDA output. With the channel off, it fills the next
            // waveform slot, wrapping at 32. With the channel on and outside direct mode, it is
            // dropped.
            if (ch.control & 0x40) {
                ch.dda = value & 0x1F;
            } else if (!(ch.control & 0x80)) {
                ch.wave[ch.writeIndex] = value & 0x1F;
                ch.writeIndex = (ch.writeIndex + 1) & 31;
            }
            break;
        case 7:
            // Only the last two channels take a noise setting.
            if (m_select >= 4) ch.noise = value;
            break;
        case 8:
            m_lfoFrequency = value;
            break;
        case 9:
            m_lfoControl = value;
            if (value & 0x80) m_ch[0].index = 0;  // the LFO is held at its start
            break;
        default:
            break;
    }
}

int64_t Huc6280Psg::PeriodOf(int c) const {
    const Channel& ch = m_ch[size_t(c)];
    // A frequency of 0 counts as 0x1000.
    int f = ch.frequency ? ch.frequency : 0x1000;
    const int mode = m_lfoControl & 3;
    // The LFO acts only when mode 1-3 is set and bit 7 (hold) is clear.
    if (mode && !(m_lfoControl & 0x80)) {
        if (c == 0) {
            // The modulator steps once per (its frequency x LFO frequency) clocks.
            const int lfo = m_lfoFrequency ? m_lfoFrequency : 0x100;
            return int64_t(f) * lfo;
        }
        if (c == 1) {
            const Channel& mod = m_ch[0];
            // The modulator's current sample, centred on 16, is shifted left by 0, 4 or 8 bits for
            // modes 1-3 and added; the result is clamped to 1..0xFFF. For example, mode 1 with
            // sample 20 and f = 0x200 gives 0x204.
            f += (int(mod.wave[mod.index]) - 16) << (4 * (mode - 1));
            f = std::clamp(f, 1, 0xFFF);
        }
    }
    return f;
}

// Integrates the channel's output over one sample (m_step) of chip time and returns the average in
// -31..31. A counter that is unset or longer than the current period is cut to one period, so a
// higher pitch takes effect at once. For example, with period 40 and m_step ≈ 81.17, two full
// steps of 40 are added, then 1.17 clocks of the third, leaving 38.83.
int32_t Huc6280Psg::Average(Channel& ch, int64_t period, bool noise) {
    const int64_t periodFixed = period * kOne;
    if (ch.counter <= 0 || ch.counter > periodFixed) ch.counter = periodFixed;
    int64_t remaining = m_step, sum = 0;
    const auto value = [&] {
        if (noise) return (ch.lfsr & 1) ? 31 : -31;
        // Maps a 5-bit sample of 0..31 to -31..31.
        return 2 * int(ch.wave[ch.index]) - 31;
    };
    while (remaining >= ch.counter) {
        sum += value() * ch.counter;
        remaining -= ch.counter;
        if (noise) {
            // 15-bit maximal-length shift register.
            const uint32_t bit = (ch.lfsr ^ (ch.lfsr >> 1)) & 1;
            ch.lfsr = (ch.lfsr >> 1) | (bit << 14);
        } else {
            ch.index = (ch.index + 1) & 31;
        }
        ch.counter = periodFixed;
    }
    sum += value() * remaining;
    ch.counter -= remaining;
    return int32_t(sum / m_step);
}

void Huc6280Psg::Sample(int32_t& left, int32_t& right) {
    int64_t l = 0, r = 0;
    const bool lfo = (m_lfoControl & 3) != 0;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = m_ch[size_t(c)];
        // The LFO's modulator keeps its place in time but is not heard.
        if (c == 0 && lfo) {
            // A held LFO (bit 7) keeps the modulator where it is.
            if (!(m_lfoControl & 0x80)) Average(ch, PeriodOf(0), false);
            continue;
        }
        if (!(ch.control & 0x80)) continue;
        int32_t v;
        if (ch.control & 0x40) {
            // Direct output is a constant level.
            v = 2 * int(ch.dda) - 31;
        } else if (c >= 4 && (ch.noise & 0x80)) {
            // Noise steps every (31 - rate) x 64 clocks, at least 64; rate 0x1F gives 64.
            v = Average(ch, int64_t(std::max(1, 0x1F - (ch.noise & 0x1F))) * 64, true);
        } else {
            v = Average(ch, PeriodOf(c), false);
        }
        l += int64_t(v) * ch.gainL;
        r += int64_t(v) * ch.gainR;
    }
    // Removes the 1/4096 gain scale.
    left = int32_t(l >> 12);
    right = int32_t(r >> 12);
}

double Huc6280Psg::Level(int c) const {
    if (c < 0 || c >= kChannels) return 0;
    const Channel& ch = m_ch[size_t(c)];
    if (c == 0 && (m_lfoControl & 3)) return 0;
    // Measured against the zero-attenuation gain. The louder side wins, and an off channel has
    // zero gains. A modulating channel 0 is never heard, so it reads 0.
    const double full = GainFor(0);
    return std::max(ch.gainL, ch.gainR) / full;
}

int Huc6280Psg::Period(int c) const {
    if (c < 0 || c >= kChannels) return 0;
    const Channel& ch = m_ch[size_t(c)];
    if (!(ch.control & 0x80) || (ch.control & 0x40) || (c >= 4 && (ch.noise & 0x80))) return 0;
    if (c == 0 && (m_lfoControl & 3)) return 0;
    // A waveform cycle is 32 steps.
    return int(PeriodOf(c)) * 32;
}

}  // namespace vorn::chips
