// SPDX-License-Identifier: MIT
#include "chips/ym2151.h"

#include <algorithm>
#include <cmath>

#include "chips/fm_detune.h"

namespace vorn::chips {

namespace {

// The chip clock at which key code 0x4A (octave 4, A) sounds 440 Hz.
constexpr double kReferenceClock = 3579545.0;
// The attenuation ceiling; at 0.09375 dB per unit, 1023 is about 96 dB.
constexpr int kMaxAtt = 1023;

// Semitone of each key-code note (C#, D, D#, -, E, F, F#, -, G, G#, A, -, ...);
// the unused codes sound like the note below them.
constexpr int kNoteSemitone[16] = {0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11};
// DT2 in semitones: 0, 600, 781 and 950 cents.
constexpr double kDt2Semitones[4] = {0.0, 6.0, 7.81, 9.5};
// Envelope increments per rate: rows 0-3 for rates below 48 (by rate & 3),
// then one row per rate from 48 to 63.
constexpr uint8_t kEgInc[20][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2},
    {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2},
    {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8},
    {4, 8, 8, 8, 4, 8, 8, 8}, {8, 8, 8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 8, 8, 8, 8},
    {8, 8, 8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 8, 8, 8, 8}};
// Pitch-modulation depth at full PMD, in cents, by PMS.
constexpr double kPmsCents[8] = {0, 5, 10, 20, 50, 100, 400, 700};

// The sine covers one full cycle in 1024 entries, indexed by a phase's top 10 bits, with a
// half-entry offset. Gain is 0.09375 dB per unit (unit 64: 65536 x 10^-0.3 ≈ 32846) and is sized
// 2048 so that outAtt plus the AM offset stays inside it. For pm, PMS 0 has 0 cents, so every
// entry in that row is 0.
struct Tables {
    int16_t sine[1024];
    int32_t gain[2 * (kMaxAtt + 1)];  // attenuation -> Q16 factor; 0 from kMaxAtt on
    int32_t pm[8][256];               // PMS, LFO value + 128 -> Q16 step change
    Tables() {
        for (int i = 0; i < 1024; ++i)
            sine[i] = static_cast<int16_t>(std::lround(8191.0 * std::sin((i + 0.5) * M_PI / 512)));
        for (int a = 0; a < 2 * (kMaxAtt + 1); ++a)
            gain[a] = a >= kMaxAtt ? 0
                                   : static_cast<int32_t>(
                                         std::lround(65536.0 * std::pow(10.0, -a * 0.09375 / 20)));
        for (int p = 0; p < 8; ++p)
            for (int v = 0; v < 256; ++v)
                pm[p][v] = static_cast<int32_t>(std::lround(
                    (std::pow(2.0, (v - 128) / 128.0 * kPmsCents[p] / 1200.0) - 1.0) * 65536.0));
    }
};

// Built when the first chip is made: programs that never make one skip it.
const Tables& T() {
    // A function-local static is built once, on the first call.
    static const Tables s_tables;
    return s_tables;
}

}  // namespace

// Calling T() here builds the tables at construction rather than inside the first Render.
Ym2151::Ym2151(int clock, int rate) {
    T();
    SetClock(clock, rate);
    Reset();
}

// egStep is chip clock / 192 envelope ticks per output sample in Q16: 4 MHz at 44100 gives about
// 30959. Rewriting registers 0x0F, 0x11, 0x12 and 0x18 with their stored values recomputes the
// noise step, the timer periods and the LFO step for the new clock and rate.
void Ym2151::SetClock(int clock, int rate) {
    m_clock = clock > 0 ? clock : kDefaultClock;
    m_rate = rate > 0 ? rate : 44100;
    m_egStep = static_cast<uint32_t>(m_clock / 192.0 / m_rate * 65536.0);
    for (int reg : {0x0F, 0x11, 0x12, 0x18}) Write(reg, m_regs[size_t(reg)]);
    for (Channel& ch : m_ch) ch.dirty = true;
}

// Runs after SetClock, because the final writes use m_clock and m_rate to recompute the noise,
// timer and LFO steps from zeroed registers.
void Ym2151::Reset() {
    m_regs.fill(0);
    for (Channel& ch : m_ch) {
        ch = Channel{};
        for (Operator& op : ch.op) op = Operator{};
    }
    m_egAcc = m_egCounter = 0;
    m_lfoPhase = 0;
    m_lfoWave = m_pmd = m_amd = m_lfoPm = m_lfoAm = 0;
    m_lfoNoise = 1;
    m_noiseOn = false;
    m_noiseAcc = 0;
    m_noiseLfsr = 1;
    m_timerA = m_timerB = 0;
    m_runA = m_runB = m_csm = false;
    m_irqEnable = m_status = 0;
    for (int reg : {0x0F, 0x11, 0x12, 0x18}) Write(reg, 0);
}

// Writes outside 0-0xFF are ignored. The value is stored before it is decoded, so cases that
// combine two registers (0x10/0x11) read the current pair.
void Ym2151::Write(int reg, int value) {
    if (reg < 0 || reg > 0xFF) return;
    const int v = value & 0xFF;
    m_regs[reg] = static_cast<uint8_t>(v);
    if (reg < 0x20) {
        switch (reg) {
            case 0x01:
                if (v & 2) m_lfoPhase = 0;
                break;
            // Bits 0-2 pick the channel and bits 3-6 enable slots in the order M1, C1, M2, C2;
            // kSlotOfBit turns those into slot indices. Every write sets each of the four slots on
            // or off, and KeyOn and KeyOff ignore a slot already in that state, so repeating a
            // write does not retrigger a note.
            case 0x08: {
                Channel& ch = m_ch[v & 7];
                static constexpr int kSlotOfBit[4] = {0, 2, 1, 3};  // M1, C1, M2, C2
                for (int b = 0; b < 4; ++b) {
                    if (v & (8 << b))
                        KeyOn(ch, kSlotOfBit[b]);
                    else
                        KeyOff(ch, kSlotOfBit[b]);
                }
                break;
            }
            case 0x0F: {
                m_noiseOn = (v & 0x80) != 0;
                // Noise frequency is clock / (32 x (32 - NFRQ)); NFRQ 31 gives clock / 32. The
                // step is that frequency per output sample in Q16.
                const double hz = m_clock / (32.0 * (32 - (v & 31)));
                m_noiseStep = static_cast<uint32_t>(hz / m_rate * 65536.0);
                break;
            }
            case 0x10:
            case 0x11:
                // Timer periods are kept in clock x rate units because AdvanceTimers adds m_clock
                // once per output sample. NA (10 bits: 0x10 high, 0x11 low two) gives 64 x (1024 -
                // NA) chip clocks; NA 0 at 4 MHz is 16.384 ms.
                m_periodA = int64_t{64} * (1024 - (m_regs[0x10] * 4 + (m_regs[0x11] & 3))) * m_rate;
                break;
            case 0x12:
                m_periodB = int64_t{1024} * (256 - v) * m_rate;
                break;
            case 0x14:
                // Starting a stopped timer zeroes its count, and setting the run bit again leaves
                // a running timer's count alone. Bits 4 and 5 clear the overflow flags; the enable
                // bits only control whether new overflows set them.
                if ((v & 1) && !m_runA) m_timerA = 0;
                if ((v & 2) && !m_runB) m_timerB = 0;
                m_runA = (v & 1) != 0;
                m_runB = (v & 2) != 0;
                m_irqEnable = (v >> 2) & 3;
                if (v & 0x10) m_status &= ~kTimerAFlag;
                if (v & 0x20) m_status &= ~kTimerBFlag;
                m_csm = (v & 0x80) != 0;
                break;
            case 0x18: {
                // LFO frequency is clock / 64 x (16 + low nibble) x 2^high / 2^30, turned into a
                // 32-bit phase step per sample. 0xFF at 4 MHz gives 62500 x 31 / 32768 ≈ 59.1 Hz.
                const double hz = m_clock / 64.0 * (16 + (v & 15)) * std::ldexp(1.0, v >> 4) /
                                  std::ldexp(1.0, 30);
                m_lfoStep = static_cast<uint32_t>(hz / m_rate * 4294967296.0);
                break;
            }
            case 0x19:
                // Bit 7 routes the seven-bit depth to PMD; otherwise it goes to AMD.
                if (v & 0x80)
                    m_pmd = v & 0x7F;
                else
                    m_amd = v & 0x7F;
                break;
            case 0x1B:
                m_lfoWave = v & 3;
                break;
            default:
                break;
        }
        return;
    }
    // 0x20-0x3F: bits 0-2 select the channel and bits 3-5 select the register group.
    if (reg < 0x40) {
        Channel& ch = m_ch[reg & 7];
        switch (reg & 0x38) {
            case 0x20:
                ch.left = (v & 0x40) != 0;
                ch.right = (v & 0x80) != 0;
                ch.fb = (v >> 3) & 7;
                ch.con = v & 7;
                break;
            case 0x28:
                ch.kc = v & 0x7F;
                ch.dirty = true;
                break;
            case 0x30:
                ch.kf = v >> 2;
                ch.dirty = true;
                break;
            default:  // 0x38
                ch.pms = (v >> 4) & 7;
                ch.ams = v & 3;
                break;
        }
        return;
    }
    // 0x40-0xFF: bits 0-2 select the channel and bits 3-4 select the slot in register order (M1,
    // M2, C1, C2).
    Channel& ch = m_ch[reg & 7];
    Operator& op = ch.op[(reg >> 3) & 3];
    switch (reg & 0xE0) {
        case 0x40:
            op.dt1 = (v >> 4) & 7;
            op.mul = v & 15;
            break;
        case 0x60:
            // TL changes the output level straight away (8 attenuation units, 0.75 dB, per step)
            // and returns early because it does not change the phase steps.
            op.tl = v & 0x7F;
            op.outAtt = std::min(op.att + op.tl * 8, kMaxAtt);
            return;
        case 0x80:
            op.ks = v >> 6;
            op.ar = v & 31;
            break;
        case 0xA0:
            op.ame = (v & 0x80) != 0;
            op.d1r = v & 31;
            break;
        case 0xC0:
            op.dt2 = v >> 6;
            op.d2r = v & 31;
            break;
        default:  // 0xE0
            op.d1l = v >> 4;
            op.rr = v & 15;
            break;
    }
    // Any other operator field marks the channel, so steps and key scaling are rebuilt by the next
    // KeyOn or Render.
    ch.dirty = true;
}

// Semitones are counted from key code 0x4A: octave 4, note 10 -> semitone 8, 48 + 8 - 56 = 0, so
// 440 Hz at the reference clock. KF adds 64ths of a semitone and DT2 adds whole semitones. DT1 is
// scaled from chip-rate units, with bit 2 as its sign. MUL 0 halves the frequency. The step is a
// 32-bit phase increment per sample, kept within 0 to 2^31 - 1.
void Ym2151::UpdateSteps(Channel& ch) {
    ch.dirty = false;
    const int octave = (ch.kc >> 4) & 7;
    const int kc5 = (ch.kc >> 2) & 31;
    const double semis = octave * 12 + kNoteSemitone[ch.kc & 15] + ch.kf / 64.0 - 56.0;
    const double chipRate = m_clock / 64.0;
    for (Operator& op : ch.op) {
        const double base = 440.0 * std::pow(2.0, (semis + kDt2Semitones[op.dt2]) / 12.0) *
                            m_clock / kReferenceClock;
        const double dt = kFmDetune[op.dt1 & 3][kc5] * chipRate / 1048576.0;
        const double hz = (base + ((op.dt1 & 4) ? -dt : dt)) * (op.mul ? op.mul : 0.5);
        const double step = std::clamp(hz / m_rate * 4294967296.0, 0.0, 2147483647.0);
        op.step = static_cast<uint32_t>(step);
        // KS 0 gives kc5 >> 3 (0-3) and KS 3 gives kc5 itself (0-31).
        op.keyScale = kc5 >> (3 - op.ks);
    }
}

int Ym2151::EffectiveRate(const Operator& op, int rate) const {
    return std::min(63, rate + op.keyScale);
}

// A slot already keyed is left alone. Pending step changes are applied before the phase restarts,
// so a new note starts at its own pitch. An effective attack rate of 62 or more skips the attack:
// level 0 at once, straight to decay, or to sustain when D1L is 0. Keying M1 also clears its
// feedback history.
void Ym2151::KeyOn(Channel& ch, int slot) {
    Operator& op = ch.op[slot];
    if (op.keyOn) return;
    op.keyOn = true;
    if (ch.dirty) UpdateSteps(ch);
    op.phaseAcc = 0;
    op.phase = Phase::kAttack;
    if (op.ar && EffectiveRate(op, 2 * op.ar) >= 62) {
        op.att = 0;
        op.phase = op.d1l ? Phase::kDecay : Phase::kSustain;
        op.outAtt = std::min(op.tl * 8, kMaxAtt);
    }
    if (slot == 0) ch.fb1 = ch.fb2 = 0;
}

// A slot that has already decayed to kOff stays off instead of entering release.
void Ym2151::KeyOff(Channel& ch, int slot) {
    Operator& op = ch.op[slot];
    if (!op.keyOn) return;
    op.keyOn = false;
    if (op.phase != Phase::kOff) op.phase = Phase::kRelease;
}

// Register rates count double (4 x RR + 2 for release), and key scaling is added. A zero rate
// register or an effective rate below 4 freezes the level. Below 48 the slot moves only every
// 2^(11 - rate/4) ticks (rate 20: every 64), with its increment taken from row rate & 3 at
// position (counter >> shift) & 7. From 48 up it moves every tick using row 4 + rate - 48.
void Ym2151::EnvelopeTick() {
    ++m_egCounter;
    for (Channel& ch : m_ch) {
        for (Operator& op : ch.op) {
            int param = 0;
            switch (op.phase) {
                case Phase::kOff:
                    continue;
                case Phase::kAttack:
                    param = op.ar ? 2 * op.ar : 0;
                    break;
                case Phase::kDecay:
                    param = op.d1r ? 2 * op.d1r : 0;
                    break;
                case Phase::kSustain:
                    param = op.d2r ? 2 * op.d2r : 0;
                    break;
                case Phase::kRelease:
                    param = 4 * op.rr + 2;
                    break;
            }
            if (param == 0) continue;
            const int rate = EffectiveRate(op, param);
            if (rate < 4) continue;
            int inc;
            if (rate < 48) {
                const int shift = 11 - rate / 4;
                if (m_egCounter & ((1u << shift) - 1)) continue;
                inc = kEgInc[rate & 3][(m_egCounter >> shift) & 7];
            } else {
                inc = kEgInc[4 + rate - 48][m_egCounter & 7];
            }
            if (inc == 0) continue;
            if (op.phase == Phase::kAttack) {
                // The attack is exponential: att 1023 with inc 1 gains (-1024) >> 4 = -64, down to
                // 959, while att 15 with inc 1 moves by -1, down to 14.
                op.att += ((-op.att - 1) * inc) >> 4;
                if (op.att <= 0) {
                    op.att = 0;
                    op.phase = op.d1l ? Phase::kDecay : Phase::kSustain;
                }
                op.outAtt = std::min(op.att + op.tl * 8, kMaxAtt);
                continue;
            }
            op.att += inc;
            if (op.phase == Phase::kDecay) {
                // D1L counts in 32-unit (3 dB) steps, except that 15 jumps to 992 instead of 480.
                const int level = op.d1l == 15 ? 992 : op.d1l * 32;
                if (op.att >= level) {
                    op.att = level;
                    op.phase = Phase::kSustain;
                }
            }
            // Decay and sustain stop at the ceiling but keep their phase; only release goes to
            // kOff there.
            if (op.att >= kMaxAtt) {
                op.att = kMaxAtt;
                if (op.phase == Phase::kRelease) op.phase = Phase::kOff;
            }
            op.outAtt = std::min(op.att + op.tl * 8, kMaxAtt);
        }
    }
}

// p is the top byte of the phase. The noise wave draws a fresh value from a 32-bit linear
// congruential generator each time that byte changes. Each wave gives AM 0-255 and PM -128 to 127,
// scaled by depth / 128.
void Ym2151::LfoStep() {
    const uint32_t before = m_lfoPhase;
    m_lfoPhase += m_lfoStep;
    const int p = static_cast<int>(m_lfoPhase >> 24);
    if ((m_lfoPhase ^ before) >> 24) {
        // A new random value per 1/256 of the period.
        m_lfoNoise = m_lfoNoise * 1103515245u + 12345u;
        m_lfoRandom = static_cast<int>(m_lfoNoise >> 24);
    }
    int am, pm;
    switch (m_lfoWave) {
        case 0:  // saw
            am = 255 - p;
            pm = p < 128 ? p : p - 256;
            break;
        case 1:  // square
            am = p < 128 ? 255 : 0;
            pm = p < 128 ? 127 : -128;
            break;
        case 2:  // triangle
            am = p < 128 ? 255 - 2 * p : 2 * p - 256;
            // Triangle PM peaks at p 64 (127) and reaches its low point at p 192 (-128); the clamp
            // keeps every step inside -128 to 127.
            pm = p < 64 ? 2 * p : p < 192 ? 255 - 2 * p : 2 * p - 512;
            pm = std::clamp(pm, -128, 127);
            break;
        default:
            am = m_lfoRandom;
            pm = m_lfoRandom - 128;
            break;
    }
    m_lfoAm = (am * m_amd) >> 7;
    m_lfoPm = (pm * m_pmd) >> 7;
}

// Each output sample adds m_clock to the count and an overflow subtracts one period, so the
// remainder carries and timing stays exact on average; at most one overflow is handled per sample.
// With CSM on, timer A keys on every slot and immediately keys off the slots that were not held,
// starting their attack and sending them into release.
void Ym2151::AdvanceTimers() {
    if (m_runA) {
        m_timerA += m_clock;
        const int64_t period =
            int64_t{64} * (1024 - (m_regs[0x10] * 4 + (m_regs[0x11] & 3))) * m_rate;
        if (m_timerA >= period) {
            m_timerA -= period;
            if (m_irqEnable & 1) m_status |= kTimerAFlag;
            if (m_csm) {
                for (Channel& ch : m_ch)
                    for (int s = 0; s < 4; ++s) {
                        const bool held = ch.op[s].keyOn;
                        KeyOn(ch, s);
                        if (!held) KeyOff(ch, s);
                    }
            }
        }
    }
    if (m_runB) {
        m_timerB += m_clock;
        if (m_timerB >= m_periodB) {
            m_timerB -= m_periodB;
            if (m_irqEnable & 2) m_status |= kTimerBFlag;
        }
    }
}

// Ceiling of the remaining clock x rate units divided by the per-sample increment: from zero with
// NB 0 at 4 MHz and 44100 that is 11560550400 / 4000000, rounded up to 2891.
int Ym2151::SamplesUntilTimerB() const {
    if (!m_runB) return INT_MAX;
    const int64_t left = m_periodB - m_timerB;
    return static_cast<int>(std::clamp<int64_t>((left + m_clock - 1) / m_clock, 1, INT_MAX));
}

// The index is the top 10 bits of phase plus modulation. A sine value of up to 8191 is scaled by
// the Q16 gain for the envelope level plus the AM offset.
inline int Ym2151::OperatorOut(Operator& op, uint32_t mod, int extraAtt) {
    const int idx = static_cast<int>((op.phaseAcc + mod) >> 22);
    return (T().sine[idx] * T().gain[op.outAtt + extraAtt]) >> 16;
}

// Per sample the order is envelope ticks (none or several), LFO, noise, timers, then channels. A
// channel with all four slots off is skipped, and its phases do not advance.
void Ym2151::Render(int32_t* stereo, int frames) {
    for (Channel& ch : m_ch)
        if (ch.dirty) UpdateSteps(ch);
    const bool lfo = m_pmd || m_amd;
    for (int i = 0; i < frames; ++i) {
        m_egAcc += m_egStep;
        while (m_egAcc >= 65536) {
            m_egAcc -= 65536;
            EnvelopeTick();
        }
        if (lfo) LfoStep();
        if (m_noiseOn) {
            m_noiseAcc += m_noiseStep;
            while (m_noiseAcc >= 65536) {
                m_noiseAcc -= 65536;
                const uint32_t bit = (m_noiseLfsr ^ (m_noiseLfsr >> 3)) & 1;
                m_noiseLfsr = (m_noiseLfsr >> 1) | (bit << 16);
            }
        }
        if (m_runA || m_runB) AdvanceTimers();
        int32_t left = 0, right = 0;
        for (int c = 0; c < kChannels; ++c) {
            Channel& ch = m_ch[c];
            Operator &m1 = ch.op[0], &m2 = ch.op[1], &c1 = ch.op[2], &c2 = ch.op[3];
            if (m1.phase == Phase::kOff && m2.phase == Phase::kOff && c1.phase == Phase::kOff &&
                c2.phase == Phase::kOff)
                continue;
            int am[4] = {0, 0, 0, 0};
            if (lfo) {
                const int pmDelta = T().pm[ch.pms][m_lfoPm + 128];
                for (int s = 0; s < 4; ++s) {
                    Operator& op = ch.op[s];
                    op.phaseAcc += static_cast<uint32_t>((int64_t{op.step} * pmDelta) >> 16);
                    // AMS 1, 2 and 3 apply the LFO AM value x1, x2 and x4.
                    if (op.ame && ch.ams) am[s] = m_lfoAm << (ch.ams - 1);
                }
            }
            // Feedback shifts the sum of M1's last two outputs by FB + 12. At FB 7 that is 19, the
            // same as mod() applied to a quarter of the sum.
            const uint32_t fb = ch.fb ? static_cast<uint32_t>(ch.fb1 + ch.fb2) << (ch.fb + 12) : 0u;
            const int o1 = OperatorOut(m1, fb, am[0]);
            ch.fb2 = ch.fb1;
            ch.fb1 = o1;
            // Since the sine index takes bits 22 and up, an output v moves the index by about v /
            // 2 entries, wrapping within the 1024.
            auto mod = [](int v) { return static_cast<uint32_t>(v) << 21; };
            // On the eighth channel with noise on, C2 outputs +-8191 from the noise bit at its own
            // gain and ignores modulation.
            auto carrier2 = [&](uint32_t m) {
                if (c == 7 && m_noiseOn) {
                    return ((m_noiseLfsr & 1) ? 8191 : -8191) * T().gain[c2.outAtt + am[3]] >> 16;
                }
                return OperatorOut(c2, m, am[3]);
            };
            int out;
            // Connection 0 chains M1 -> C1 -> M2 -> C2. Higher numbers add parallel paths, up to
            // 7, where all four outputs are summed; the summed slots match CarrierMask.
            switch (ch.con) {
                case 0: {
                    const int a = OperatorOut(c1, mod(o1), am[2]);
                    const int b = OperatorOut(m2, mod(a), am[1]);
                    out = carrier2(mod(b));
                    break;
                }
                case 1: {
                    const int a = OperatorOut(c1, 0, am[2]);
                    const int b = OperatorOut(m2, mod(o1 + a), am[1]);
                    out = carrier2(mod(b));
                    break;
                }
                case 2: {
                    const int a = OperatorOut(c1, 0, am[2]);
                    const int b = OperatorOut(m2, mod(a), am[1]);
                    out = carrier2(mod(o1 + b));
                    break;
                }
                case 3: {
                    const int a = OperatorOut(c1, mod(o1), am[2]);
                    const int b = OperatorOut(m2, 0, am[1]);
                    out = carrier2(mod(a + b));
                    break;
                }
                case 4: {
                    const int a = OperatorOut(c1, mod(o1), am[2]);
                    const int b = OperatorOut(m2, 0, am[1]);
                    out = a + carrier2(mod(b));
                    break;
                }
                case 5:
                    out = OperatorOut(c1, mod(o1), am[2]) + OperatorOut(m2, mod(o1), am[1]) +
                          carrier2(mod(o1));
                    break;
                case 6:
                    out = OperatorOut(c1, mod(o1), am[2]) + OperatorOut(m2, 0, am[1]) + carrier2(0);
                    break;
                default:
                    out = o1 + OperatorOut(c1, 0, am[2]) + OperatorOut(m2, 0, am[1]) + carrier2(0);
                    break;
            }
            // Every slot advances after the output is computed, including slots that do not reach
            // the output.
            for (Operator& op : ch.op) op.phaseAcc += op.step;
            if (ch.left) left += out;
            if (ch.right) right += out;
        }
        stereo[2 * i] = left;
        stereo[2 * i + 1] = right;
    }
}

}  // namespace vorn::chips
