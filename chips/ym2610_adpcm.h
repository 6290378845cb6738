// SPDX-License-Identifier: MIT
// The sample parts of the YM2610: six ADPCM-A channels (4-bit ADPCM at the
// fixed rate fM / 432, 12-bit results) and the ADPCM-B channel (4-bit
// ADPCM with a variable rate delta-N / 65536 x fM / 144, 16-bit results),
// reading their sample ROMs. Both add into the chip's stereo buffers.
// One thread at a time; nothing allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::chips {

// One ADPCM-A decoding step: updates the 12-bit accumulator and step index.
int AdpcmADecode(int nibble, int& acc, int& stepIndex);
// One ADPCM-B decoding step: updates the accumulator and the step size.
int AdpcmBDecode(int nibble, int& acc, int& delta);

class AdpcmA {
public:
    static constexpr int kChannels = 6;
    struct Channel {
        uint32_t start = 0, end = 0;  // byte addresses, end inclusive
        uint32_t address = 0;         // current nibble address (byte * 2 + half)
        int acc = 0, stepIndex = 0;
        int sample = 0;  // last decoded, 12-bit signed
        int level = 0;   // 0-31
        int pan = 0xC0;  // bit 7 left, bit 6 right
        bool playing = false;
        uint32_t pos = 0;  // 16.16 fraction towards the next nibble
    };

    void Init(int clock, int rate, const uint8_t* rom, size_t size);
    void Reset();
    // Port B registers 0x00-0x2F. Answers channels that ended, as status bits.
    void Write(int reg, int value);
    // Adds `frames` frames into interleaved-free left/right 32-bit buffers;
    // answers the end flags raised (bit per channel).
    int Mix(int32_t* left, int32_t* right, int frames);

    const Channel& channel(int i) const { return m_ch[size_t(i)]; }
    int totalLevel() const { return m_totalLevel; }
    uint32_t step() const { return m_step; }

private:
    void KeyOn(int ch);
    std::array<Channel, kChannels> m_ch;
    std::array<uint8_t, 0x30> m_regs{};
    int m_totalLevel = 0;
    const uint8_t* m_rom = nullptr;
    size_t m_size = 0;
    uint32_t m_step = 0;  // nibbles per output frame, 16.16
};

class AdpcmB {
public:
    struct State {
        uint32_t start = 0, end = 0;
        uint32_t address = 0;  // nibble address
        int acc = 0, delta = 127;
        int sample = 0, previous = 0;
        int level = 0;  // EG level 0-255
        int pan = 0xC0;
        int deltaN = 0;
        bool playing = false, repeat = false;
        uint64_t pos = 0;  // 16.16
    };

    void Init(int clock, int rate, const uint8_t* rom, size_t size);
    void Reset();
    // Port A registers 0x10-0x1B.
    void Write(int reg, int value);
    // Answers 0x80 when the sample ended during this call.
    int Mix(int32_t* left, int32_t* right, int frames);

    const State& state() const { return m_s; }
    // Nibbles per output frame, 16.16.
    uint64_t step() const { return m_step; }

private:
    void UpdateStep();
    State m_s;
    std::array<uint8_t, 0x10> m_regs{};
    const uint8_t* m_rom = nullptr;
    size_t m_size = 0;
    int m_clock = 0, m_rate = 0;
    uint64_t m_step = 0;
};

}  // namespace vorn::chips
