// SPDX-License-Identifier: MIT
// QSound sample player (Capcom CPS2 and its relatives): 16 PCM voices over an
// 8-bit signed sample ROM, three 4-bit ADPCM voices, a constant-power pan per
// voice, an echo with feedback and delay, and the Q1 stereo stage (per side a
// dry and a wet path, each with its own delay and volume).
//
// Registers are 16 bits, numbered 0x00-0xFF, and reach the chip through its
// ports the way the sound CPU writes them: data high byte, data low byte, then
// the register number, which performs the write with the latched data.
//
// Register map:
//   voice v (0..15) at v x 8: +0 bank of voice (v + 1) & 15 (the chip's own
//   off-by-one), +1 address (a write starts the voice there), +2 pitch in 4.12
//   (0x1000 = one ROM byte per chip sample), +3 phase, +4 loop length, +5 end
//   address, +6 volume (0x4000 = unity).
//   0x80 + v pan of PCM voice v, 0x90 + a pan of ADPCM voice a: 0x110 left,
//   0x120 centre, 0x130 right. 0x93 echo feedback (signed, 0x8000 = -1).
//   0xBA + v echo send of PCM voice v. ADPCM voice a at 0xCA + 4a: start,
//   end, bank, volume; 0xD6 + a: a non-zero write starts it. 0xD9 echo end
//   (delay = value - 0x554 chip samples). 0xDA/0xDC wet filter of the
//   left/right side (kept; the wet path is not filtered). 0xDE/0xE0 wet delay,
//   0xDF/0xE1 dry delay (left/right, chip samples, taken when 0xE2 is written
//   non-zero), 0xE4/0xE6 wet volume, 0xE5/0xE7 dry volume (left/right,
//   signed, 0x4000 = unity).
// The ADPCM voices decode the same 4-bit format as the YM2610's ADPCM-B
// channel, high nibble first, one nibble every two chip samples.
//
// The chip runs at clock / 166 samples per second; voices step at the output
// rate in 16.16 fixed point, so no resampler runs. Addresses are masked to the
// sample ROM's power-of-two span; bytes past its real end read as silence and
// are counted. One thread at a time uses an instance; Render allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::chips {

class QSound {
public:
    static constexpr int kVoices = 16;
    static constexpr int kAdpcmVoices = 3;
    static constexpr int kRegisters = 256;
    static constexpr int kEchoBase = 0x554;  // echo end register value of no delay
    static constexpr int kMaxEcho = 1024;    // chip samples
    static constexpr int kMaxDelay = 64;     // chip samples of the dry and wet delays

    explicit QSound(int outputRate = 44100);

    void SetOutputRate(int rate);
    // The ROM stays owned by the caller and must outlive every Render that
    // follows; null or size 0 reads silence. Resets every register.
    void Start(const uint8_t* rom, size_t size, int clock);
    void Reset();

    // Port interface of the sound CPU: 0 data high, 1 data low, 2 register
    // number (performs the write). Other offsets are ignored.
    void WritePort(int offset, uint8_t value);
    // Ready flag that the sound CPU polls before a write.
    static uint8_t ReadStatus() { return 0x80; }
    // A register number outside 0..255 is ignored.
    void Write(int reg, uint16_t data);
    uint16_t Register(int reg) const;

    // Writes (does not add) `frames` interleaved stereo frames, saturated at
    // 16 bits.
    void Render(int32_t* stereo, int frames);

    double chipRate() const { return m_chipRate; }
    // Samples read past the end of the sample ROM since Start.
    uint64_t outOfRomReads() const { return m_outOfRom; }

    // What the voice panel shows; `keyOn` is set once per start of the voice.
    struct VoiceView {
        uint16_t pitch = 0, volume = 0, pan = 0, bank = 0;
        uint32_t start = 0, loop = 0, end = 0, position = 0;
        bool keyOn = false;
    };
    // Fills the view of the 16 PCM voices and clears their key-on edges.
    void Snapshot(std::array<VoiceView, kVoices>& out);

    // Gains of the pan law in Q15 for a pan register value (left, right).
    static void PanGains(uint16_t pan, int32_t& left, int32_t& right);

private:
    struct Voice {
        int64_t position = 0;  // 16.16 within the bank
        uint32_t step = 0;     // 16.16 at the output rate
        uint32_t start = 0;
        bool ended = true;
        bool keyOn = false;
        int32_t panL = 0, panR = 0;
    };
    struct Adpcm {
        int64_t position = 0;  // 16.16 nibble index
        uint32_t step = 0;
        int32_t value = 0;      // decoder accumulator
        int32_t delta = 127;    // decoder step size
        int64_t nibbleAt = -1;  // nibble index whose value is held
        bool playing = false;
        int32_t panL = 0, panR = 0;
    };
    struct Line {
        std::array<int32_t, 256> buffer{};
        int pos = 0, delay = 0;
        int32_t Push(int32_t v) {
            buffer[pos] = v;
            const int32_t out = buffer[(pos - delay) & 255];
            pos = (pos + 1) & 255;
            return out;
        }
    };

    int8_t RomByte(uint64_t address);
    int32_t PcmSample(int v);
    int32_t AdpcmSample(int a);
    void UpdateSteps();
    void UpdateDelays();
    void UpdateEcho();
    int ScaleToOutput(int chipSamples) const;

    std::array<uint16_t, kRegisters> m_reg{};
    std::array<Voice, kVoices> m_voice{};
    std::array<Adpcm, kAdpcmVoices> m_adpcm{};
    uint16_t m_latch = 0;

    const uint8_t* m_rom = nullptr;
    size_t m_romSize = 0;
    uint64_t m_romMask = 0;
    uint64_t m_outOfRom = 0;

    int m_outputRate = 44100;
    double m_chipRate = 4000000.0 / 166;

    // Echo at the output rate; holds kMaxEcho chip samples at up to 96 kHz.
    std::array<int32_t, 4096> m_echo{};
    int m_echoPos = 0, m_echoLength = 1;
    // Dry and wet delays per side (0 left, 1 right).
    std::array<Line, 2> m_dry{}, m_wet{};
};

}  // namespace vorn::chips
