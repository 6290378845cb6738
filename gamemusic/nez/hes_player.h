// SPDX-License-Identifier: MIT
// A PC-Engine HES player: the HuC6280 CPU with its timer, interrupt
// controller and sound generator, the video controller's vertical-blank
// interrupt (the songs' usual play driver) and the machine's memory: 1 MB of
// HuCard ROM, 64 KB of CD RAM and 8 KB of work RAM.
//
// Layout of a HES file: "HESM", version, first song, init address (16-bit),
// the eight MPR values; then data blocks of "DATA", size (32-bit), physical
// load address (32-bit), 4 reserved bytes and the bytes themselves. The init
// routine is called with the song number (from 0) in A; when it returns, the
// CPU idles with interrupts enabled and the vertical blank (60 Hz) and the
// timer run the music.
//
// Every render runs a fixed amount of emulated time, so a program that loops,
// runs off its code or jumps anywhere costs no more than one that plays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chips/huc6280_psg.h"
#include "gamemusic/cpu/huc6280/huc6280.h"
#include "gamemusic/nez/chip_machine.h"

namespace vorn {

class HesPlayer final : public ChipMachine, private Huc6280::Bus {
public:
    static constexpr int kFrameCycles = 455 * 262;  // one video frame
    static constexpr int kTimerPrescale = 1024;

    // True when the image starts with the HES tag.
    static bool Detect(const uint8_t* data, size_t size);
    // Null with the reason when the header is missing or memory is short.
    static std::unique_ptr<HesPlayer> Open(const uint8_t* data, size_t size, std::string* why);

    HesPlayer(const HesPlayer&) = delete;
    HesPlayer& operator=(const HesPlayer&) = delete;
    ~HesPlayer() override;

    void SetRate(int rate) override;
    void Start(int song) override;
    void Render(int16_t* stereo, int frames) override;

    int songCount() const override { return 0; }  // a HES file does not say
    int firstSong() const override { return m_firstSong; }
    std::string Describe() const override { return " /  /  / "; }  // nor carries texts
    int voiceCount() const override { return chips::Huc6280Psg::kChannels; }
    double VoiceLevel(int v) const override;
    double VoiceHz(int v) const override;

    const Huc6280& cpu() const { return m_cpu; }

private:
    HesPlayer();
    uint8_t ReadIo(uint32_t physical) override;
    void WriteIo(uint32_t physical, uint8_t value) override;
    void UpdateIrq();
    void RunTo(int64_t time);

    Huc6280 m_cpu;
    chips::Huc6280Psg m_psg;
    std::array<int32_t, 2 * chips::Huc6280Psg::kMaxFrames> m_mix{};
    // Pages 0x00-0x87: HuCard ROM, then CD RAM. A ROM page no block loads
    // is left untouched and maps a shared unprogrammed page instead.
    std::unique_ptr<uint8_t[]> m_memory;
    std::vector<bool> m_loaded;    // ROM pages that hold loaded bytes
    std::vector<uint8_t> m_cdRam;  // the CD RAM as loaded, restored on every start
    std::vector<uint8_t> m_ram;    // 8 KB work RAM
    uint16_t m_init = 0;
    uint8_t m_mpr[8] = {};
    int m_firstSong = 0;

    // Cycles since the start; the sound chip counts from m_frameStart.
    int64_t m_time = 0, m_frameStart = 0, m_vblankAt = 0, m_timerAt = 0;
    uint8_t m_vdcSelect = 0, m_vdcStatus = 0;
    uint16_t m_vdcControl = 0;
    bool m_vdcPending = false;
    uint8_t m_timerReload = 0, m_timerCount = 0;
    bool m_timerOn = false, m_timerPending = false;
    uint8_t m_irqDisable = 0;
};

}  // namespace vorn
