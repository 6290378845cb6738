// SPDX-License-Identifier: MIT
// The sound source for Sega Mega Drive GYM register logs ("gym", "ssl"):
// loads the file, gives its title and length, and pulls 44100 Hz stereo from
// a GymSequencer.
//
// Threads: Init/Open/GetFormat/GetInfo on the loader thread, Render on the
// sound thread, Control on any thread (reads one counter), UpdatePanel on the
// display thread (reads the sequencer's atomic register shadow).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "gamemusic/gym/gym_sequencer.h"

namespace vorn {

// One row of the channel panel, after the delay lines.
struct GymPanelRow {
    int level = 0;
    int volume = 0;
    float pitchOffset = 0;  // octaves from middle C
    float pan = 0;          // -1 .. +1
    int note = 0;           // 48 = A 440 Hz; 0 or less: none
    bool newKey = false;
};
struct GymPanel {
    std::array<GymPanelRow, 6> fm;
    std::array<GymPanelRow, 4> psg;
};

// Plays straight through: no seeking, never prepared ahead or overlapped.
class GymSoundFile final : public SoundFileBase {
public:
    static constexpr int kDelayLead = 9;
    static constexpr int kDelayLines = 260;
    static constexpr size_t kMaxFileBytes = 256u << 20;

    GymSoundFile();
    ~GymSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    // The channel panel (six FM rows, four PSG rows) and the visualizer.
    void Draw() override;

    // Advances the panel by one display frame: every shadow value goes
    // through its delay line. False (panel untouched) without a sequencer.
    bool UpdatePanel(GymPanel& panel);

    const std::string& title() const { return m_title; }
    const GymSequencer* sequencer() const { return m_seq.get(); }

private:
    bool OpenOwnedImage(FileImage image);
    // The sequencer's 60 Hz frames played, truncated to milliseconds.
    int PositionMs() const override;
    int ElapsedMs() const override { return PositionMs(); }

    std::unique_ptr<GymSequencer> m_seq;
    int m_rate = 44100, m_bits = 16, m_channels = 2;
    std::string m_title;
    std::array<DisplayDelayLine, kDelayLines> m_lines{};
    std::array<int, 6> m_note{};
    std::array<float, 6> m_fmLevel{};
    std::array<float, 4> m_psgLevel{};
};

bool MatchGymFile(const char* names);
XSoundFile* CreateGymSoundFile();
// Writes "game - song" from a "GYMX" header into title (256 bytes); writes
// nothing for other files or files that cannot be read. Always true.
bool ProbeGymTitle(const char* fullPath, int reserved, char* title);
// "game - song" of a header image of at least 68 bytes that starts with
// "GYMX", else empty. Texts that are not UTF-8 are read as CP932.
std::string GymHeaderTitle(const uint8_t* data, size_t size);

}  // namespace vorn
