// SPDX-License-Identifier: MIT
// The FM part of the Yamaha OPN family (YM2612, YM2610): six four-operator
// channels with their envelope generators, the LFO, the channel-3 special
// frequency mode and the register map of both ports.
//
// It computes one sample at the chip's native rate per call; the owner (the
// YM2612 with its DAC and resampler, or a YM2610) decides the rate and how
// those samples reach the output. All arithmetic after SetRatio is integer;
// nothing allocates. One thread at a time uses an instance; the shared tables
// are built once per process and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::chips {

class OpnFm {
public:
    static constexpr int kChannels = 6;

    OpnFm();

    // The phase and envelope scale: native rate x 4096 / chip sample rate
    // (4096 when one call is one native sample). Rebuilds the tables that
    // depend on it and marks every operator for preparation.
    void SetRatio(int ratio);
    int ratio() const { return m_ratio; }

    // Clears every FM register (0x10-0x27, 0x30-0xBF and the same on port 1),
    // puts all channels on both sides, silences every operator, restarts the
    // LFO and sets register 0x29 to 0x9F.
    void Reset();

    // One FM register write; port-1 registers are passed as register + 0x100.
    // Registers outside the FM map are ignored (the owner handles the DAC,
    // the prescaler and the timers).
    void Write(int reg, int value);

    // Before a run of ChipSample calls: prepares the operators whose
    // parameters changed. False when no channel sounds (the caller may skip).
    bool Prepare();
    // One native sample of all sounding channels, each side clamped to
    // -65536..65535 and scaled by the FM volume factor.
    void ChipSample(int32_t& left, int32_t& right);

    void SetVolumeFactor(int factor) { m_volume = factor; }  // 16384 = 0 dB
    void SetMuted(int channel, bool muted);

    // State the owner or a panel may read.
    int outputBits(int channel) const { return m_ch[channel].outBits; }

    // Shared tables, exposed for the checksum tests.
    static const int32_t* LinTable();   // 24576 entries
    static const int32_t* SineTable();  // 1024 entries
    static const int32_t* PmTable();    // 8 x 256
    static const int32_t* AmTable();    // 4 x 256

    enum Phase : uint8_t { kAttack = 1, kDecay, kSustain, kRelease, kOff };

    struct Operator {
        int32_t out = 0, out2 = 0;
        int32_t dp = 0;  // F-number << block
        int detune = 0;  // DT row x 32
        int multiple = 0;
        uint32_t count = 0;  // phase
        uint32_t step = 0;
        int32_t step11 = 0;  // step >> 11, for vibrato
        int keyCode = 0;
        int fword = 0;  // frequency word this operator plays
        uint8_t amsPms = 0;
        bool amEnable = false;
        int tl = 127, tlLatch = 127;
        int ar = 0, dr = 0, sr = 0, sl = 0, rr = 2, ks = 0;
        bool keyOn = false, muted = false, changed = true;
        Phase phase = kOff;
        int level = 1023, endLevel = 1024;
        int32_t counter = 0, counterStep = 0;
        int attackShift = 4, stepSize = 1;
        int ksr = 0;
        int tlTerm = 1016;
        int outAtt = 0;
        const int32_t* amRow = nullptr;
    };

    struct Channel {
        int fbShift = 31;
        int algorithm = 0;
        std::array<Operator, 4> op;  // S1, S2, S3, S4
        std::array<int32_t, 4> buf{};
        uint8_t in[3] = {0, 1, 2}, out[3] = {1, 2, 3};
        const int32_t* pmRow = nullptr;
        int outBits = 3;  // bit 1 left, bit 0 right
        int fword = 0;
        int latch = 0;
    };

    const Channel& channel(int i) const { return m_ch[i]; }

private:
    void WriteOperator(Operator& op, int hi, int value, bool csmChannel3);
    void SetAlgorithm(Channel& ch, int algorithm);
    void SetFrequency(Operator& op, int fword);
    void UpdateOperator(Operator& op);
    void ApplyPhaseRate(Operator& op);
    void SetRate(Operator& op, int rate);
    void EnterPhase(Operator& op, Phase phase, Phase from);
    void KeyOn(Operator& op);
    void KeyOff(Operator& op);
    void EnvelopeStep(Operator& op);
    template <bool kLfo>
    int32_t ChannelSample(Channel& ch, int pmv, int aml);

    std::array<Channel, kChannels> m_ch;
    std::array<int, 3> m_special{};  // channel-3 special words (0xA8-0xAA)
    std::array<int, 3> m_specialLatch{};
    int m_reg22 = 0, m_reg27 = 0, m_reg29 = 0x9F;
    uint32_t m_lfoCount = 0, m_lfoStep = 0;
    int m_ratio = 0;
    std::array<int32_t, 16> m_mul{};
    std::array<int32_t, 64> m_rate{};
    std::array<uint32_t, 8> m_lfoSteps{};
    int m_volume = 16384;
    // Filled by Prepare.
    std::array<bool, kChannels> m_active{};
    bool m_anyLfo = false;
};

}  // namespace vorn::chips
