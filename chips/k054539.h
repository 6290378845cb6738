// SPDX-License-Identifier: MIT
// Konami K054539 PCM chip: eight channels playing 8-bit PCM, 16-bit PCM or
// 4-bit DPCM from a shared sample ROM at a 24-bit pitch step, with loops,
// backwards play, a volume and pan table, and a data port onto 128 KB banks
// of the sample ROM or onto its 16 KB reverb RAM (not mixed into the output).
//
// Registers 0x000-0x22F. Writes land in the register file first; key on/off
// (0x214/0x215), the data port (0x22D) and its bank (0x22E) act further.
// Register 0x22F: bit 0 output on, bit 4 data-port reads on, bit 7 updates
// off (no key on/off and no position write-back while set).
//
// One thread at a time calls an instance. Render allocates nothing.
#pragma once

#include <array>
#include <cstdint>

namespace vorn::chips {

class K054539 {
public:
    static constexpr int kRegisters = 0x230;
    static constexpr uint32_t kReverbBytes = 0x4000;
    static constexpr uint32_t kBankBytes = 0x20000;

    // Volume (256 steps of -0.5625 dB from 0.25) and pan (15 positions,
    // 0 left only .. 14 right only) tables.
    static double Volume(int index);
    static double Pan(int index);
    // The pan index a pan register selects: 17..31 -> 0..14, else 7 (centre).
    static int PanIndex(uint8_t panRegister);

    // The sample ROM (plain byte order) both chips read; the mask is the
    // smallest power of two not below `size`, minus 1. Not owned.
    void AttachRom(const uint8_t* rom, uint32_t size);
    // Registers cleared, reverb RAM cleared, data port at 0 with no bank,
    // channel states cleared.
    void Reset();
    // Registers past 0x22F are ignored.
    void Write(int reg, uint8_t value);
    uint8_t Read(int reg);
    // Writes (does not add) `frames` interleaved stereo frames of this chip's
    // output: unsaturated sums of its channels.
    void Render(int32_t* stereo, int frames);

    struct Channel {
        int32_t position = 0;   // sample ROM byte address
        uint32_t fraction = 0;  // 0x10000 = one ROM step
        int32_t current = 0;
        int32_t previous = 0;
        int32_t level = 0;  // for the panel
    };
    const Channel& channel(int ch) const { return m_channels[ch & 7]; }
    uint8_t reg(int r) const { return r >= 0 && r < kRegisters ? m_regs[r] : 0; }
    const uint8_t* reverb() const { return m_reverb.data(); }

private:
    enum class Stop { kNo, kEnd };
    uint32_t Reg24(int r) const {
        return uint32_t{m_regs[r]} | uint32_t{m_regs[r + 1]} << 8 | uint32_t{m_regs[r + 2]} << 16;
    }
    uint8_t RomByte(int64_t address) const {
        uint32_t a = static_cast<uint32_t>(address) & m_mask;
        return a < m_romSize ? m_rom[a] : 0;
    }
    bool UpdatesOn() const { return !(m_regs[0x22F] & 0x80); }
    void KeyOff(int ch) {
        if (UpdatesOn()) m_regs[0x22C] &= static_cast<uint8_t>(~(1u << ch));
    }
    void RenderChannel(int ch, int32_t* stereo, int frames);

    std::array<uint8_t, kRegisters> m_regs{};
    std::array<uint8_t, kReverbBytes> m_reverb{};
    std::array<Channel, 8> m_channels{};
    const uint8_t* m_rom = nullptr;
    uint32_t m_romSize = 0;
    uint32_t m_mask = 0;
    // Data port.
    uint32_t m_portPosition = 0;
    uint32_t m_portLimit = 0;
    int m_portBank = -1;  // -1 none, 0x80 reverb RAM, else the ROM bank number
};

}  // namespace vorn::chips
