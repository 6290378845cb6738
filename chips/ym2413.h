// SPDX-License-Identifier: MIT
// Yamaha YM2413 (OPLL): keeps the chip's registers and instrument patches and
// translates them into writes to a two-operator OPL core. Nine melodic
// channels, or six and five drums in rhythm mode; the instruments come from a
// tone set (the built-in one unless another is loaded).
//
// One thread at a time uses an instance; Render allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "chips/ill_tone_set.h"
#include "chips/opl.h"

namespace vorn::chips {

class Ym2413 {
public:
    Ym2413(int rate, int clock);
    ~Ym2413();

    // A 304- or 120-byte tone-set image; false (nothing changed) otherwise.
    // Takes effect at the next patch change of each channel.
    bool LoadToneSet(const uint8_t* data, size_t size);
    void Address(int value) { m_latch = value & 0xFF; }
    void Data(int value);
    void Reset();
    // Writes (does not add) `frames` interleaved stereo frames, the mono
    // output on both sides, within 16 bits.
    void Render(int32_t* stereo, int frames);
    void Free() { m_core.reset(); }

    bool valid() const { return m_core != nullptr; }
    const Ym3812Core* core() const { return m_core.get(); }

private:
    struct ChannelRecord {
        uint8_t fnumLow = 0, reg20 = 0, reg30 = 0;
        uint8_t modBase = 0, carBase = 0, modKsl = 0, carKsl = 0;
    };
    void WriteRegister(int reg, int value);
    void SetPatch(int ch, int patch);
    void SetVolume(int ch);
    void SetFrequency(int ch);

    std::unique_ptr<Ym3812Core> m_core;
    IllToneSet m_tones;
    std::array<ChannelRecord, 9> m_rec{};
    int m_latch = 0;
    int m_rhythm = 0;
};

}  // namespace vorn::chips
