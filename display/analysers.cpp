// SPDX-License-Identifier: MIT
// Spectrum, waterfall and scopes. All buffers are static: nothing is
// allocated per frame.
#include "display/analysers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "display/dft.h"
#include "display/dirty_rects.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/frame_input.h"
#include "display/renderer.h"
#include "engine/io/utils.h"
#include "engine/output_rate.h"
#include "engine/settings.h"

namespace vorn {
namespace {

// kPoints is the transform length; kTexel turns pixel coordinates in the parts texture into
// texture coordinates.
constexpr int kPoints = 1024;
constexpr float kTexel = 1.0f / 512;

// All analyser state sits in one block so that ResetAnalysers can restore it with one assignment;
// ip and w are the transform's work areas.
struct Analysis {
    float window[kPoints] = {};
    float x[kPoints] = {};
    int ip[64] = {};
    float w[kPoints * 5 / 4] = {};
    // Read position of the last analysis; ComputeSpectrum skips a call with the same position.
    int lastReadPos = -1;
    // Set by each analysis and cleared when the waterfall takes a row, so each analysis yields at
    // most one row.
    bool ready = false;
    int level[2] = {};
    int scaleType = 0;
    int zoom = 6;
    uint32_t paletteA[256] = {};
    uint32_t paletteB[256] = {};
    uint32_t waterfallRow[512] = {};
    int waterfallPos = 0;
    // Peak lines for up to four spectrum slots, chosen by DrawSpectrum's slot argument.
    int peaks[4][512] = {};
    int scopeScale[2] = {1, 1};
    ScopeDrift drift[4];
    // Scratch vertices for one indexed call per element.
    TlVertex lines[1024];
    uint16_t lineIdx[1024];
    TlVertex strip[1280];
    uint16_t stripIdx[1280];
    int16_t samples[1280];
};

// Built on first use and shared by every function here.
Analysis& A() {
    static Analysis a;
    return a;
}

std::atomic<int> s_visualMode{0};
std::atomic<int> s_visualMask{3};
std::atomic<int> s_waterfallEnabled{1};
// The screen mask is the display thread's; the effective mask is also read
// by sources through the display thread, and SetVisualMode (main thread)
// recomputes it, hence atomics.
std::atomic<int> s_screenMask{3};
// Screen mask AND visual mask; SetVisualMode, SetAllowedWaterfallHalves and LimitWaterfallHalves
// each rewrite it.
std::atomic<int> s_effectiveMask{3};
// The plasma is painted by the display thread, which owns the texture.
std::atomic<bool> s_plasmaPending{false};

// exchange clears the request while reading it, so each request paints the plasma once;
// WriteWaterfallRow calls this.
void ApplyPendingPlasma() {
    if (!s_plasmaPending.exchange(false)) return;
    if (Surface* s = Textures().waterfall[0].Get()) FillPlasma(*s);
}

D3DRenderer& R() { return Renderer(); }

// Modulo that never goes negative: Wrap(-3, 10) is 7 and Wrap(13, 10) is 3.
int Wrap(long long i, int size) {
    long long m = i % size;
    return int(m < 0 ? m + size : m);
}

const char* const kVisualLabels[6] = {"GSA  ", "ROT  ", "ROT.2", "DEF.2", "OSCLO", "GSA-D"};
const char* const kScaleLabels[3] = {"LINER", "  LOG", " LOG+"};

void SkinRect(float x, float y, float w, float h, float tx, float ty, float tw, float th) {
    R().SetTexture(Textures().parts.Get(), 0);
    R().DrawTexturedRect(x, y, w, h, tx * kTexel, ty * kTexel, tw * kTexel, th * kTexel,
                         0xFFFFFFFF);
}

}  // namespace

void SetVisualMode(int mode) {
    // Adding 6 makes -1 wrap to mode 5 when stepping back; anything below -6 still comes out
    // negative and falls to 0.
    int m = (mode + 6) % 6;
    if (m < 0) m = 0;
    s_visualMode.store(m);
    Settings().visualMode = m;  // kept in "setting.dat"
    // Mode 4 shows the plasma in the first waterfall texture, so it requests the paint and blocks
    // both waterfall halves.
    if (m == 4) {
        s_plasmaPending.store(true);
        s_visualMask.store(0);
    } else {
        s_visualMask.store(3);
    }
    s_effectiveMask.store(s_screenMask.load() & s_visualMask.load());
}

int GetVisualMode() { return s_visualMode.load(); }
const char* VisualModeLabel(int mode) { return kVisualLabels[std::clamp(mode, 0, 5)]; }

void SetWaterfallEnabled(int value) {
    // A negative value toggles; otherwise any nonzero value enables.
    if (value < 0)
        s_waterfallEnabled.store(s_waterfallEnabled.load() ? 0 : 1);
    else
        s_waterfallEnabled.store(value ? 1 : 0);
}

void BuildSpectrumWindow() {
    Analysis& a = A();
    // The formula divides by 2t, which is zero at i = 0, so that entry is set directly.
    a.window[0] = 0.000075f;
    for (int i = 1; i < kPoints; ++i) {
        const double t = i * 0.0061359233;
        a.window[i] = float((0.46 * std::cos(t) + 0.54) * 0.00025 * std::sin(2 * t) / (2 * t));
    }
    // Building the window also selects scale type 2 (" LOG+").
    a.scaleType = 2;
}

// Any type other than 1 or 2 becomes 0, so stepping on from 2 cycles back to 0 ("LINER").
void BuildSpectrumBands(int type) { A().scaleType = (type == 1 || type == 2) ? type : 0; }
int SpectrumScaleType() { return A().scaleType; }
int SpectrumZoom() { return A().zoom; }
void SetSpectrumZoom(int zoom) { A().zoom = std::clamp(zoom, 1, 8); }

void ComputeSpectrum(const int16_t* s, int p, int n, int channel) {
    Analysis& a = A();
    const int half = n / 2;
    // A repeated read position would analyse the same data, so nothing changes; a null ring or
    // fewer than two values also does nothing.
    if (!s || half <= 0 || p == a.lastReadPos) return;
    a.lastReadPos = p;
    a.ready = true;
    // A ring shorter than the analysed stretch still wraps correctly.
    const int start =
        Wrap((long long)(p / 2) + (channel == 1 ? 1 : 0) - 2LL * a.zoom * kPoints, half);
    // A stride of 2 x zoom values reads every zoom-th frame of the interleaved ring and keeps the
    // channel parity; the start lies 2 x zoom x kPoints values before p / 2, so the reads end just
    // before it. At zoom 6 the stretch spans 12288 values.
    const long long step = 2LL * a.zoom;
    for (int i = 0; i < kPoints; ++i) {
        const long long k = start + step * i;
        const float first = s[Wrap(k, half)];
        // Channel -1 averages each value with the one after it; channel 0 starts on even values
        // and channel 1 on odd ones.
        const float v = channel == -1 ? (first + s[Wrap(k + 1, half)]) / 2 : first;
        a.x[i] = v * a.window[i];
    }
    RealDct(kPoints, 1, a.x, a.ip, a.w);
    // Magnitudes become 20 x log2(|v| + 1); an exact 0 stays 0.
    for (float& v : a.x) v = v == 0.0f ? 0.0f : 20.0f * std::log2(std::fabs(v) + 1.0f);
    // For each of the two interleaved lanes, 128 values at a stride of 16 are summed under eight
    // sign patterns: g[0] flips every 64 values with a 32-value offset, and g[b] follows bit 7 - b
    // of j. The level is the sum of the square roots of the eight magnitudes.
    for (int k = 0; k < 2; ++k) {
        long long g[8] = {};
        for (int j = 0; j < 128; ++j) {
            const int v = s[Wrap((long long)start + k + 16LL * j, half)];
            g[0] += ((j + 32) & 64) ? v : -v;
            for (int b = 1; b < 8; ++b) g[b] += (j & (1 << (7 - b))) ? v : -v;
        }
        int level = 0;
        for (long long x : g) level += int(std::sqrt(double(std::llabs(x))));
        a.level[k] = level;
    }
}

// Indexes out of range read 0.
float GetSpectrumValue(int i) { return i >= 0 && i < kPoints ? A().x[i] : 0.0f; }
int ChannelLevel(int channel) { return channel == 0 || channel == 1 ? A().level[channel] : 0; }
bool SpectrumReady() { return A().ready; }

void DrawSpectrum(int x, int y, int slot, bool smooth) {
    Analysis& a = A();
    D3DRenderer& r = R();
    int* peaks = a.peaks[std::clamp(slot, 0, 3)];
    r.BlendOpaque();
    // The background is 16 skin tiles 32 pixels wide, with 8-pixel caps drawn over both ends.
    for (int t = 0; t < 16; ++t) SkinRect(float(x + 32 * t), float(y), 32, 127, 16, 384, 32, 128);
    SkinRect(float(x), float(y), 8, 127, 0, 384, 8, 128);
    SkinRect(float(x + 504), float(y), 8, 127, 8, 384, 8, 128);

    r.SetTexture(nullptr, 0);
    int heights[512];
    for (int i = 0; i < 512; ++i) {
        // Bars are capped at 126 pixels and NaN draws as 0; the colour index is 2.5 x the value,
        // capped at 255.
        float o = std::fabs(a.x[i]);
        if (std::isnan(o)) o = 0;
        const int t = int(std::min(o, 126.0f));
        heights[i] = t;
        const uint32_t colour = a.paletteA[int(std::min(o * 2.5f, 255.0f))];
        // Each bar is a vertical line from the bottom row up to its height, and all of them go out
        // in one LineList call of 1024 vertices.
        a.lines[2 * i] = {float(x + i), float(y + 128), 0, 1, colour, 0, 0, 0};
        a.lines[2 * i + 1] = {float(x + i), float(y + 127 - t), 0, 1, colour, 0, 0, 0};
        a.lineIdx[2 * i] = uint16_t(2 * i);
        a.lineIdx[2 * i + 1] = uint16_t(2 * i + 1);
        uint32_t& row = a.waterfallRow[i];
        // Smoothing averages each of the low three colour bytes with the previous row's and forces
        // alpha to 0xFF; without smoothing the row takes the bar colour.
        if (smooth) {
            uint32_t out = 0xFF000000u;
            for (int sh = 0; sh <= 16; sh += 8)
                out |= ((((row >> sh) & 255) + ((colour >> sh) & 255)) / 2) << sh;
            row = out;
        } else {
            row = colour;
        }
    }
    r.DrawIndexed(PrimitiveType::LineList, a.lines, 1024, a.lineIdx, 1024);

    const float g = PeakFallFactor(Display().fps.load());
    // next holds the new peaks so that each one is computed from last frame's neighbours and not
    // from ones already updated.
    int next[512];
    for (int i = 0; i < 512; ++i) {
        // Each peak falls to g times the sum of itself and its two neighbours, with an edge
        // counting itself twice, but never below the current bar; at 40 fps g is 0.32, so three
        // peaks of 100 become 96.
        const int sum = i == 0     ? 2 * peaks[0] + peaks[1]
                        : i == 511 ? peaks[510] + 2 * peaks[511]
                                   : peaks[i - 1] + peaks[i] + peaks[i + 1];
        next[i] = std::max(heights[i], int(g * float(sum)));
    }
    for (int i = 0; i < 512; ++i) {
        peaks[i] = next[i];
        a.strip[i] = {float(x + i), float(y + 127 - next[i]), 0, 1, 0xFF00FF00, 0, 0, 0};
        a.stripIdx[i] = uint16_t(i);
    }
    r.DrawIndexed(PrimitiveType::LineStrip, a.strip, 512, a.stripIdx, 512);

    r.BlendAdditive();
    const TextureRecord& font = Textures().glyphFonts[1];
    const bool overScale = TakePointerIn(x + 464, y + 119, 48, 8);
    r.DrawText(font, float(x + 464), float(y + 119), overScale ? 0xFFE0E0E0 : 0xFFB0B0B0,
               kScaleLabels[a.scaleType]);
    // A left click on the scale label steps to the next scale type.
    if (overScale && TakeLeftRelease()) BuildSpectrumBands(a.scaleType + 1);
    char label[32];
    FormatRangeLabel(label, sizeof label, GetOutputRate(), a.zoom, a.scaleType);
    const bool overRange = TakePointerIn(x + 442, y + 111, 80, 8);
    r.DrawText(font, float(x + 442), float(y + 111), overRange ? 0xFFE0E0E0 : 0xFFB0B0B0, label);
    // Over the range label, a left click lowers the zoom (a higher shown maximum) and a right
    // click raises it, always within 1-8.
    if (overRange) {
        if (TakeLeftRelease()) a.zoom = std::max(1, a.zoom - 1);
        if (TakeRightRelease()) a.zoom = std::min(8, a.zoom + 1);
    }
    r.BlendOpaque();
}

// Below 1 fps the factor is 0.333; otherwise it is 0.3333 - 0.5333 / fps, so 40 fps gives 0.32,
// and 1 fps gives a negative factor that leaves the peaks on the bars.
float PeakFallFactor(int fps) {
    return fps < 1 ? 0.333f : 0.33333334f - (40.0f / fps) * 0.01333334f;
}

void FormatRangeLabel(char* out, int size, int rate, int zoom, int type) {
    zoom = std::max(zoom, 1);
    // The linear scale shows half of rate / zoom: rate 44100 at zoom 6 gives "MAX 3675Hz", and the
    // log scales give "MAX 7350Hz".
    std::snprintf(out, size_t(size), "MAX%5dHz", type == 0 ? rate / zoom / 2 : rate / zoom);
}

void ResetAnalysers() {
    Analysis& a = A();
    // The window survives the reset because BuildSpectrumWindow builds it only once; the
    // assignment restores every other field to its default, including zoom 6.
    float window[kPoints];
    std::copy(a.window, a.window + kPoints, window);
    a = Analysis{};
    std::copy(window, window + kPoints, a.window);
    a.scaleType = 2;
    s_waterfallEnabled.store(1);
    ResetMesh();
}

// The index is clamped to the four drift states.
ScopeDrift& ScopeState(int index) { return A().drift[std::clamp(index, 0, 3)]; }

void DrawScope(int x, int y, const int16_t* s, int p, int n, int channel, int height, int width,
               ScopeDrift& st) {
    Analysis& a = A();
    D3DRenderer& r = R();
    if (height < 4 || width <= 0) return;
    // count adds a quarter of the width, up to 1280, so the first count - width samples can be
    // searched for a trigger start without running past the buffer.
    width = std::min(width, 1024);
    const int count = std::min(width + width / 4, 1280);
    // Only the 512-pixel width has a skin; other widths get a translucent dark fill.
    if (width == 512) {
        r.BlendOpaque();
        for (int t = 0; t < 16; ++t)
            SkinRect(float(x + 32 * t), float(y), 32, float(height), 80, 384, 32, 64);
        SkinRect(float(x), float(y), 8, float(height), 64, 384, 8, 64);
        SkinRect(float(x + 504), float(y), 8, float(height), 72, 384, 8, 64);
    } else {
        r.BlendAlpha();
        r.FillRect(x, y, width, height, 0x40000000);
    }
    r.BlendOpaque();
    const int half = n / 2;
    if (s && half > 0) {
        // Reads count values of one channel at a stride of 2, ending just before p / 2; channel 1
        // takes the odd values.
        const long long start = (long long)(p / 2) + (channel == 1 ? 1 : 0) - 2LL * count;
        for (int i = 0; i < count; ++i) a.samples[i] = s[Wrap(start + 2LL * i, half)];
    } else {
        std::fill(a.samples, a.samples + count, int16_t(0));
    }
    // Trigger search: a sample in 1..255 opens a candidate, which is dropped if the running sum
    // from it falls below -256; the search stops once a candidate lasts 64 samples. If none is
    // found, the trace starts at sample 0.
    int candidate = 0, sum = 0;
    for (int i = 0; i < count - width; ++i) {
        const int v = a.samples[i];
        if (v > 0 && v < 256) {
            sum = 0;
            candidate = i;
        }
        if (candidate) {
            sum += v;
            if (sum < -256)
                candidate = 0;
            else if (i > candidate + 64)
                break;
        }
    }
    const int scale = a.scopeScale[channel == 1 ? 1 : 0];
    int highest = 0, lowest = height;
    for (int i = 0; i < width; ++i) {
        // Samples are scaled by scale x height / 2 / 32768, rounded: at height 64 and scale 1,
        // 16384 becomes 16 and is drawn 48 rows up from the bottom. Offsets are kept within
        // 1..height - 2.
        const int v = MulDivRounded(a.samples[candidate + i], scale * height / 2, 32768);
        const int offset = std::clamp(v + height / 2, 1, height - 2);
        highest = std::max(highest, offset);
        lowest = std::min(lowest, offset);
        a.strip[i] = {float(x + i), float(y + height - offset), 0, 1, 0xFF00FF00, 0, 0, 0};
        a.stripIdx[i] = uint16_t(i);
    }
    r.DrawIndexed(PrimitiveType::LineStrip, a.strip, size_t(width), a.stripIdx, size_t(width));

    const int fps = Display().fps.load();
    // Motion is scaled by 64 / fps so the markers keep the same speed per second at any frame
    // rate; with no frame rate, one step per frame.
    const float f = fps > 0 ? 64.0f / fps : 1.0f;
    const float hi = float(highest - height / 2), lo = float(lowest - height / 2);
    // A new extreme snaps the marker out and restarts its speed and counter; otherwise the marker
    // drifts with a speed that turns toward the centre by 0.0007 each frame.
    if (hi > st.upper) {
        st.upper = hi;
        st.upperSpeed = 0;
        st.upperCounter = 0;
    } else {
        st.upper += f * st.upperSpeed;
        st.upperSpeed += 0.0007f * (st.upper > 0 ? -1 : 1);
        ++st.upperCounter;
    }
    if (lo < st.lower) {
        st.lower = lo;
        st.lowerSpeed = 0;
        st.lowerCounter = 0;
    } else {
        st.lower += f * st.lowerSpeed;
        st.lowerSpeed += 0.0007f * (st.lower < 0 ? 1 : -1);
        ++st.lowerCounter;
    }
    st.upper = std::min(st.upper, float(height / 2 - 1));
    st.lower = std::max(st.lower, float(-height / 2));
    // Counters hold the frames since the last extreme, capped at 255, and pick the marker colour
    // from paletteB.
    st.upperCounter = std::min(st.upperCounter, 255);
    st.lowerCounter = std::min(st.lowerCounter, 255);
    r.DrawLine(float(x), float(y + height / 2) - st.upper, float(width), 0,
               a.paletteB[st.upperCounter]);
    r.DrawLine(float(x), float(y + height / 2) - st.lower, float(width), 0,
               a.paletteB[st.lowerCounter]);

    int& sc = a.scopeScale[channel == 1 ? 1 : 0];
    char label[8];
    // The label shows only the last two digits of the scale.
    std::snprintf(label, sizeof label, "x%02d", sc % 100);
    const bool over = TakePointerIn(x + width - 32, y + height / 2 + 2, 32, 8);
    r.BlendAdditive();
    r.DrawText(Textures().glyphFonts[1], float(x + width - 32), float(y + height / 2 + 2),
               over ? 0xFFE0E0E0 : 0xFFB0B0B0, label);
    r.BlendOpaque();
    if (over) {
        // A left click raises the scale without bound; a right click lowers it, but not below 1.
        if (TakeLeftRelease()) ++sc;
        if (TakeRightRelease()) sc = std::max(1, sc - 1);
    }
    DirtyRects().Add(x, y, width, height);
}

void SetAllowedWaterfallHalves(int mask) {
    // Setting the screen mask also recomputes the effective mask with the visual mode's mask.
    s_screenMask.store(mask & 3);
    s_effectiveMask.store((mask & 3) & s_visualMask.load());
}

void LimitWaterfallHalves(int mask) {
    // The visual mode's mask stays in force: in the plasma mode the first
    // waterfall texture holds the plasma and must not be written.
    s_effectiveMask.store(s_screenMask.load() & (mask & 3) & s_visualMask.load());
}

int EffectiveWaterfallMask() { return s_effectiveMask.load(); }
int WaterfallPosition() { return A().waterfallPos; }

void WriteWaterfallRow(int) {
    Analysis& a = A();
    // Applying a pending plasma here keeps the painting on the display thread, which owns the
    // texture.
    ApplyPendingPlasma();
    const int mask = s_effectiveMask.load();
    if (!s_waterfallEnabled.load() || mask == 0 || !a.ready) return;
    a.ready = false;  // one row per analysis
    Surface* t0 = Textures().waterfall[0].Get();
    Surface* t1 = Textures().waterfall[1].Get();
    const int H = t0 ? t0->height : 512;
    Surface* target = nullptr;
    int row = 0;
    // With both halves, the position runs over 2H rows across the two textures: with H 512,
    // position 700 is row 188 of the second.
    if (mask == 3) {
        target = a.waterfallPos < H ? t0 : t1;
        row = a.waterfallPos < H ? a.waterfallPos : a.waterfallPos - H;
    } else {
        // With one half, the position is folded into that texture's height.
        a.waterfallPos %= H;
        target = mask == 1 ? t0 : t1;
        row = a.waterfallPos;
    }
    if (target && row >= 0 && row < target->height) {
        uint32_t* dst = target->Row(row);
        // Copies at most 512 pixels, or the texture's width if it is narrower.
        std::copy(a.waterfallRow, a.waterfallRow + std::min(target->width, 512), dst);
    }
    // The position advances modulo 2H, so with a single-half mask the next row folds it again.
    a.waterfallPos = (a.waterfallPos + 1) % (2 * H);
}

void DrawWaterfall(int x, int y, int, int h) {
    Analysis& a = A();
    D3DRenderer& r = R();
    const int mask = s_effectiveMask.load();
    if (mask == 0 || !s_waterfallEnabled.load()) return;
    if (mask == 2) x += 512;
    const int pos = a.waterfallPos;
    const int H = Textures().waterfall[0].Get() ? Textures().waterfall[0].Get()->height : 512;
    // D is the screen column of the newest row. Only that one-pixel column is redrawn each frame:
    // texture rows map to screen columns, with v along x and u running from 0.99 at the top to 0
    // at the bottom.
    const int D = pos + x - 1;
    r.BlendOpaque();
    for (int k = 0; k < 2; ++k) {
        if (!(mask & (1 << k))) continue;
        // l and l2 are that column's bounds inside texture k; when D falls outside the texture
        // they clamp to the same value and texture k is skipped.
        const int l = std::clamp(D - k * H, 0, H), l2 = std::clamp(D - k * H + 1, 0, H);
        if (l == l2) continue;
        r.SetTexture(Textures().waterfall[k].Get(), 0);
        const float X0 = float(k * H + l), X1 = float(k * H + l2);
        const float v0 = float(l) / H, v1 = float(l2) / H;
        const TlVertex q[4] = {{X0, float(y), 0, 1, 0xFFFFFFFF, 0, 0.99f, v0},
                               {X1, float(y), 0, 1, 0xFFFFFFFF, 0, 0.99f, v1},
                               {X1, float(y + h), 0, 1, 0xFFFFFFFF, 0, 0.0f, v1},
                               {X0, float(y + h), 0, 1, 0xFFFFFFFF, 0, 0.0f, v0}};
        static const uint16_t idx[4] = {0, 1, 2, 3};
        r.DrawIndexed(PrimitiveType::TriangleFan, q, 4, idx, 4);
    }
    DirtyRects().Add(D, y, 1, 512);
    const int W = mask == 3 ? 1024 : 512;
    r.BlendMultiply();
    // A 24-pixel multiplied band sits ahead of the position; when it would pass the width W it is
    // split into a part at the left edge and the remainder.
    if (pos + 24 > W) {
        r.FillRect(x, y, pos + 24 - W, h, 0xFFF8F0F0);
        DirtyRects().Add(x, y, pos + 24 - W, h);
        r.FillRect(x + pos, y, W - pos, h, 0xFFF8F0F0);
        DirtyRects().Add(x + pos, y, W - pos, h);
    } else {
        r.FillRect(x + pos, y, 24, h, 0xFFF8F0F0);
        DirtyRects().Add(x + pos, y, 24, h);
    }
    r.BlendOpaque();
}

void ClearWaterfall() {
    for (TextureRecord& t : Textures().waterfall)
        if (t.Get()) t.Get()->Fill(0xFF000000u);
    A().waterfallPos = 0;
}

void LoadPalettes(int row) {
    Analysis& a = A();
    const Surface* s = Textures().parts.Get();
    // Needs the parts texture to be at least 512 wide, with row + 96 inside it.
    if (!s || s->width < 512 || row < 0 || row + 96 >= s->height) return;
    for (int i = 0; i < 256; ++i) {
        a.paletteA[i] = s->At(256 + i, row + 80);
        // paletteB is stored reversed and forced opaque, so index 0 is the row's last pixel.
        a.paletteB[255 - i] = s->At(256 + i, row + 96) | 0xFF000000u;
    }
}

// Masking keeps any index within 0-255.
uint32_t PaletteA(int i) { return A().paletteA[i & 255]; }
uint32_t PaletteB(int i) { return A().paletteB[i & 255]; }

}  // namespace vorn
