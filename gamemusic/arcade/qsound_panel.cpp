// SPDX-License-Identifier: MIT
// The QSound board's panel: one row per PCM voice (two columns of eight) with
// its volume meter, pitch, pan and play position, and a keyboard key per
// sounding note, fed from the chip's voice view through delay lines so the
// panel shows what is being heard.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "display/panel_draw.h"
#include "gamemusic/arcade/qsound_driver.h"
#include "platform/sync.h"

namespace vorn {

namespace {
constexpr uint32_t kTextColour = 0xFFA0A0A0u;
constexpr VoiceLineLayout kVoiceLines{0, 7};
enum Line { kPitch, kVolume, kPan, kStart, kEnd, kPosition, kKeyOn };
}  // namespace

void QSoundDriver::UpdateView(std::array<VoiceRow, chips::QSound::kVoices>& rows) {
    {
        // The display never waits for the sound thread: a busy lock shows the
        // last view again, without its key-on edges.
        std::unique_lock lock(NamedMutex("MutexQsnd"), std::try_to_lock);
        if (lock.owns_lock() && m_started)
            m_chip.Snapshot(m_view);
        else
            for (auto& v : m_view) v.keyOn = false;
    }
    for (int i = 0; i < chips::QSound::kVoices; ++i) {
        const chips::QSound::VoiceView& s = m_view[static_cast<size_t>(i)];
        DisplayDelayLine* line = VoiceLines(m_lines, kVoiceLines, i);
        const int pitch = line[kPitch].Push(s.pitch, kDelayLead);
        const int volume = line[kVolume].Push(s.volume, kDelayLead);
        const int pan = line[kPan].Push(s.pan, kDelayLead);
        const int start = line[kStart].Push(static_cast<int>(s.start), kDelayLead);
        const int end = line[kEnd].Push(static_cast<int>(s.end), kDelayLead);
        const int position = line[kPosition].Push(static_cast<int>(s.position), kDelayLead);
        const bool keyOn = line[kKeyOn].Push(s.keyOn ? 1 : 0, kDelayLead) != 0;

        VoiceRow& row = rows[static_cast<size_t>(i)];
        row.keyOn = keyOn;
        row.volume = std::min(volume / 8, 0x7FFF);
        int& meter = m_meter[static_cast<size_t>(i)];
        meter = keyOn ? std::min(row.volume, 255) : std::max(0, meter - 2);
        row.meter = meter;
        row.pan = static_cast<float>(((pan & 0x3F) - 32) / 32.0);
        row.amplitude =
            end > start
                ? std::clamp(static_cast<float>(position - start) / static_cast<float>(end - start),
                             0.0f, 1.0f)
                : 0.0f;
        // A pitch of 0 has no note: never log2 of an infinity.
        row.hasNote = pitch > 0;
        row.note = KeyOfOctaves(
            row.hasNote ? 0.5833333333333334 - std::log2(kRate * 1024.0 / pitch / 440) : kNoPitch,
            &row.pitch);
    }
}

void QSoundDriver::Draw() {
    std::array<VoiceRow, chips::QSound::kVoices> rows{};
    UpdateView(rows);
    BeginPanelDraw();
    for (int i = 0; i < chips::QSound::kVoices; ++i) {
        const VoiceRow& row = rows[static_cast<size_t>(i)];
        const int x = (i / 8) * 512, y = 32 + 24 * (i % 8);
        DrawChannelRow(x, y, i, row.meter, row.volume, row.pitch, row.pan, row.amplitude, "QSND",
                       row.note, -1, " PCM", kTextColour);
        if (row.note > 0) DrawKeyboardKey(i, x, y, row.note, row.volume, row.keyOn);
    }
    DirtyRects().Add(0, 32, 1024, 192);
    DrawVisualizer(0, 224, -2);
}

}  // namespace vorn
