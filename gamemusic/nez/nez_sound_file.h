// SPDX-License-Identifier: MIT
// The chip-music source (NSF, NSFe, KSS, HES, GBS, GBR, AY): plays one file's
// sub-song through its own engine handle, lists the sub-songs in a selector
// page and draws a channel view from the engine's voice meters. The meters
// cost most of the render time, so they run only while the full-screen view
// shows the source (display mode 0); in desktop mode, the state before any
// display-mode call, the engine plays its plain stereo emulator.
//
// Locks: m_lock guards the engine handle; Open takes it within 500 ms, Render
// (sound thread) within 50 ms and answers silence when busy, a sub-song change
// (Control 0x10000, any thread) and a display-mode change within 100 ms. Draw (display thread)
// takes no lock: it reads only the atomic meters, which outlive the engine. The selector's listing
// lock is never taken while m_lock is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "gamemusic/nez/chip_engine.h"
#include "platform/sync.h"

namespace vorn {

// One channel of a snapshot, as the view draws it.
struct ChipChannelSnapshot {
    int level = 0;   // at most 255
    int period = 0;  // quarter output samples per cycle; 0: none
    int reserved = 0;
    int flags = 0;
    int bar = 0;  // the level before the 255 limit
};

// NES layout: SQR, SQR, TRI, NSE, DPCM from voices 0-4.
constexpr int kApuChannels = 5;
// Game Boy layout: SQR, SQR, NSE, WAV (the emulator's voices 0, 1, 3, 2).
constexpr int kDmgChannels = 4;
// PC-Engine layout: the sound generator's six channels.
constexpr int kHesChannels = 6;
// The most rows a view shows (two columns of three).
constexpr int kChipViewRows = 6;

// Fill `out` from the meters; a non-zero `skip` leaves it untouched.
void SnapshotApuChannels(int skip, const ChipVoiceMeters& meters,
                         std::array<ChipChannelSnapshot, kApuChannels>& out);
void SnapshotDmgChannels(int skip, const ChipVoiceMeters& meters,
                         std::array<ChipChannelSnapshot, kDmgChannels>& out);
void SnapshotHesChannels(int skip, const ChipVoiceMeters& meters,
                         std::array<ChipChannelSnapshot, kHesChannels>& out);

// One row of the channel view after the delay lines.
struct ChipViewRow {
    int bar = 0, level = 0, flags = 0, period = 0, note = 0;
    float pitch = 0;
    bool hasPitch = false;
};

class NezSoundFile final : public SoundFileBase {
public:
    static constexpr int kDelayLead = 9;
    static constexpr VoiceLineLayout kVoiceLines{50, 11};
    static constexpr size_t kMaxFileBytes = 16u << 20;

    NezSoundFile();
    ~NezSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;

    // Advances the view by one display frame (every value through its delay
    // line); answers the number of rows (0 without a file).
    int UpdateView(std::array<ChipViewRow, kChipViewRows>& rows);
    // The row labels of the loaded file's layout.
    const char* const* Labels() const;

    int songCount() const;
    // True while the engine runs its multi-channel emulator.
    bool voiceAnalysis() const;
    const ChipVoiceMeters& meters() const { return m_meters; }

private:
    // kSelectSong starts a sub-song (the clock restarts at 0); kGetSongCount
    // answers the songs of the page; kSetDisplayMode switches the metered emulator.
    int OnControl(int code, int a, int b) override;
    bool LoadImageLocked(const uint8_t* data, size_t size);
    void CloseLocked();
    void BuildSubSongPage(const std::string& fullPath, int songs);

    TimedMutex m_lock;
    ChipEngine* m_engine = nullptr;
    std::atomic<int> m_system{-1};  // ChipSystem of the loaded file, -1 none
    int m_bits = 16, m_channels = 2;
    int m_displayMode = 1;  // guarded by m_lock
    char m_label[5] = {};
    ChipVoiceMeters m_meters;
    std::array<DisplayDelayLine, kVoiceLines.size(kChipViewRows)> m_lines{};
    std::array<float, kChipViewRows> m_held{};
};

XSoundFile* CreateNezSoundFile();

}  // namespace vorn
