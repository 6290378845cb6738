// SPDX-License-Identifier: MIT
// The Yamaha YM2151 (OPM): eight four-operator FM channels (M1, M2, C1, C2),
// the eight connections, feedback on M1, the envelope generator with key
// scaling, DT1/DT2/MUL, the LFO (saw, square, triangle, noise; PM and AM),
// the noise generator on channel 8's C2, timers A and B and the CSM key-on.
//
// The chip is clocked at `clock` Hz (4 MHz on the X68000) and its output is
// computed straight at the output rate: phase steps, envelope ticks, the LFO
// and the timers are all scaled from chip time to output samples. Register
// writes may allocate nothing and do the floating-point work; Render is
// integer arithmetic only and allocates nothing. One thread at a time.
#pragma once

#include <array>
#include <climits>
#include <cstdint>

namespace vorn::chips {

class Ym2151 {
public:
    static constexpr int kChannels = 8;
    static constexpr int kDefaultClock = 4000000;

    // Status bits (Read status): timer A and timer B overflowed.
    static constexpr int kTimerAFlag = 1;
    static constexpr int kTimerBFlag = 2;

    // Slots that reach the output for a connection: bit 0 M1, 1 M2, 2 C1, 3 C2.
    static constexpr int CarrierMask(int con) {
        constexpr int kMask[8] = {8, 8, 8, 8, 12, 14, 14, 15};
        return kMask[con & 7];
    }

    explicit Ym2151(int clock = kDefaultClock, int rate = 44100);

    // Chip clock and output rate; keeps the registers, rescales every step.
    void SetClock(int clock, int rate);
    int clock() const { return m_clock; }

    // Every register to 0, all operators silent, timers stopped.
    void Reset();

    // One register write (0x00-0xFF).
    void Write(int reg, int value);
    // The last value written to each register (the driver's register copy).
    const std::array<uint8_t, 256>& registers() const { return m_regs; }
    int status() const { return m_status; }

    // Output samples until timer B next overflows (at least 1); INT_MAX while
    // it is stopped.
    int SamplesUntilTimerB() const;

    // `frames` stereo frames, interleaved, written (not added). One channel
    // at full level peaks near +-8191 per carrier; the caller mixes and clamps.
    void Render(int32_t* stereo, int frames);

    // Operator state, for tests and views. Slot index 0 M1, 1 M2, 2 C1, 3 C2
    // (the register order).
    enum class Phase : uint8_t { kAttack, kDecay, kSustain, kRelease, kOff };
    int attenuation(int channel, int slot) const { return m_ch[channel].op[slot].att; }
    Phase phase(int channel, int slot) const { return m_ch[channel].op[slot].phase; }

private:
    static constexpr int kMaxOutAtt = 1023;
    struct Operator {
        uint32_t phaseAcc = 0, step = 0;
        int att = 1023;  // envelope attenuation, 0.09375 dB units
        Phase phase = Phase::kOff;
        bool keyOn = false;
        int dt1 = 0, mul = 0, tl = 127, ks = 0, ar = 0, d1r = 0, d2r = 0, dt2 = 0, d1l = 0, rr = 0;
        bool ame = false;
        int keyScale = 0;         // rate key scaling from the key code
        int outAtt = kMaxOutAtt;  // min(att + TL x 8, 1023), what the output uses
    };
    struct Channel {
        std::array<Operator, 4> op;
        int con = 0, fb = 0;
        bool left = false, right = false;
        int kc = 0, kf = 0, pms = 0, ams = 0;
        int fb1 = 0, fb2 = 0;  // M1's last two outputs
        bool dirty = true;
    };

    void UpdateSteps(Channel& ch);
    void KeyOn(Channel& ch, int slot);
    void KeyOff(Channel& ch, int slot);
    int EffectiveRate(const Operator& op, int rate) const;
    void EnvelopeTick();
    void AdvanceTimers();
    void LfoStep();
    int OperatorOut(Operator& op, uint32_t mod, int extraAtt);

    int m_clock = kDefaultClock, m_rate = 44100;
    std::array<uint8_t, 256> m_regs{};
    std::array<Channel, kChannels> m_ch;
    // Envelope clock (chip clock / 192) in 1/65536 ticks per output sample.
    uint32_t m_egStep = 0, m_egAcc = 0, m_egCounter = 0;
    // LFO.
    uint32_t m_lfoPhase = 0, m_lfoStep = 0;
    int m_lfoWave = 0, m_pmd = 0, m_amd = 0, m_lfoPm = 0, m_lfoAm = 0;
    uint32_t m_lfoNoise = 1;
    int m_lfoRandom = 0;
    // Noise.
    bool m_noiseOn = false;
    uint32_t m_noiseAcc = 0, m_noiseStep = 0, m_noiseLfsr = 1;
    // Timers in clock x rate units.
    int64_t m_timerA = 0, m_timerB = 0, m_periodA = 1, m_periodB = 1;
    bool m_runA = false, m_runB = false, m_csm = false;
    int m_irqEnable = 0, m_status = 0;
};

}  // namespace vorn::chips
