// SPDX-License-Identifier: MIT
// The PSF adapter's voice view: one row per voice in two columns, as many
// rows as the highest voice keyed so far needs, each value delayed by
// 14 display frames so that the view shows what is being heard.
//
// The values come from the sound unit's view atomics (no lock); the key-on
// latch is cleared as it is read.
#include <algorithm>
#include <cmath>

#include "display/panel_draw.h"
#include "gamemusic/psx/psf_sound_file.h"

namespace vorn {

namespace {

// Each voice's lines: volume left and right, the two outputs, pitch,
// envelope and key-on.
constexpr VoiceLineLayout kVoiceLines{5, 9};
// The pitch value that stands for note 60.
constexpr double kMiddlePitch = 28160.0;

}  // namespace

void PsfSoundFile::Draw() {
    BeginPanelDraw();
    psx::Spu::VoiceView* views = PsfMachine().SoundUnit().Views();
    struct Row {
        int level, volume, note, on;
        float pitch, pan, amplitude;
    } rows[kVoices];
    for (int i = 0; i < kVoices; ++i) {
        psx::Spu::VoiceView& view = views[i];
        DisplayDelayLine* line = VoiceLines(m_lines, kVoiceLines, i);
        const int dl = line[0].Push(view.volL.load(std::memory_order_relaxed), kViewLead);
        const int dr = line[1].Push(view.volR.load(std::memory_order_relaxed), kViewLead);
        const int o1 = line[2].Push(view.out1.load(std::memory_order_relaxed), kViewLead);
        const int o2 = line[3].Push(view.out2.load(std::memory_order_relaxed), kViewLead);
        // The pitch register in the units of the keyboard (0x1000 = note 60).
        const int h =
            line[4].Push(view.pitch.load(std::memory_order_relaxed) * 28160 / 4096, kViewLead);
        const int env = line[5].Push(view.envelope.load(std::memory_order_relaxed), kViewLead);
        const int on = line[6].Push(view.keyOn.exchange(0, std::memory_order_relaxed), kViewLead);
        if (on && (o1 != 0 || o2 != 0) && i > m_highest) m_highest = i;

        Row& r = rows[i];
        const double level = (std::abs(double(o1) + o2) * 2.2 + m_levels[i] * 2.5) / 256.0;
        m_levels[i] = static_cast<int32_t>(std::clamp(std::trunc(level), 0.0, 1e9));
        r.level = m_levels[i];
        const double u = (double(dl) + dr) / 64.0;
        r.volume = static_cast<int>(std::trunc(u));
        // A zero pitch has no note and no marker.
        r.note = KeyOfOctaves(h > 0 ? std::log2(h / kMiddlePitch) : kNoPitch, &r.pitch);
        r.pan = u != 0 ? static_cast<float>(2.0 * (double(dr) - dl) / u) : 0.0f;
        r.amplitude = static_cast<float>(env / 262144.0);
        r.on = on;
    }
    const int perColumn = (m_highest + 1) / 2;
    // Only the voices the two columns hold: the rest would fall off the screen.
    for (int i = 0; i < std::min(kVoices, 2 * perColumn); ++i) {
        const Row& r = rows[i];
        const int x = (i / perColumn) * 512, y = (i % perColumn) * 24 + 32;
        DrawChannelRow(x, y, i, r.level, r.volume, r.pitch, r.pan, r.amplitude, "PCM", r.note, -1,
                       nullptr, 0xFFA0A0A0u);
        if (r.note > 0) DrawKeyboardKey(i, x, y, r.note, r.volume, r.on != 0);
    }
    DirtyRects().Add(0, 32, 1024, 24 * perColumn);
    DrawVisualizer(0, 24 * perColumn + 32, -2);
}

}  // namespace vorn
