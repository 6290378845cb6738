// SPDX-License-Identifier: MIT
// A two-operator FM core of the Yamaha YM3812 (OPL2) family with what the
// YM2413 needs on top: a sustain flag per operator, two fixed key-off release
// rates and a selectable sine resolution (the wave index mask).
//
// One thread at a time uses a core; Update allocates nothing. The level,
// wave, envelope and LFO tables are shared and built once per process; the
// mask and release rates belong to each core (set from its tone set).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace vorn::chips {

class Ym3812Core {
public:
    enum Type { kPlain = 0, kWaveSelect = 1 };

    // Null when the rates make no sense.
    static std::unique_ptr<Ym3812Core> Create(int type, int clock, int rate);

    // From the tone set: wave index mask and the two key-off release rates
    // (indexes into the decay-rate table, at most 60).
    void SetToneParameters(int waveMask, int percussiveRate, int sustainRate);

    void Reset();
    void Write(int reg, int value);
    // Writes `samples` mono samples within 16 bits (the YM2413 spreads them
    // to stereo).
    void Update(int32_t* buffer, int samples);

    // Shared tables, for the checksum tests.
    static const int32_t* LevelTable();     // 16384
    static const int32_t* WaveTable();      // 4 x 2048
    static const int32_t* EnvelopeTable();  // 8193
    static const int32_t* AmTable();        // 1024
    static const int32_t* VibratoTable();   // 1024
    const int32_t* fnTable() const { return m_fn.data(); }
    const uint32_t* attackRates() const { return m_ar.data(); }
    const uint32_t* decayRates() const { return m_dr.data(); }

    enum Phase : uint8_t { kRelease = 0, kSustain = 1, kDecay = 2, kAttack = 3 };

    struct Slot {
        int tl = 0;
        int tll = 0;
        int kslShift = -1;  // -1: no key scaling
        int ksrShift = 2;
        int multiple = 1;
        uint32_t count = 0, step = 0;
        int ksrIndex = 0;
        Phase phase = kRelease;
        uint32_t counter = 0x20000000, end = 0x20000001, envStep = 0;
        int arStart = -1, drStart = -1, rrStart = 0, percStart = 0, susStart = 0;  // -1: zero row
        uint32_t attackStep = 0, decayStep = 0, releaseStep = 0, percStep = 0, susStep = 0;
        uint32_t sl = 0x10000000;
        bool egType = false, am = false, vib = false, sustain = false;
        int wave = 0;
    };
    struct Channel {
        std::array<Slot, 2> slot;  // modulator, carrier
        int value = 0;             // 13 bits: block (10-12) and F-number (0-9)
        bool keyOn = false;
        int ksBase = 0;
        uint32_t fc = 0;
        int keyCode = 0;
        int fbShift = 0;  // 0: no feedback
        int connection = 0;
        int32_t history[2] = {0, 0};
    };
    const Channel& channel(int i) const { return m_ch[i]; }

private:
    Ym3812Core(int type, int clock, int rate);
    uint32_t RowStep(int start, int index, bool attack) const;
    void RefreshSteps(Slot& s);
    void ApplyPhaseStep(Slot& s);
    void UpdateTll(Channel& ch, Slot& s);
    void SetChannelValue(Channel& ch, int value);
    void KeyOn(Channel& ch, Slot& s);
    void KeyOff(Slot& s);
    void EnvelopeStep(Slot& s);
    int Attenuation(const Slot& s) const;
    uint32_t Advance(const Slot& s, uint32_t step) const;

    int m_type;
    double m_freqBase;
    std::array<int32_t, 1024> m_fn{};
    std::array<uint32_t, 76> m_ar{}, m_dr{};
    uint32_t m_amStep = 0, m_vibStep = 0;
    uint32_t m_amCount = 0, m_vibCount = 0;
    int m_amValue = 0, m_vibValue = 256;
    int m_amHalf = 0, m_vibHalf = 0;
    bool m_waveSelect = false;
    int m_rhythm = 0;
    int m_mask = 2047 & ~15;
    int m_percRate = 28, m_susRate = 20;
    uint32_t m_noise = 1;
    std::array<Channel, 9> m_ch;
};

}  // namespace vorn::chips
