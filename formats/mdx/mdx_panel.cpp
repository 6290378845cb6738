// SPDX-License-Identifier: MIT
// The MDX channel view: eight OPM rows on the left, the ADPCM and PCM8 rows
// on the right, each value shown as it is heard (9 frames behind).
#include <cmath>
#include <cstdio>

#include "display/panel_draw.h"
#include "formats/mdx/mdx_sound_file.h"

namespace vorn {

namespace {

enum Value {
    kKeyCode,
    kKeyOns,
    kVolume,
    kState,
    kPitch,
    kPan,
    kAmplitude,
    kVoice,
    kPosition,
    kCounter,
    kLfoState,
};

// The key number of the driver's key 0 (D# of octave 0) in the numbering of
// the key views: 60 middle C, 69 the A of 440 Hz.
constexpr int kKeyOfDriverKeyZero = 15;

}  // namespace

bool MdxSoundFile::UpdateView(std::array<MdxViewRow, mdx::MdxDriver::kChannels>& rows) {
    {
        std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
        if (lock.owns_lock()) {
            if (!m_driver) return false;
            for (int k = 0; k < mdx::MdxDriver::kChannels; ++k)
                m_work[size_t(k)] = m_driver->channelWork(k);
            m_opm = m_driver->opmRegisters();
        }
    }
    for (int k = 0; k < mdx::MdxDriver::kChannels; ++k) {
        const mdx::MdxChannelWork& w = m_work[size_t(k)];
        DisplayDelayLine* lines = VoiceLines(m_lines, {0, kValuesPerRow}, k);
        auto line = [&](int v) -> DisplayDelayLine& { return lines[v]; };
        auto push = [&](int v, int value) { return line(v).Push(value, kDelayLead); };
        const int previousKey = line(kKeyCode).Peek() - 1;
        const int previousKeyOns = line(kKeyOns).Peek();
        // Lines hold the key code + 1 so that their initial 0 means no note.
        const int keyCode = push(kKeyCode, w.keyCode + 1) - 1;
        const int keyOns = push(kKeyOns, static_cast<int>(w.keyOnCount & 0x7FFFFFFF));
        const int volumeValue = push(kVolume, k < 8 ? m_opm[size_t(0x60 + k)] : w.volume);
        const int state = push(kState, w.state);
        const int pitch = push(kPitch, w.pitch);
        const int pan = push(kPan, w.pan);
        const int amplitude = push(kAmplitude, w.amplitude);
        const int voice = push(kVoice, w.voice);
        const int position = push(kPosition, static_cast<int>(w.dataPosition & 0xFFFF));
        const int counter = push(kCounter, w.counter);
        const int lfo = push(kLfoState, w.lfoState);

        MdxViewRow& row = rows[size_t(k)];
        // The driver counts keys from D# of octave 0 (its A of 440 Hz is 54);
        // the view numbers them as every other key view does (that A is 69).
        row.note = keyCode < 0 ? -1 : (keyCode >> 6) + kKeyOfDriverKeyZero;
        row.strike = keyCode != previousKey || keyOns > previousKeyOns;
        row.volume = k < 8 ? static_cast<int>(256 * std::pow(2.0, -0.0375 * (volumeValue & 0x7F)))
                           : volumeValue * 16;
        int& level = m_level[size_t(k)];
        if (row.strike)
            level = row.volume;
        else
            level = std::max(0, level - ((state & mdx::kStateKeyed) ? 1 : 4));
        row.level = level;
        row.pitchOffset = static_cast<float>(pitch) / 768.0f - 5.0f;
        const int bits = pan & 0xC0;
        row.pan = bits == 0x40 ? -1.0f : bits == 0x80 ? 1.0f : 0.0f;
        row.amplitude = 1.0f - static_cast<float>(amplitude) / 100.0f;
        row.instrument = voice;
        const int change = pitch - keyCode;
        char text[40];
        snprintf(text, sizeof text, "$%04X %03X%c%03X %1X%1x", position & 0xFFFF, counter & 0xFFF,
                 change < 0 ? '-' : '+', std::abs(change) & 0xFFF, state & 15, lfo & 15);
        row.status = text;
    }
    return true;
}

void MdxSoundFile::Draw() {
    std::array<MdxViewRow, mdx::MdxDriver::kChannels> rows;
    if (!UpdateView(rows)) return;
    BeginPanelDraw();
    for (int k = 0; k < mdx::MdxDriver::kChannels; ++k) {
        const MdxViewRow& row = rows[size_t(k)];
        const int x = (k / 8) * 512, y = 32 + (k % 8) * 24;
        DrawChannelRow(x, y, k, row.level, row.volume, row.pitchOffset, row.pan, row.amplitude,
                       k < 8 ? "OPM" : "pcm8", row.note, row.instrument, row.status.c_str(),
                       0xFFA0A0A0u);
        if (row.note >= 0) DrawKeyboardKey(k, x, y, row.note, row.volume, row.strike);
    }
    DirtyRects().Add(0, 32, 1024, 192);
    DrawVisualizer(0, 224, -2);
}

}  // namespace vorn
