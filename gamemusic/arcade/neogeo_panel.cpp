// SPDX-License-Identifier: MIT
// The NeoGeo board's channel panel: four FM rows, three SSG rows and the
// seven ADPCM rows, each value delayed by 9 display frames to match what is
// heard.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/panel_draw.h"
#include "gamemusic/arcade/neogeo_driver.h"

namespace vorn {
namespace {

constexpr int kLead = 9;
constexpr int kFmChannels[4] = {1, 2, 4, 5};
constexpr double kFmRate = NeoGeoDriver::kYmClock / 144.0;
constexpr double kAdpcmARate = NeoGeoDriver::kYmClock / 432.0;

float PanOf(int bits) { return bits == 2 ? -1.0f : bits == 1 ? 1.0f : 0.0f; }

int Permille(uint32_t pos, uint32_t start, uint32_t end) {
    return end > start ? int(std::min<uint64_t>(1000, uint64_t(pos - start) * 1000 / (end - start)))
                       : 0;
}

}  // namespace

void NeoGeoDriver::PublishPanel() {
    auto put = [&](int row, int a, int b, int c, int d) {
        m_shadow[size_t(row)][0].store(a, std::memory_order_relaxed);
        m_shadow[size_t(row)][1].store(b, std::memory_order_relaxed);
        m_shadow[size_t(row)][2].store(c, std::memory_order_relaxed);
        m_shadow[size_t(row)][3].store(d, std::memory_order_relaxed);
    };
    const chips::OpnFm& fm = m_ym.fm();
    for (int k = 0; k < 4; ++k) {
        const chips::OpnFm::Channel& ch = fm.channel(kFmChannels[k]);
        bool keyed = false;
        for (const auto& op : ch.op) keyed = keyed || op.keyOn;
        put(k, ch.fword, keyed, ch.op[3].tl, ch.outBits);
    }
    const chips::Ssg& ssg = m_ym.ssg();
    for (int j = 0; j < 3; ++j) put(4 + j, ssg.tonePeriod(j), ssg.volume(j), 0, 0);
    const chips::AdpcmA& a = m_ym.adpcmA();
    for (int i = 0; i < 6; ++i) {
        const auto& ch = a.channel(i);
        put(7 + i, ch.playing,
            ch.playing ? std::min(31, ch.level) + std::min(63, a.totalLevel()) : 0, ch.pan >> 6,
            Permille(ch.address >> 1, ch.start, ch.end));
    }
    const auto& b = m_ym.adpcmB().state();
    put(13, b.playing ? b.deltaN : 0, b.playing ? b.level : 0, b.pan >> 6,
        Permille(b.address >> 1, b.start, b.end));
}

void NeoGeoDriver::UpdatePanel(NeoGeoPanel& panel) {
    int line = 0;
    auto next = [&](int row, int field) {
        return m_lines[size_t(line++)].Push(
            m_shadow[size_t(row)][size_t(field)].load(std::memory_order_relaxed), kLead);
    };
    for (int k = 0; k < 4; ++k) {
        const int word = next(k, 0);
        const int previousKey = m_lines[size_t(line)].Peek();
        const int key = next(k, 1);
        const int tl = next(k, 2);
        const int bits = next(k, 3);
        NeoGeoPanelRow& row = panel.fm[size_t(k)];
        row.newKey = key && !previousKey;
        row.volume = bits ? int(512 * std::pow(2.0, -0.0046875 * 8 * tl)) : 0;
        row.pan = PanOf(bits);
        const double hz =
            (word & 0x7FF) * std::ldexp(1.0, ((word >> 11) & 7) - 1) * kFmRate / 1048576.0;
        KeyOfFrequency(hz, row.pitch, row.newKey ? &m_fmNotes[size_t(k)] : nullptr);
        row.note = key ? m_fmNotes[size_t(k)] : 0;
        float& meter = m_meters[size_t(k)];
        meter = row.newKey ? float(row.volume) / 24 : std::max(0.0f, meter - 1);
        row.level = int(meter);
    }
    for (int j = 0; j < 3; ++j) {
        const int period = next(4 + j, 0);
        const int volume = next(4 + j, 1);
        NeoGeoPanelRow& row = panel.ssg[size_t(j)];
        row.volume = volume * 32;
        KeyOfFrequency(volume && period > 0 ? (NeoGeoDriver::kYmClock / 4.0) / (16.0 * period) : 0,
                       row.pitch, &row.note);
        float& meter = m_meters[size_t(4 + j)];
        meter = std::max(float(row.volume) / 16, meter - 2);
        row.level = int(meter);
    }
    for (int i = 0; i < 7; ++i) {
        const int playing = next(7 + i, 0);
        const int volume = next(7 + i, 1);
        const int pan = next(7 + i, 2);
        const int position = next(7 + i, 3);
        NeoGeoPanelRow& row = panel.adpcm[size_t(i)];
        row.pan = PanOf(pan);
        row.amplitude = playing ? float(position) / 1000 : 0;
        if (i < 6) {
            row.volume = playing ? volume * 512 / 94 : 0;
            row.note = 60;  // a fixed rate: no pitch of its own
        } else {
            row.volume = volume * 2;
            // delta-N: the playing rate against the ADPCM-A rate, as notes around 60.
            const double hz = playing * kFmRate / 65536.0;
            row.note = playing ? KeyOfOctaves(std::log2(hz / kAdpcmARate), nullptr) : 60;
        }
        float& meter = m_meters[size_t(7 + i)];
        meter = std::max(float(row.volume) / (i < 6 ? 32 : 512) * 16, meter - 2);
        row.level = int(meter);
    }
}

void NeoGeoDriver::Draw() {
    NeoGeoPanel panel;
    UpdatePanel(panel);
    BeginPanelDraw();
    constexpr uint32_t kTextColour = 0xFFA0A0A0u;
    char text[24];
    for (int k = 0; k < 4; ++k) {
        const NeoGeoPanelRow& row = panel.fm[size_t(k)];
        const int y = 32 + 24 * k;
        std::snprintf(text, sizeof text, "FM#%d", k);
        DrawChannelRow(0, y, k, row.level, row.volume, row.pitch, row.pan, 0, "OPNB", row.note, -1,
                       text, kTextColour);
        if (row.note > 0) DrawKeyboardKey(k, 0, y, row.note, row.volume, row.newKey);
    }
    for (int j = 0; j < 3; ++j) {
        const NeoGeoPanelRow& row = panel.ssg[size_t(j)];
        const int y = 128 + 24 * j;
        std::snprintf(text, sizeof text, "SSG#%d", j);
        DrawChannelRow(0, y, 4 + j, row.level, row.volume, row.pitch, row.pan, 0, "OPNB", row.note,
                       -1, text, kTextColour);
        if (row.note > 0) DrawKeyboardKey(4 + j, 0, y, row.note, row.volume, false);
    }
    for (int i = 0; i < 7; ++i) {
        const NeoGeoPanelRow& row = panel.adpcm[size_t(i)];
        const int y = 32 + 24 * i;
        if (i < 6)
            std::snprintf(text, sizeof text, "ADPCM-A#%d", i);
        else
            std::snprintf(text, sizeof text, "ADPCM-B");
        DrawChannelRow(512, y, i + 8, row.level, row.volume, 0, row.pan, row.amplitude, "OPNB",
                       row.note, -1, text, kTextColour);
        DrawKeyboardKey(i + 8, 512, y, row.note, row.volume, false);
    }
    DirtyRects().Add(0, 32, 1024, 168);
    DrawVisualizer(0, 200, -2);
}

}  // namespace vorn
