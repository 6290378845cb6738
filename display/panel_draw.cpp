// SPDX-License-Identifier: MIT
#include "display/panel_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "display/display_links.h"

namespace vorn {
namespace {

constexpr float kTexel = 1.0f / 512;
// Key brightness per channel, decaying frame by frame.
using Brightness = int[64];
Brightness& Bright() {
    static Brightness s_brightness = {};
    return s_brightness;
}

D3DRenderer& R() { return Renderer(); }

void Skin(float x, float y, float w, float h, float tx, float ty, float tw, float th,
          uint32_t colour) {
    R().SetTexture(Textures().parts.Get(), 0);
    R().DrawTexturedRect(x, y, w, h, tx * kTexel, ty * kTexel, tw * kTexel, th * kTexel, colour);
}

void Marker(float x, float y, uint32_t colour) { Skin(x, y, 4, 4, 96, 64, 4, 4, colour); }

char Hex(int v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

void BeginPanelDraw() {
    D3DRenderer& r = R();
    r.DisableZWrite();
    r.DisableZTest();
    r.SetTextureStageState(0, kTssColorOp, kOpModulate);
    r.SetTextureStageState(0, kTssAlphaArg1, kArgDiffuse);
    r.SetTextureStageState(0, kTssAlphaArg2, kArgTexture);
    r.SetTexture(Textures().parts.Get(), 0);
    r.BlendOpaque();
}

TextureRecord& GetInfoTexture() { return Textures().info; }

int DrawLabelValue(TextCanvas& c, int x, int y, std::string_view label, std::string_view value) {
    c.SetTextColor(0xB0B0B0);
    const int w = c.DrawText(x, y, label);
    c.SetTextColor(0xFFC0C0);
    c.DrawText(x + w, y, value);
    return w;
}

void ResetChannelBrightness() { std::fill(std::begin(Bright()), std::end(Bright()), 0); }

int ChannelBrightness(int channel) { return channel >= 0 && channel < 64 ? Bright()[channel] : 0; }

void DrawChannelRow(int x, int y, int channel, int level, int volume, float pitch, float pan,
                    float amplitude, const char* name, int note, int instrument, const char* text,
                    uint32_t textColour) {
    D3DRenderer& r = R();
    const uint32_t rowColour = channel < 0 ? 0x807F7F7F : 0xFFFFFFFF;
    r.BlendOpaque();
    if (channel >= 0 && channel < 64) {
        int& b = Bright()[channel];
        if (volume == 0 || note < 1) b += 32;
        b = std::min(b + 112, 0x8000);
        const uint32_t t = 255 - uint32_t(b >> 8);
        Skin(float(x), float(y), 336, 24, 0, 0, 336, 24, 0xFF000000u | t << 16 | t << 8 | t);
        Skin(float(x + 336), float(y), 176, 24, 336, 0, 176, 24, rowColour);
    } else {
        Skin(float(x), float(y), 512, 24, 0, 0, 512, 24, rowColour);
    }
    DrawHexDigitsTall(float(x + 12), float(y + 4), channel & 255, kDigitColour);

    r.BlendAdditive();
    if (pitch >= -5 && pitch <= 5) {
        const float cx = float(x) + 172 + pitch * 28;
        Marker(cx - 2, float(y), 0xFF00FF00);
        if (pitch != 0) Marker(cx - 2, float(y), 0xFF00FF00);
    }
    const float a = std::clamp(std::isnan(amplitude) ? 0.0f : amplitude, 0.0f, 1.0f);
    Marker(float(x) + 338 + a * 64, float(y + 7), 0xFFFF0000);
    const float p = std::clamp(std::isnan(pan) ? 0.0f : pan, -1.0f, 1.0f);
    Marker((p + 1) * 32 + float(x + 338), float(y + 10), 0xFFFFFF00);
    if (level > volume) level = volume - 1;
    if (level > 0)
        Skin(float(x + 340), float(y + 4), level / 4.0f, 2, 340, 35, level / 4.0f, 1, 0xFFFFFFFF);
    const int v = std::clamp(volume, 0, 255);
    Marker(float(x + 338 + v / 4), float(y + 3), 0xFF00FF00);

    r.BlendOpaque();
    const TextureRecord& font = Textures().glyphFonts[1];
    const char* shown = name ? name : "N/A";
    r.DrawText(font, float(x + 28 - 6 * int(std::strlen(shown))), float(y + 16), 0xFFA0A0A0, shown);
    char status[] = "---  xx xx xx";
    const std::string key = KeyName(note);
    std::memcpy(status, key.data(), 3);
    if (instrument >= 0) {
        status[5] = Hex(instrument >> 4);
        status[6] = Hex(instrument);
    }
    status[8] = Hex(v >> 4);
    status[9] = Hex(v);
    const int panByte = int(p * 127 + 128);
    status[11] = Hex(panByte >> 4);
    status[12] = Hex(panByte);
    r.DrawText(font, float(x + 408), float(y + 8), 0xFFB0B0B0, status);
    r.DrawText(font, float(x + 408), float(y + 8), 0xFF808080, "    @  v  p  ");
    if (text) {
        const std::string first(text, strnlen(text, 26));
        r.DrawText(font, float(x + 340), float(y + 16), textColour, first.c_str());
    }
    r.SetTexture(Textures().parts.Get(), 0);
}

void DrawKeyboardKey(int channel, int x, int y, int note, int velocity, bool on) {
    if (on && channel >= 0 && channel < 64) Bright()[channel] = 0;
    if (note < 0 || note > 128) return;
    static const int kOffset[12] = {0, 2, 4, 6, 8, 12, 14, 16, 18, 20, 22, 24};
    static const int kKind[12] = {0, 3, 1, 3, 2, 0, 3, 1, 3, 1, 3, 2};
    const int k = note % 12, octave = note / 12;
    const int kind = kKind[k];
    const float left = float(x + kOffset[k] + octave * 28 + 32);
    const float height = kind == 3 ? 11.0f : 20.0f;
    static const float kColumn[4] = {0, 4, 8, 14};
    uint32_t colour;
    if (on) {
        colour = 0xF04040D0;
    } else {
        const uint32_t v = uint32_t(std::clamp(velocity, 0, 255));
        colour = v < 128 ? 0xF0000000u | (0x7F + v) << 8 : 0xF000FF00u | (2 * (v - 128)) << 16;
    }
    R().BlendAdditive();
    Skin(left, float(y + 4), 3, height, kColumn[kind], 64, 3, height, colour);
}

int DrawVisualizer(int x, int y, int mode) {
    if (mode > 0) mode &= 0xFFFF;
    int h = 640 - y;
    if (y <= 128) {
        y = 128;
        h = 512;
    }
    const int mask = EffectiveWaterfallMask();
    const int width = mask == 3 ? 1024 - x : (mask == 1 || mask == 2) ? 512 : 0;
    if (mode == -1) LimitWaterfallHalves(0);

    const OutputRingView ring = ReadOutputRing();
    ComputeSpectrum(ring.samples, ring.readPosBytes, ring.sizeBytes, -1);
    R().BlendOpaque();
    DrawSpectrum(0, 640, 0, GetVisualMode() == 2);
    DrawScope(512, 640, ring.samples, ring.readPosBytes, ring.sizeBytes, 0, 64, 512, ScopeState(0));
    DrawScope(512, 704, ring.samples, ring.readPosBytes, ring.sizeBytes, 1, 64, 512, ScopeState(1));

    if (mode == -2) mode = GetVisualMode();
    if (mode == 1) {
        DrawScope(x, y, ring.samples, ring.readPosBytes, ring.sizeBytes, 0, h / 2, width,
                  ScopeState(2));
        DrawScope(x, y + h / 2, ring.samples, ring.readPosBytes, ring.sizeBytes, 1, h / 2, width,
                  ScopeState(3));
    } else if (mode == 3 || mode == 4) {
        R().SetTexture(Textures().waterfall[0].Get(), 0);
        DrawMeshVisualizer(x, y, 1.0f, 1.0f);
    } else if (mode != -1) {
        DrawWaterfall(0, y, 0, h);
    }
    DirtyRects().Add(0, 640, 1024, 129);
    R().SetTexture(Textures().parts.Get(), 0);
    return 1;
}

std::string KeyName(int note) {
    if (note < 0 || note > 107) return "---";
    return {"CCDDEFFGGAAB"[note % 12], "-#-#--#-#-#-"[note % 12], char('0' + note / 12)};
}

bool KeyOfFrequency(double hz, float& offset, int* key) {
    if (!(hz > 0) || !std::isfinite(hz)) {
        offset = 0;
        if (key) *key = 0;
        return false;
    }
    constexpr double kMiddleC = 60, kA440 = 69;
    const double keys = std::clamp(kA440 + 12 * std::log2(hz / 440.0), -1000.0, 1000.0);
    offset = static_cast<float>((keys - kMiddleC) / 12);
    if (key) *key = static_cast<int>(std::lround(keys));
    return true;
}

int KeyOfOctaves(double octaves, float* offset) {
    if (!std::isfinite(octaves)) {
        if (offset) *offset = kNoPitchMarker;
        return 0;
    }
    if (offset) *offset = static_cast<float>(octaves);
    return static_cast<int>(std::clamp(std::trunc(12 * octaves + 60), -1000.0, 1000.0));
}

}  // namespace vorn
