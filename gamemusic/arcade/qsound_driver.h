// SPDX-License-Identifier: MIT
// The CPS2 sound board: a Z80 running the game's sound program over 512 KB of
// program ROM (0x8000-0xBFFF a banked window), the QSound chip at 0xD000-0xD007,
// 4 KB of RAM shared with the main CPU at 0xC000 and 4 KB of work RAM at 0xF000.
// Sound codes reach the program through the shared RAM: Control(kSelectSong)
// queues the writes the main CPU would make, one every 0.01 s. The Z80 gets an
// interrupt every 0.004 s; the board renders 44100 Hz stereo.
//
// Driven by the game list (arcade_driver.h): ROM transfer, kRomEnd starts the
// machine, then Render, kSelectSong, Draw.
//
// Lock: the process-wide "MutexQsnd" guards the machine (ROM, RAM, chip, CPU,
// queue) between the sound thread (Render, 50 ms), the loading thread (ROM
// transfer, start, sound codes, 1000 ms) and the display thread (Draw, one
// try). Each driver owns its machine and is its Z80's bus.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "chips/qsound.h"
#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "gamemusic/arcade/z80_bus.h"

namespace vorn {

class QSoundDriver final : public SoundFileBase, private Z80Bus {
public:
    static constexpr int kRate = 44100;
    static constexpr int kProgramRomBytes = 0x80000;
    static constexpr int kSharedRamBytes = 0x1000;
    static constexpr int kWorkRamBytes = 0x1000;
    static constexpr int kMaxSampleRomBytes = 0x1000000;
    static constexpr int kZ80Clock = 6000000;
    static constexpr int kChipClock = 4000000;
    static constexpr double kInterruptPeriod = 0.004;
    static constexpr double kCodeDelay = 0.05;  // before the handshake of a sound code
    static constexpr double kPairDelay = 0.01;  // between two shared-RAM writes
    static constexpr int kMaxSlice = 1378;
    static constexpr int kQueueSize = 8;
    static constexpr int kDelayLead = 9;

    QSoundDriver();
    ~QSoundDriver() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;

    // One voice row of the panel, after the delay lines.
    struct VoiceRow {
        bool hasNote = false;
        int note = 0;
        float pitch = -1000.0f;  // DrawChannelRow draws no marker
        float pan = 0, amplitude = 0;
        int volume = 0, meter = 0;
        bool keyOn = false;
    };
    // Advances the panel by one display frame (one push per delay line).
    void UpdateView(std::array<VoiceRow, chips::QSound::kVoices>& rows);

    // For tests: the machine's state, read under the lock.
    bool started() const { return m_started; }
    uint8_t SharedRam(int address) const;
    uint16_t ChipRegister(int reg) const;
    uint32_t bankBase() const { return m_bank; }
    // What the Z80 reads at `address` (an unmapped one logs once per start).
    uint8_t Peek(uint16_t address);

protected:
    int OnControl(int code, int a, int b) override;

private:
    struct Pair {
        uint16_t address;
        uint8_t value;
    };
    void StartMachine();
    void Queue(std::initializer_list<Pair> pairs);
    void RunZ80(int cycles);
    void WriteSharedRam(int address, uint8_t value);
    void WriteMemory(uint16_t address, uint8_t value);
    uint8_t ReadMemory(uint16_t address);

    // The Z80's cycles: memory only, no ports.
    void Write(uint16_t address, uint8_t value) override { WriteMemory(address, value); }
    uint8_t Read(uint16_t address) override { return ReadMemory(address); }

    std::vector<uint8_t> m_program;
    std::vector<uint8_t> m_sample;
    bool m_hasSample = false;
    std::array<uint8_t, kSharedRamBytes> m_shared{};
    std::array<uint8_t, kWorkRamBytes> m_work{};
    uint32_t m_bank = 0x8000;

    Z80Cpu m_cpu{*this};
    chips::QSound m_chip{kRate};
    bool m_started = false;
    bool m_interruptRaised = false;  // since the last run of the CPU
    double m_countdown = 0;
    std::array<Pair, kQueueSize> m_queue{};
    int m_queued = 0, m_next = 0;
    double m_delay = 0;
    bool m_loggedRead = false, m_loggedRom = false;

    std::array<DisplayDelayLine, 180> m_lines{};
    std::array<int, chips::QSound::kVoices> m_meter{};
    std::array<chips::QSound::VoiceView, chips::QSound::kVoices> m_view{};
};

}  // namespace vorn
