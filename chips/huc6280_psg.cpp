// SPDX-License-Identifier: MIT
#include "chips/huc6280_psg.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {
namespace {

constexpr int kMaxAttenuation = 96;  // in 1.5 dB steps; beyond it a side is silent
// Steps enter the buffer at 2^14 per output unit (gains count 1/4096 of one).
// However often a channel steps within a sample, its share of one buffer entry
// stays within twice its range, so six channels fit 32 bits; and the sum of the
// entries is the exact mix, which never leaves 16 bits (6 x 4991).
constexpr int kOutShift = 14;
constexpr int kGainToBuffer = 4;
constexpr double kCycleRate = 2 * Huc6280Psg::kClock;

// Gain in 1/4096 of full scale for an attenuation in 1.5 dB steps; a channel
// output spans -31..31.
const std::array<int32_t, kMaxAttenuation>& Gains() {
    static const std::array<int32_t, kMaxAttenuation> table = [] {
        std::array<int32_t, kMaxAttenuation> t{};
        const double full = double(Huc6280Psg::kFullAmplitude) / 31.0;
        for (int i = 0; i < kMaxAttenuation; ++i)
            t[size_t(i)] = int32_t(std::lround(full * 4096.0 * std::pow(10.0, -1.5 * i / 20.0)));
        return t;
    }();
    return table;
}

int32_t GainFor(int steps) { return steps >= kMaxAttenuation ? 0 : Gains()[size_t(steps)]; }

}  // namespace

Huc6280Psg::Huc6280Psg() {
    SetRate(44100);
    Reset();
}

void Huc6280Psg::Reset() {
    m_ch = {};
    for (Channel& ch : m_ch) UpdateRuns(ch);
    m_select = 0;
    m_main = 0;
    m_lfoFrequency = 0;
    m_lfoControl = 0;
    for (int c = 0; c < kChannels; ++c) UpdateGains(c);
    m_now = 0;
    m_offset = 0;
    m_sumL = m_sumR = 0;
    m_buffer.fill(0);
}

void Huc6280Psg::SetRate(int rate) {
    const double r = std::max(rate, 1);
    m_factor = uint64_t(std::llround(r / kCycleRate * 4294967296.0));
    m_factor = std::max<uint64_t>(m_factor, 1);
    m_cyclesPerSample = int64_t(kCycleRate / r);
}

void Huc6280Psg::UpdateGains(int c) {
    Channel& ch = m_ch[size_t(c)];
    if (!(ch.control & 0x80)) {
        ch.gainL = ch.gainR = 0;
        return;
    }
    const int volume = 31 - (ch.control & 0x1F);
    const int left = volume + 2 * (15 - (ch.balance >> 4)) + 2 * (15 - (m_main >> 4));
    const int right = volume + 2 * (15 - (ch.balance & 15)) + 2 * (15 - (m_main & 15));
    ch.gainL = GainFor(left);
    ch.gainR = GainFor(right);
}

void Huc6280Psg::WriteAt(int64_t time, int reg, uint8_t value) {
    time = std::max(time, m_now);
    m_now = time;
    const int c = m_select;
    Channel& ch = m_ch[size_t(c)];
    // Channels run on their own up to a write that concerns them; the LFO
    // pair (channels 1 and 2) runs together.
    if (reg == 1)
        RunTo(time);
    else if (reg >= 8 || c < 2)
        RunPair(time);
    else if (reg >= 2)
        RunChannel(c, time);
    switch (reg) {
        case 0:
            if ((value & 7) < kChannels) m_select = value & 7;
            return;
        case 1:
            m_main = value;
            for (int i = 0; i < kChannels; ++i) {
                UpdateGains(i);
                UpdateOutput(i, time);
            }
            return;
        case 2:
            ch.frequency = uint16_t((ch.frequency & 0xF00) | value);
            return;
        case 3:
            ch.frequency = uint16_t((ch.frequency & 0x0FF) | (value & 0x0F) << 8);
            return;
        case 4:
            // Direct mode switched on with the channel off rewinds the waveform writes.
            if ((value & 0xC0) == 0x40) ch.writeIndex = 0;
            ch.control = value;
            UpdateGains(c);
            break;
        case 5:
            ch.balance = value;
            UpdateGains(c);
            break;
        case 6:
            if (ch.control & 0x40) {
                ch.dda = value & 0x1F;
            } else if (!(ch.control & 0x80)) {
                ch.wave[ch.writeIndex] = value & 0x1F;
                ch.writeIndex = (ch.writeIndex + 1) & 31;
                ch.runsStale = true;
            }
            break;
        case 7:
            if (c >= 4) ch.noise = value;
            break;
        case 8:
            m_lfoFrequency = value;
            return;
        case 9:
            m_lfoControl = value;
            if (value & 0x80) m_ch[0].index = 0;  // the LFO is held at its start
            UpdateOutput(0, time);
            return;
        default:
            return;
    }
    UpdateOutput(c, time);
}

int64_t Huc6280Psg::PeriodOf(int c) const {
    const Channel& ch = m_ch[size_t(c)];
    int f = ch.frequency ? ch.frequency : 0x1000;
    const int mode = m_lfoControl & 3;
    if (mode && !(m_lfoControl & 0x80)) {
        if (c == 0) {
            // The modulator steps once per (its frequency x LFO frequency) clocks.
            const int lfo = m_lfoFrequency ? m_lfoFrequency : 0x100;
            return int64_t(f) * lfo;
        }
        if (c == 1) {
            const Channel& mod = m_ch[0];
            f += (int(mod.wave[mod.index]) - 16) << (4 * (mode - 1));
            f = std::clamp(f, 1, 0xFFF);
        }
    }
    return f;
}

int64_t Huc6280Psg::StepCycles(int c) const {
    const Channel& ch = m_ch[size_t(c)];
    // The LFO's modulator keeps its place in time, on or off, unless held.
    if (c == 0 && (m_lfoControl & 3)) return (m_lfoControl & 0x80) ? 0 : 2 * PeriodOf(0);
    if (!(ch.control & 0x80) || (ch.control & 0x40)) return 0;
    if (c >= 4 && (ch.noise & 0x80)) return 2 * 64 * std::max(1, 0x1F - (ch.noise & 0x1F));
    return 2 * PeriodOf(c);
}

int Huc6280Psg::Value(int c) const {
    const Channel& ch = m_ch[size_t(c)];
    if (!(ch.control & 0x80) || (c == 0 && (m_lfoControl & 3))) return 0;
    if (ch.control & 0x40) return 2 * int(ch.dda) - 31;
    if (c >= 4 && (ch.noise & 0x80)) return (ch.lfsr & 1) ? 31 : -31;
    return 2 * int(ch.wave[ch.index]) - 31;
}

void Huc6280Psg::AddDelta(int64_t time, int32_t left, int32_t right) {
    // A step before the first unread sample (a write between two samples
    // taken one at a time) belongs wholly to that sample.
    const uint64_t pos = uint64_t(std::max<int64_t>(m_offset + time * int64_t(m_factor), 0));
    // A caller past the frame's room lands on its last sample rather than outside.
    const size_t i = 2 * std::min<size_t>(size_t(pos >> 32), kMaxFrames);
    // The part of sample i after the step gets the step; the next sample all of it.
    const int64_t late = int64_t((pos >> 16) & 0xFFFF);
    const int32_t l = left * kGainToBuffer, r = right * kGainToBuffer;
    const int32_t lateL = int32_t((int64_t(l) * late) >> 16);
    const int32_t lateR = int32_t((int64_t(r) * late) >> 16);
    m_buffer[i] += l - lateL;
    m_buffer[i + 1] += r - lateR;
    m_buffer[i + 2] += lateL;
    m_buffer[i + 3] += lateR;
}

void Huc6280Psg::SetOutput(Channel& ch, int64_t time, int32_t left, int32_t right) {
    if (left == ch.ampL && right == ch.ampR) return;
    AddDelta(time, left - ch.ampL, right - ch.ampR);
    ch.ampL = left;
    ch.ampR = right;
}

void Huc6280Psg::UpdateOutput(int c, int64_t time) {
    Channel& ch = m_ch[size_t(c)];
    const int v = Value(c);
    SetOutput(ch, time, v * ch.gainL, v * ch.gainR);
}

void Huc6280Psg::RunChannel(int c, int64_t to) {
    Channel& ch = m_ch[size_t(c)];
    const int64_t from = ch.time;
    if (to <= from) return;
    ch.time = to;
    const int64_t period = StepCycles(c);
    if (period == 0) return;
    if (ch.counter <= 0 || ch.counter > period) ch.counter = period;
    int64_t t = from + ch.counter;
    if (t > to) {
        ch.counter = t - to;
        return;
    }
    const bool noise = c >= 4 && (ch.noise & 0x80) && !(ch.control & 0x40);
    // The LFO's modulator and a channel at zero gain step unheard.
    const bool heard = (ch.gainL | ch.gainR) != 0 && (c != 0 || !(m_lfoControl & 3));
    if (!noise && (c != 0 || !(m_lfoControl & 3)) && 16 * period < m_cyclesPerSample) {
        // A waveform repeating faster than the sample rate's half is heard as
        // its mean: step the index in one go.
        const int64_t steps = (to - t) / period + 1;
        ch.index = uint8_t((ch.index + steps) & 31);
        t += steps * period;
        if (heard) {
            int sum = 0;
            for (uint8_t w : ch.wave) sum += 2 * int(w) - 31;
            SetOutput(ch, from, sum * ch.gainL / 32, sum * ch.gainR / 32);
            ch.averaged = true;
        }
        ch.counter = t - to;
        return;
    }
    if (noise) {
        for (; t <= to; t += period) {
            // 15-bit maximal-length shift register.
            const uint32_t out = ch.lfsr & 1;
            const uint32_t bit = (ch.lfsr ^ (ch.lfsr >> 1)) & 1;
            ch.lfsr = (ch.lfsr >> 1) | (bit << 14);
            if (heard && (ch.lfsr & 1) != out) UpdateOutput(c, t);
        }
        ch.counter = t - to;
        return;
    }
    if (ch.runsStale) UpdateRuns(ch);
    if (ch.averaged) {
        ch.averaged = false;
        if (heard) UpdateOutput(c, from);
    }
    // Jump from one change of the waveform's value to the next.
    while (t <= to) {
        const int64_t at = t + (ch.runs[ch.index] - 1) * period;
        if (at > to) {
            const int64_t steps = (to - t) / period + 1;
            ch.index = uint8_t((ch.index + steps) & 31);
            t += steps * period;
            break;
        }
        ch.index = (ch.index + ch.runs[ch.index]) & 31;
        t = at + period;
        if (heard) {
            const int v = 2 * int(ch.wave[ch.index]) - 31;
            SetOutput(ch, at, v * ch.gainL, v * ch.gainR);
        }
    }
    ch.counter = t - to;
}

void Huc6280Psg::UpdateRuns(Channel& ch) {
    for (int i = 0; i < 32; ++i) {
        int k = 1;
        while (k < 32 && ch.wave[size_t((i + k) & 31)] == ch.wave[size_t(i)]) ++k;
        ch.runs[size_t(i)] = uint8_t(k);
    }
    ch.runsStale = false;
}

void Huc6280Psg::RunPair(int64_t to) {
    Channel& mod = m_ch[0];
    if (to <= mod.time) return;
    if ((m_lfoControl & 3) && !(m_lfoControl & 0x80)) {
        // Channel 2's pitch follows channel 1's sample: run it in pieces
        // between the modulator's steps.
        const int64_t period = StepCycles(0);
        if (mod.counter <= 0 || mod.counter > period) mod.counter = period;
        int64_t at = mod.time;
        while (at + mod.counter <= to) {
            at += mod.counter;
            RunChannel(1, at);
            mod.index = (mod.index + 1) & 31;
            mod.counter = period;
        }
        RunChannel(1, to);
        mod.counter -= to - at;
        mod.time = to;
    } else {
        RunChannel(0, to);
        RunChannel(1, to);
    }
}

void Huc6280Psg::RunTo(int64_t to) {
    RunPair(to);
    for (int c = 2; c < kChannels; ++c) RunChannel(c, to);
    m_now = std::max(m_now, to);
}

int64_t Huc6280Psg::CyclesFor(int frames) const {
    const int64_t want = int64_t(std::clamp(Available() + frames, 0, kMaxFrames)) << 32;
    if (want <= m_offset) return m_now;
    const int64_t factor = int64_t(m_factor);
    const int64_t cycles = (want - m_offset + factor - 1) / factor;
    return std::max(cycles, m_now);
}

void Huc6280Psg::EndFrame(int64_t time) {
    time = std::max(time, m_now);
    RunTo(time);
    m_offset += time * int64_t(m_factor);
    m_now = 0;
    for (Channel& ch : m_ch) ch.time = 0;
}

void Huc6280Psg::Render(int32_t* stereo, int frames) {
    frames = std::clamp(frames, 0, Available());
    int32_t sumL = m_sumL, sumR = m_sumR;
    const size_t n = 2 * size_t(frames);
    for (size_t i = 0; i < n; i += 2) {
        sumL += m_buffer[i];
        sumR += m_buffer[i + 1];
        m_buffer[i] = m_buffer[i + 1] = 0;
        stereo[i] = sumL >> kOutShift;
        stereo[i + 1] = sumR >> kOutShift;
    }
    m_sumL = sumL;
    m_sumR = sumR;
    Consume(frames);
}

void Huc6280Psg::Consume(int frames) {
    // Steps late in the frame have already reached the two samples past it;
    // the samples read were cleared as they were summed.
    const size_t n = 2 * size_t(frames);
    for (size_t i = 0; i < 4; ++i) m_buffer[i] = m_buffer[n + i];
    for (size_t i = std::max<size_t>(n, 4); i < n + 4; ++i) m_buffer[i] = 0;
    m_offset -= int64_t(frames) << 32;
}

void Huc6280Psg::Sample(int32_t& left, int32_t& right) {
    // The chip stops at the last whole cycle before the sample's end, so that
    // what is written next counts from the next sample on.
    EndFrame(std::max(m_now, ((int64_t{1} << 32) - m_offset) / int64_t(m_factor)));
    m_sumL += m_buffer[0];
    m_sumR += m_buffer[1];
    m_buffer[0] = m_buffer[1] = 0;
    left = m_sumL >> kOutShift;
    right = m_sumR >> kOutShift;
    Consume(1);
}

double Huc6280Psg::Level(int c) const {
    if (c < 0 || c >= kChannels) return 0;
    const Channel& ch = m_ch[size_t(c)];
    if (c == 0 && (m_lfoControl & 3)) return 0;
    const double full = GainFor(0);
    return std::max(ch.gainL, ch.gainR) / full;
}

int Huc6280Psg::Period(int c) const {
    if (c < 0 || c >= kChannels) return 0;
    const Channel& ch = m_ch[size_t(c)];
    if (!(ch.control & 0x80) || (ch.control & 0x40) || (c >= 4 && (ch.noise & 0x80))) return 0;
    if (c == 0 && (m_lfoControl & 3)) return 0;
    return int(PeriodOf(c)) * 32;
}

}  // namespace vorn::chips
