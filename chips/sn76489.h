// SPDX-License-Identifier: MIT
// Texas Instruments SN76489 programmable sound generator (Master System, Game
// Gear, Mega Drive): three square-wave tone channels, one noise channel and
// the Game Gear stereo mask.
//
// Levels are computed in a logarithmic domain (bit 0 sign, bits 1-12 the
// fraction of an octave, bits 13 and up whole octaves of attenuation) and
// turned linear through a shared table. One thread at a time uses an
// instance; Mix allocates nothing.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::chips {

class Sn76489 {
public:
    Sn76489(int rate, int clock);

    // Silences every channel, drops a pending latch, selects white noise at
    // the fastest shift rate and puts every channel on both sides.
    void Reset();
    void Write(int value);
    void SetStereoMask(int mask) { m_mask = mask & 0xFF; }
    // Writes (does not add) `frames` interleaved stereo frames; sums saturate
    // at 16 bits.
    void Render(int32_t* stereo, int frames);

    struct Voice {
        int32_t step = 0;  // clock / (rate x 16), 20.12 fixed point
        int32_t counter = 0;
        int period = 0;  // tone: 10-bit period; noise: its shift period
        int32_t period12 = 0;
        int attenuation = 15;
        int32_t volumeLog = 131072;
        int changed = 0;     // bit 0 period, bit 1 volume
        uint32_t state = 0;  // tone: toggle count; noise: shift register
    };

    // Register state for the channel panel.
    const Voice& voice(int ch) const { return m_voice[ch]; }
    int stereoMask() const { return m_mask; }

    // The shared log-to-linear table (4096 entries), for the checksum test.
    static const int32_t* LogTable();
    // Log value -> linear, with `shift` extra octaves of attenuation.
    static int32_t LogToLinear(int32_t logValue, int shift);

private:
    int32_t Sample(int ch);

    std::array<Voice, 4> m_voice;
    int m_noiseMode = 0;
    uint32_t m_taps = 0x12000;
    int m_latch = 0;
    int m_mask = 0xFF;
    int32_t m_logOffset = 0;
};

}  // namespace vorn::chips
