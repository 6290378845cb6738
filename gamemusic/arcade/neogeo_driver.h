// SPDX-License-Identifier: MIT
// The NeoGeo sound board: a Z80 at 6 MHz running the game's sound program,
// a YM2610 at 8 MHz and the command latch through which the main CPU sends
// sound codes (an NMI per code). Rendered at 44100 Hz.
//
// Z80 map: 0x0000-0x7FFF program ROM; four banked windows 0x8000-0xBFFF,
// 0xC000-0xDFFF, 0xE000-0xEFFF, 0xF000-0xF7FF into the 512 KB program ROM
// (selected by reading ports 11, 10, 9, 8 with the bank in the port's high
// byte); 0xF800-0xFFFF work RAM. Ports: in 0 sound code, in 4-6 YM2610
// status and data, out 4-7 YM2610 address and data, out 12 reply.
//
// Locks: the process-wide "MutexNeogeo" serialises the machines: Render
// waits 5 ms (silence on a time-out), the ROM transfer 1000 ms, a sound code
// 50 ms. Each driver owns its machine and is its Z80's bus. Draw reads only
// values the render path publishes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "chips/ym2610.h"
#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "gamemusic/arcade/z80_bus.h"
#include "platform/sync.h"

namespace vorn {

// One row of the channel panel, after the delay lines.
struct NeoGeoPanelRow {
    int level = 0;        // meter
    int volume = 0;       // 0-512
    float pitch = 0;      // octaves from middle C
    float pan = 0;        // -1 .. +1
    float amplitude = 0;  // ADPCM: play position within the sample, 0-1
    int note = 0;         // 60 middle C, 69 A 440 Hz; 0 or less: none
    bool newKey = false;
};
struct NeoGeoPanel {
    std::array<NeoGeoPanelRow, 4> fm;  // FM channels 1, 2, 4, 5
    std::array<NeoGeoPanelRow, 3> ssg;
    std::array<NeoGeoPanelRow, 7> adpcm;  // ADPCM-A 0-5, then ADPCM-B
};

class NeoGeoDriver final : public SoundFileBase, private Z80Bus {
public:
    static constexpr uint32_t kProgramBytes = 0x80000;
    static constexpr int kRate = 44100;
    static constexpr int kZ80Clock = 6000000;
    static constexpr int kYmClock = 8000000;
    static constexpr int kMaxSlice = 1378;

    NeoGeoDriver();
    ~NeoGeoDriver() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;

    // Advances the panel by one display frame (display thread).
    void UpdatePanel(NeoGeoPanel& panel);

    // What tests and the panel look at.
    uint8_t replyLatch() const { return m_replyLatch; }
    uint8_t codeLatch() const { return m_codeLatch; }
    uint32_t bankBase(int window) const { return m_bank[size_t(window & 3)]; }
    int queued() const { return m_queueCount; }
    // Slices run since the machine started.
    int64_t slices() const { return m_slices; }
    const chips::Ym2610& chip() const { return m_ym; }
    // The Z80's view of the board, for tests.
    Z80Bus& bus() { return *this; }

private:
    struct Timer {
        double left = 0;
        int param = 0;
        bool active = false;
    };

    // Sound codes and the ROM transfer.
    int OnControl(int code, int a, int b) override;
    void StartMachine();
    void RunSlice(int16_t* out, int n);
    void PublishPanel();

    void PortOut(uint16_t port, uint8_t value) override;
    uint8_t PortIn(uint16_t port) override;
    void Write(uint16_t address, uint8_t value) override;
    uint8_t Read(uint16_t address) override;
    static void OnTimer(void* user, int timer, int count, double stepSeconds);
    static void OnIrq(void* user, bool asserted);

    RecursiveTimedMutex& m_mutex;  // "MutexNeogeo"
    std::vector<uint8_t> m_program;
    std::vector<uint8_t> m_samples;
    std::array<uint8_t, 0x800> m_ram{};
    std::array<uint32_t, 4> m_bank{0x8000, 0xC000, 0xE000, 0xF000};
    uint8_t m_codeLatch = 0, m_replyLatch = 0;
    bool m_irq = false, m_previousIrq = false;
    std::array<Timer, 2> m_timers{};
    std::array<uint8_t, 4> m_queue{};
    int m_queueCount = 0;
    double m_delay = 0;
    bool m_started = false;
    int64_t m_slices = 0;
    Z80Cpu m_z80{*this};
    chips::Ym2610 m_ym;
    // Slice buffers.
    std::array<int32_t, 2 * kMaxSlice> m_mix{};
    // Channel state the render path publishes for the panel: per row, four values.
    static constexpr int kPanelRows = 14;
    std::array<std::array<std::atomic<int>, 4>, kPanelRows> m_shadow{};
    // Panel state (display thread).
    std::array<DisplayDelayLine, 180> m_lines{};
    std::array<float, kPanelRows> m_meters{};
    std::array<int, 4> m_fmNotes{};
};

}  // namespace vorn
