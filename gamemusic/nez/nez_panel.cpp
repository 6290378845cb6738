// SPDX-License-Identifier: MIT
// The chip-music source's channel view on the full-screen display: one row
// per channel (NES: five, Game Boy: four) with its level bar, pitch marker
// and keyboard key, fed from the engine's voice meters through delay lines.
#include <algorithm>
#include <cmath>

#include "display/panel_draw.h"
#include "gamemusic/nez/nez_sound_file.h"

namespace vorn {

namespace {
constexpr uint32_t kTextColour = 0xFFA0A0A0u;
}  // namespace

// Reads m_system atomically and takes no lock. It snapshots the meters in the loaded system's
// layout, pushes each value through its delay line and returns the row count. It returns 0 when no
// file is loaded (m_system is -1).
int NezSoundFile::UpdateView(std::array<ChipViewRow, kChipViewRows>& rows) {
    const int system = m_system.load();
    if (system < 0) return 0;
    std::array<ChipChannelSnapshot, kChipViewRows> snap{};
    int count = kApuChannels;
    // A Game Boy or HES snapshot fills only the first four or six entries of snap; the rest stay
    // zero and are never read, because count limits the loop.
    if (system == int(ChipSystem::GameBoy)) {
        std::array<ChipChannelSnapshot, kDmgChannels> dmg{};
        SnapshotDmgChannels(0, m_meters, dmg);
        std::copy(dmg.begin(), dmg.end(), snap.begin());
        count = kDmgChannels;
    } else if (system == int(ChipSystem::Hes)) {
        std::array<ChipChannelSnapshot, kHesChannels> hes{};
        SnapshotHesChannels(0, m_meters, hes);
        std::copy(hes.begin(), hes.end(), snap.begin());
        count = kHesChannels;
    } else {
        std::array<ChipChannelSnapshot, kApuChannels> apu{};
        SnapshotApuChannels(0, m_meters, apu);
        std::copy(apu.begin(), apu.end(), snap.begin());
    }
    for (int i = 0; i < count; ++i) {
        // Each row owns a group of delay lines: slots 0, 1, 2, 6 and 7 carry level, period,
        // reserved, flags and bar. The reserved line is pushed so that it stays in step, but its
        // output is not used.
        DisplayDelayLine* line = VoiceLines(m_lines, kVoiceLines, i);
        const ChipChannelSnapshot& s = snap[size_t(i)];
        const int p = line[1].Push(s.period, kDelayLead);
        const int v = line[0].Push(s.level, kDelayLead);
        line[2].Push(s.reserved, kDelayLead);
        const int f = line[6].Push(s.flags, kDelayLead);
        const int g = line[7].Push(s.bar, kDelayLead);
        float& held = m_held[size_t(i)];
        // Peak hold on the bar: a higher value takes over at once, otherwise it falls by 2 per
        // call and stops at 0. For example, if the bar was 480 and the input drops to 0, it shows
        // 478, 476 and so on.
        held = g > held ? float(g) : std::max(0.0f, held - 2);
        ChipViewRow& row = rows[size_t(i)];
        row.bar = int(held);
        row.level = v;
        row.flags = f;
        row.period = p;
        // A period of 0 has no pitch: never log2 of an infinity.
        row.hasPitch = p > 0 && ClockRate() > 0;
        if (row.hasPitch) {
            // The period counts quarter output samples per cycle, so the frequency is
            // rate*4/period. For example, 44100*4/400 = 441 Hz.
            KeyOfFrequency(double(ClockRate()) * 4 / p, row.pitch, &row.note);
        } else {
            row.pitch = kNoPitchMarker;
            row.note = 0;
        }
    }
    return count;
}

void NezSoundFile::Draw() {
    std::array<ChipViewRow, kChipViewRows> rows{};
    const int count = UpdateView(rows);
    if (count == 0) return;
    BeginPanelDraw();
    const char* const* labels = Labels();
    for (int i = 0; i < count; ++i) {
        const ChipViewRow& row = rows[size_t(i)];
        // Rows 0-2 fill the left column (x 0) and rows 3-5 the right (x 512), at y 32, 56 and 80.
        // That is the 72-pixel band marked dirty below.
        const int x = (i / 3) * 512, y = (i % 3) * 24 + 32;
        DrawChannelRow(x, y, i, row.bar, row.level, row.pitch, 0, 0, labels[i], row.note,
                       row.flags & 0xFF, nullptr, kTextColour);
        if (row.note > 0) DrawKeyboardKey(i, x, y, row.note, row.period, false);
    }
    DirtyRects().Add(0, 32, 1024, 72);
    DrawVisualizer(0, 104, -2);
}

}  // namespace vorn
