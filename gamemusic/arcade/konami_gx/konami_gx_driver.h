// SPDX-License-Identifier: MIT
// The Konami System GX sound board: a 68000 running the game's sound program,
// two K054539 PCM chips over one sample ROM, a TMS57002 effects DSP whose
// ports answer fixed values, and 16 byte latches that carry sound commands.
// Renders 48000 Hz stereo; a sound code selected with Control(kSelectSong)
// reaches the 68000 through latches 8-11 and interrupt level 1, 100 chunks
// (98 frames each) later; a level-2 timer interrupt comes every 98 frames.
//
// 68000 memory map (area = address bits 20-23):
//   0x000000-0x07FFFF program ROM (512 KB)     0x100000 work RAM (16 KB, mirrored)
//   0x200000-0x20045F K054539 pair (odd byte chip 1, even byte chip 0)
//   0x300001 TMS57002 data (reads 0)           0x400001-0x40001F latches (odd bytes)
//   0x500001 TMS57002 status (reads 1)         elsewhere reads 0xFF/0xFFFF
//
// Each board has a machine of its own: its ROM buffers and work RAM are
// allocated by its first ROM transfer, so a board being loaded never touches
// the one that plays. Locks: the board's lock guards its machine between the
// ROM transfer and its start (1000 ms) and Render (20 ms, silence on a
// time-out); kSelectSong takes none (an atomic the render reads).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "platform/sync.h"

namespace vorn {

namespace chips {
class K054539;
}
struct GxMachine;

class KonamiGxDriver final : public SoundFileBase {
public:
    static constexpr int kRate = 48000;
    static constexpr uint32_t kProgramBytes = 0x80000;
    static constexpr uint32_t kSampleBytes = 0x800000;
    static constexpr uint32_t kRamBytes = 0x4000;
    static constexpr int kChunkFrames = 98;
    static constexpr int kChunkCycles = 25000;
    static constexpr int kDeliveryChunks = 100;

    KonamiGxDriver();
    ~KonamiGxDriver() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;

    // For tests: the machine's latches (16 bytes) and the 68000 cycles asked
    // for since the machine started.
    const uint8_t* Latches() const;
    int64_t CyclesRequested() const;
    bool MachineRunning() const;

private:
    // Chip 0 or 1 of the machine.
    const chips::K054539& Chip(int n) const;
    // Sound codes and the ROM transfer; the clock counts frames rendered
    // since the last delivery.
    int OnControl(int code, int a, int b) override;
    void StartMachine();
    void RunChunk(int frames, int16_t* out);

    std::unique_ptr<GxMachine> m_machine;
    RecursiveTimedMutex m_lock;

    // Set by kSelectSong on any thread, read by Render. Before any selection
    // the first delivery carries 0.
    std::atomic<uint32_t> m_command{0};
    std::atomic<int> m_countdown{-1};  // -1 idle, else chunks counted up to 100
    int32_t m_carry = 0;               // cycles already run for frames a short chunk did not make
    int32_t m_timer = 0;               // samples to the next timer interrupt

    // Panel: five delayed values per channel meter.
    static constexpr int kDelayLead = 9;
    std::array<DisplayDelayLine, 180> m_lines{};
    std::array<int, 16> m_meters{};
};

XSoundFile* CreateKonamiGxDriver();

}  // namespace vorn
