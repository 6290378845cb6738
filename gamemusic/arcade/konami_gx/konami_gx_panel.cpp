// SPDX-License-Identifier: MIT
// The GX board's panel: the 16 channels of both K054539 chips in two columns
// with their level meter, volume, pitch, pan, sample type and keyboard key,
// delayed so that the view shows what is being heard.
#include <algorithm>
#include <cmath>

#include "chips/k054539.h"
#include "display/panel_draw.h"
#include "gamemusic/arcade/konami_gx/konami_gx_driver.h"

namespace vorn {

namespace {
constexpr uint32_t kTextColour = 0xFFA0A0A0u;
// Each channel's lines: volume, pan, level, step and sample type.
constexpr VoiceLineLayout kVoiceLines{0, 5};

const char* TypeText(int type) {
    switch (type) {
        case 0x0:
            return " 8b-pcm";
        case 0x4:
            return "16b-pcm";
        case 0x8:
            return " 4b-dpcm";
        default:
            return "    -";
    }
}
}  // namespace

void KonamiGxDriver::Draw() {
    BeginPanelDraw();
    for (int n = 0; n < 2; ++n) {
        const chips::K054539& chip = Chip(n);
        for (int ch = 0; ch < 8; ++ch) {
            const int meter = 8 * n + ch;
            const int base = 0x20 * ch;
            DisplayDelayLine* line = VoiceLines(m_lines, kVoiceLines, meter);
            const int volume = line[0].Push(chip.reg(base + 3), kDelayLead);
            const int pan = line[1].Push(chip.reg(base + 5), kDelayLead);
            const int level = line[2].Push(chip.channel(ch).level, kDelayLead);
            const int step = line[3].Push(
                chip.reg(base) | chip.reg(base + 1) << 8 | chip.reg(base + 2) << 16, kDelayLead);
            const int type = line[4].Push(chip.reg(0x200 + 2 * ch) & 0xC, kDelayLead);

            const int o = chips::K054539::PanIndex(static_cast<uint8_t>(pan));
            const int shown = 255 - 4 * volume;
            int l = level / 8;
            if (l < 0) l = -l;
            if (l > 128) l = 128;
            int& held = m_meters[size_t(meter)];
            held = held >= l ? std::max(held - 4, 0) : l;
            // A step of 0 has no pitch: never the logarithm of an infinity.
            float pitch = 0;
            const int note = KeyOfOctaves(
                step > 0 ? -1.4426950004270378 * std::log(48000.0 / step) : kNoPitch, &pitch);
            const int x = 512 * n, y = 32 + 24 * ch;
            DrawChannelRow(x, y, ch, held, shown, pitch, float(o - 7) / 7.0f, 0, "gx", note, -1,
                           TypeText(type), kTextColour);
            if (note > 0) DrawKeyboardKey(ch, x, y, note, shown, false);
        }
    }
    // The rows change every frame while sound plays.
    DirtyRects().Add(0, 32, 1024, 192);
    DrawVisualizer(0, 232, -2);
}

}  // namespace vorn
