// SPDX-License-Identifier: MIT
// A Game Boy GBS player: the LR35902 CPU, the sound unit and the memory a
// sound driver sees. ROM is the file's data at its load address in 16 KB
// banks (bank 0 at $0000, the bank chosen by a write to $2000-$3FFF at
// $4000); RAM covers $8000-$DFFF with its echo at $E000-$FDFF, then the
// object memory, the I/O registers and high RAM. The RST vectors below the
// load address jump to the load address plus the vector, as GBS drivers
// expect.
//
// Layout of a GBS file: "GBS", version, song count, first song (from 1),
// load, init and play addresses, stack pointer (16-bit each), timer modulo
// and timer control, three 32-byte texts (title, author, copyright), then
// the data from offset 0x70. The init routine is called with the song number
// (from 0) in A; the play routine is then called at the vertical blank (59.7
// Hz) or, when the timer control has bit 2 set, at the timer's rate; bit 7
// asks for the colour machine's double-speed CPU. A driver that changes the
// timer registers changes the play rate, as on the hardware.
//
// Every render runs a fixed amount of emulated time, so a program that loops,
// halts, locks up or jumps anywhere costs no more than one that plays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chips/gb_apu.h"
#include "gamemusic/cpu/lr35902/lr35902.h"
#include "gamemusic/nez/chip_machine.h"

namespace vorn {

class GbsPlayer final : public ChipMachine, private Lr35902::Bus {
public:
    static constexpr int kFrameClocks = 70224;  // one video frame at the normal speed
    static constexpr size_t kHeaderSize = 0x70;
    static constexpr size_t kBankSize = 0x4000;
    static constexpr size_t kMaxBanks = 256;

    // True when the image starts with the GBS tag.
    static bool Detect(const uint8_t* data, size_t size);
    // Null with the reason when the header is cut short, the data does not
    // fit the ROM space or memory is short.
    static std::unique_ptr<GbsPlayer> Open(const uint8_t* data, size_t size, std::string* why);

    GbsPlayer(const GbsPlayer&) = delete;
    GbsPlayer& operator=(const GbsPlayer&) = delete;
    ~GbsPlayer() override;

    void SetRate(int rate) override;
    void Start(int song) override;
    void Render(int16_t* stereo, int frames) override;

    int songCount() const override { return m_songCount; }
    int firstSong() const override { return m_firstSong; }
    std::string Describe() const override;
    int voiceCount() const override { return chips::GbApu::kChannels; }
    double VoiceLevel(int v) const override { return m_apu.Level(v); }
    double VoiceHz(int v) const override;

    const Lr35902& cpu() const { return m_cpu; }
    // CPU clock cycles between two play calls now.
    int64_t playPeriod() const { return m_playPeriod; }

private:
    GbsPlayer();
    uint8_t ReadBus(uint16_t address) override;
    void WriteBus(uint16_t address, uint8_t value) override;
    void SelectBank(int bank);
    void UpdatePlayPeriod();
    int64_t SoundTime(int64_t cycles) const { return (cycles - m_base) >> m_speedShift; }
    void RunTo(int64_t cycles);

    Lr35902 m_cpu;
    chips::GbApu m_apu;
    std::vector<uint8_t> m_rom;  // whole banks
    std::vector<uint8_t> m_ram;  // $8000-$FFFF as addressed (the echo reads $C000-$DDFF)
    size_t m_banks = 0;
    uint16_t m_load = 0, m_init = 0, m_play = 0, m_stack = 0;
    uint8_t m_tma = 0, m_tac = 0;
    int m_songCount = 0, m_firstSong = 0;
    std::array<std::string, 3> m_texts;  // title, author, copyright
    int m_speedShift = 0;                // 1 at double speed

    int64_t m_base = 0, m_playAt = 0, m_playPeriod = kFrameClocks;
};

}  // namespace vorn
