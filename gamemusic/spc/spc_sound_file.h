// SPDX-License-Identifier: MIT
// SNES SPC snapshots (".spc", 66048 bytes with an ID666 text tag) played
// through the process's one sound unit (an Apu, apu.h).
//
// Locking: every SpcSoundFile drives the same emulator under the named mutex
// "MutexSPC": Open holds it for the whole load (waits up to 500 ms), Render for
// one Generate of the sound unit (waits up to 50 ms, silence on time-out). The display thread
// copies the voice records under one try of it and skips the copy when busy.
#pragma once

#include <cstdint>

#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "gamemusic/spc/apu.h"
#include "platform/sync.h"

namespace vorn {

constexpr int kSpcFileSize = 66048;
constexpr int kSpcHeaderSize = 256;
constexpr uint8_t kSpcNoTag = 27;

// Not prepared ahead and never cross-faded into: the one emulated unit is
// busy with the playing song.
class SpcSoundFile final : public SoundFileBase {
public:
    static constexpr int kDelayLines = 148;

    SpcSoundFile() : SoundFileBase(Overlap::kNever) {}
    ~SpcSoundFile() override = default;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    // The voice view: eight rows from the voice records, then the visualizer.
    void Draw() override;

    // What the voice view reads.
    SDspVoice* voices() const { return m_apu ? m_apu->Dsp().Voices() : nullptr; }
    DisplayDelayLine* delayLines() { return m_lines; }
    int32_t* smoothedLevels() { return m_levels; }
    // The sound unit this source drives (the process's one), null before Open.
    Apu* unit() const { return m_apu; }

private:
    int m_rate = 44100;
    int m_bits = 16;
    int m_channels = 2;
    uint8_t m_header[kSpcHeaderSize] = {};
    RecursiveTimedMutex* m_mutex = nullptr;

    // The process's sound unit, once a snapshot was loaded (guarded by m_mutex).
    Apu* m_apu = nullptr;

    int32_t m_levels[8] = {};
    int m_lead = 9;
    DisplayDelayLine m_lines[kDelayLines];
    // What the view drew last, shown again while the emulator is busy.
    struct ViewRow {
        int level = 0, volume = 0, note = 0;
        float pitch = 0, pan = 0;
    };
    ViewRow m_viewRows[8] = {};
    bool m_viewShown = false;
};

bool MatchSpcFile(const char* names);
XSoundFile* CreateSpcSoundFile();
// Writes "game - song" (128 bytes at most) when either title is set; always true.
bool ProbeSpcTitle(const char* fullPath, int reserved, char* title);

}  // namespace vorn
