// SPDX-License-Identifier: MIT
// The SPC adapter's voice view on the full-screen display.
//
// The voice records belong to the emulator, which the sound thread runs under
// "MutexSPC". The view copies what it needs with one try of that lock and
// shows the previous frame again when the emulator is busy, so it never
// reads a record while the mixer writes it and never makes the sound wait.
#include <algorithm>
#include <cmath>

#include "display/panel_draw.h"
#include "gamemusic/spc/spc_sound_file.h"

namespace vorn {
namespace {

// Each voice's lines: volume left and right, step, peak left and right.
constexpr VoiceLineLayout kVoiceLines{4, 9};

struct VoiceSample {
    int32_t volL, volR, peakL, peakR;
    uint32_t step;
};

}  // namespace

void SpcSoundFile::Draw() {
    BeginPanelDraw();
    VoiceSample sample[8];
    bool fresh = false;
    if (m_apu && m_mutex) {
        TimedLock<RecursiveTimedMutex> lock(*m_mutex, 0);
        if (lock) {
            for (int v = 0; v < 8; ++v) {
                SDspVoice& voice = m_apu->Dsp().Voices()[v];
                sample[v] = {voice.volL, voice.volR, voice.peakL, voice.peakR, voice.step};
                // Each frame shows the peak since the previous one.
                voice.peakL = 0;
                voice.peakR = 0;
            }
            fresh = true;
        }
    }
    if (fresh) {
        for (int v = 0; v < 8; ++v) {
            DisplayDelayLine* line = VoiceLines(m_lines, kVoiceLines, v);
            const int64_t volL = line[0].Push(sample[v].volL, m_lead);
            const int64_t volR = line[1].Push(sample[v].volR, m_lead);
            // The step is unsigned 16.16; the line keeps its bits.
            const uint32_t step =
                static_cast<uint32_t>(line[2].Push(static_cast<int32_t>(sample[v].step), m_lead));
            const int64_t peakL = line[3].Push(sample[v].peakL, m_lead);
            const int64_t peakR = line[4].Push(sample[v].peakR, m_lead);

            ViewRow& row = m_viewRows[v];
            const int64_t m = 2 * (volL + volR);
            row.volume = static_cast<int>(std::clamp<int64_t>(m, INT32_MIN, INT32_MAX));
            row.pan = m != 0 ? static_cast<float>(2.0 * double(volR - volL) / double(m)) : 0.0f;
            const double level = (double(peakL + peakR) * 1.1 + double(m_levels[v]) * 1.5) / 256.0;
            m_levels[v] = static_cast<int32_t>(
                std::clamp(std::trunc(level), double(INT32_MIN), double(INT32_MAX)));
            row.level = m_levels[v];
            // A zero quotient has no note and no marker.
            const uint32_t quotient = step / 3520;
            row.note =
                KeyOfOctaves(quotient > 0 ? std::log2(double(quotient)) : kNoPitch, &row.pitch);
        }
        m_viewShown = true;
    }
    if (m_viewShown) {
        for (int v = 0; v < 8; ++v) {
            const ViewRow& row = m_viewRows[v];
            const int x = 512 * (v / 4), y = 32 + 24 * (v % 4);
            DrawChannelRow(x, y, v, row.level, row.volume, row.pitch, row.pan, 0, "PCM", row.note,
                           -1, nullptr, 0xFFA0A0A0u);
            if (row.note > 0) DrawKeyboardKey(v, x, y, row.note, row.volume, false);
        }
    }
    DirtyRects().Add(0, 32, 1024, 96);
    DrawVisualizer(0, 128, -2);
}

}  // namespace vorn
