// SPDX-License-Identifier: MIT
#include "chips/ssg.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {

// Ticks per frame are (clock / 8) << 16 / rate; for example clock 2000000 and rate 44100 give
// 250000 x 65536 / 44100 ≈ 371518, about 5.67 ticks per frame.
bool Ssg::Init(int clock, int rate) {
    if (clock <= 0 || rate <= 0) return false;
    m_clock = clock;
    m_rate = rate;
    m_ticksPerFrame = (uint64_t(clock / 8) << 16) / uint64_t(rate);
    // About 3 dB per volume step, 0 silent.
    for (int i = 1; i < 16; ++i)
        m_levels[size_t(i)] = int(kMaxLevel * std::pow(10.0, -3.0 * (15 - i) / 20.0));
    // Levels fall about 3 dB per step below kMaxLevel: level 14 is int(8191 x 10^-0.15) = 5798;
    // level 0 is forced to 0 rather than following the curve.
    m_levels[0] = 0;
    Reset();
    return true;
}

void Ssg::Reset() {
    m_regs = {};
    // A set mixer bit holds that channel's tone or noise gate open (see Render), so 0x3F with all
    // volumes 0 is silent.
    m_regs[7] = 0x3F;  // everything off at reset
    m_period = {1, 1, 1};
    m_count = {};
    m_tone = {};
    m_noiseCount = 0;
    m_lfsr = 1;
    m_envPeriod = 1;
    m_envCount = 0;
    RestartEnvelope();
    m_tickFraction = 0;
}

// An NP of 0 acts as 1, so the noise counter always has a nonzero limit.
int Ssg::NoisePeriod() const {
    const int np = m_regs[6] & 0x1F;
    return np ? np : 1;
}

// Shape bits: 4 attack, 8 continue, 2 alternate, 1 hold. When continue is clear, alternate is set
// equal to attack, so StepEnvelope's held level (attack != alternate) comes out 0 for every shape
// from 0 to 7.
void Ssg::RestartEnvelope() {
    const int shape = m_regs[13] & 15;
    m_envAttack = (shape & 4) != 0;
    // Shapes 0-7 end after one ramp at 0 (continue bit clear).
    const bool cont = (shape & 8) != 0;
    m_envAlternate = cont ? (shape & 2) != 0 : m_envAttack;
    m_envHoldShape = cont ? (shape & 1) != 0 : true;
    m_envStep = 0;
    m_envHold = false;
    m_envLevel = m_envAttack ? 0 : 15;
}

// The register is stored first, so the tone and envelope periods are rebuilt from both halves of
// the pair. A period of 0 becomes 1. A write to 13 restarts the envelope even when it repeats the
// same shape.
void Ssg::Write(int reg, int value) {
    reg &= 15;
    value &= 0xFF;
    m_regs[size_t(reg)] = uint8_t(value);
    if (reg < 6) {
        const int ch = reg / 2;
        const int tp = ((m_regs[size_t(ch * 2 + 1)] & 15) << 8) | m_regs[size_t(ch * 2)];
        m_period[size_t(ch)] = tp ? tp : 1;
    } else if (reg == 11 || reg == 12) {
        const int ep = (m_regs[12] << 8) | m_regs[11];
        m_envPeriod = ep ? ep : 1;
    } else if (reg == 13) {
        m_envCount = 0;
        RestartEnvelope();
    }
}

// 17-bit shift register: bits 0 and 3 are XORed and fed back into bit 16.
void Ssg::StepNoise() {
    const uint32_t bit = (m_lfsr ^ (m_lfsr >> 3)) & 1;
    m_lfsr = (m_lfsr >> 1) | (bit << 16);
}

// With shape 0x0E (continue, attack, alternate, no hold) the level climbs 1 to 15; at step 16 the
// step resets and attack flips, so the next ramp runs 15 down to 0, giving a triangle.
void Ssg::StepEnvelope() {
    if (m_envHold) return;
    if (++m_envStep >= 16) {
        if (m_envHoldShape) {
            m_envHold = true;
            // Held shapes stop at the end of the ramp, flipped when alternating.
            m_envLevel = m_envAttack != m_envAlternate ? 15 : 0;
            return;
        }
        m_envStep = 0;
        if (m_envAlternate) m_envAttack = !m_envAttack;
    }
    m_envLevel = m_envAttack ? m_envStep : 15 - m_envStep;
}

// A tone flips once per TP ticks, so its frequency is (fC / 8) / (2 TP) = fC / (16 TP). Noise and
// envelope compare against twice their periods for the same reason.
void Ssg::Tick() {
    for (int c = 0; c < kChannels; ++c)
        if (++m_count[size_t(c)] >= m_period[size_t(c)]) {
            m_count[size_t(c)] = 0;
            m_tone[size_t(c)] = !m_tone[size_t(c)];
        }
    // Noise and envelope run at half the tone tick rate.
    if (++m_noiseCount >= 2 * NoisePeriod()) {
        m_noiseCount = 0;
        StepNoise();
    }
    if (++m_envCount >= 2 * m_envPeriod) {
        m_envCount = 0;
        StepEnvelope();
    }
}

// Matches repeated Tick calls without looping. With period 5, count 3 and 9 ticks, total 12 wraps
// twice (even, so no flip) and leaves count 2. Clamping count to period - 1 handles a count left
// above a period that was just shortened. The envelope loop stops as soon as a shape holds.
void Ssg::Advance(int64_t ticks) {
    for (int c = 0; c < kChannels; ++c) {
        const int64_t period = m_period[size_t(c)];
        const int64_t total = std::min<int64_t>(m_count[size_t(c)], period - 1) + ticks;
        if ((total / period) & 1) m_tone[size_t(c)] = !m_tone[size_t(c)];
        m_count[size_t(c)] = int(total % period);
    }
    const int64_t noise = m_noiseCount + ticks, np = 2 * NoisePeriod();
    for (int64_t i = noise / np; i > 0; --i) StepNoise();
    m_noiseCount = int(noise % np);
    const int64_t env = m_envCount + ticks, ep = 2 * int64_t(m_envPeriod);
    for (int64_t i = env / ep; i > 0 && !m_envHold; --i) StepEnvelope();
    m_envCount = int(env % ep);
}

int Ssg::volume(int ch) const {
    if (m_regs[7] & (1 << ch)) return 0;
    const int v = m_regs[size_t(8 + ch)];
    return (v & 0x10) ? m_envLevel : (v & 15);
}

// Register values 0 in 8-10 (volume 0 and no envelope bit) take the shortcut. Otherwise every tick
// inside a frame adds the channel's level when both its tone gate and noise gate pass, and the sum
// is divided by the tick count (a box average).
void Ssg::Render(int16_t* ch0, int16_t* ch1, int16_t* ch2, int frames) {
    int16_t* out[kChannels] = {ch0, ch1, ch2};
    const int mixer = m_regs[7];
    // Every channel at volume 0 (no envelope): silence; only the counters move.
    if (((m_regs[8] | m_regs[9] | m_regs[10]) & 0x1F) == 0) {
        const uint64_t total = m_tickFraction + uint64_t(frames) * m_ticksPerFrame;
        Advance(int64_t(total >> 16));
        m_tickFraction = total & 0xFFFF;
        for (int16_t* o : out)
            if (o) std::fill(o, o + frames, int16_t(0));
        return;
    }
    for (int i = 0; i < frames; ++i) {
        m_tickFraction += m_ticksPerFrame;
        // At output rates above fC / 8 some frames get 0 ticks; those frames output 0 rather than
        // dividing by zero.
        const int ticks = int(m_tickFraction >> 16);
        m_tickFraction &= 0xFFFF;
        int sum[kChannels] = {};
        for (int t = 0; t < ticks; ++t) {
            Tick();
            const bool noise = (m_lfsr & 1) != 0;
            for (int c = 0; c < kChannels; ++c) {
                const bool toneOn = m_tone[size_t(c)] || (mixer & (1 << c));
                const bool noiseOn = noise || (mixer & (8 << c));
                if (toneOn && noiseOn) {
                    const int v = m_regs[size_t(8 + c)];
                    sum[c] += m_levels[size_t((v & 0x10) ? m_envLevel : (v & 15))];
                }
            }
        }
        for (int c = 0; c < kChannels; ++c)
            if (out[c]) out[c][i] = int16_t(ticks ? sum[c] / ticks : 0);
    }
}

}  // namespace vorn::chips
