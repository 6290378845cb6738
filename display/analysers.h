// SPDX-License-Identifier: MIT
// The spectrum analyser, waterfall, scopes and the plasma and mesh visuals of
// the full-screen display. They read the newest PCM of the output ring once
// per frame. Display thread only, except SetVisualMode and
// SetWaterfallEnabled (main thread, through commands).
#pragma once

#include <cstdint>

#include "display/rasterizer.h"

namespace vorn {

// Visual modes 0..5: "GSA  ", "ROT  ", "ROT.2", "DEF.2", "OSCLO", "GSA-D".
// Mode 4 paints the plasma into the first waterfall texture at the display
// thread's next WriteWaterfallRow (the thread that owns the texture).
void SetVisualMode(int mode);
int GetVisualMode();
const char* VisualModeLabel(int mode);
void SetWaterfallEnabled(int value);  // 1, 0, or negative to toggle

void BuildSpectrumWindow();
void BuildSpectrumBands(int type);  // 1 "  LOG", 2 " LOG+", other 0 "LINER"
int SpectrumScaleType();
int SpectrumZoom();
void SetSpectrumZoom(int zoom);

// Analyses the 1024 newest frames (stepped by 2 x zoom samples) ending at the
// read position; does nothing when the position did not move.
void ComputeSpectrum(const int16_t* ring, int readPosBytes, int sizeBytes, int channel);
float GetSpectrumValue(int i);
int ChannelLevel(int channel);
bool SpectrumReady();

void DrawSpectrum(int x, int y, int slot, bool smooth);
// The share of the three-neighbour peak sum kept per frame (0.333 below 1 fps).
float PeakFallFactor(int fps);
// "MAX%5dHz": the top of the shown range for a scale type.
void FormatRangeLabel(char* out, int size, int rate, int zoom, int type);

struct ScopeDrift {
    float upper = 0, lower = 0;
    float upperSpeed = 0, lowerSpeed = 0;
    int upperCounter = 0, lowerCounter = 0;
};
// 0 strip left, 1 strip right, 2 large left, 3 large right.
ScopeDrift& ScopeState(int index);
void DrawScope(int x, int y, const int16_t* ring, int readPosBytes, int sizeBytes, int channel,
               int height, int width, ScopeDrift& state);

// Waterfall halves: bit 0 the left 512 columns, bit 1 the right ones.
void SetAllowedWaterfallHalves(int mask);  // the screen mask, every frame
void LimitWaterfallHalves(int mask);       // a source keeps one half this frame
int EffectiveWaterfallMask();
void WriteWaterfallRow(int unused);
void DrawWaterfall(int x, int y, int unused, int height);
void ClearWaterfall();
int WaterfallPosition();

void LoadPalettes(int row);
uint32_t PaletteA(int i);
uint32_t PaletteB(int i);
void FillPlasma(Surface& surface);
void DrawMeshVisualizer(int x, int y, float uExtent, float vExtent);

// Forgets all analysis, peak, scope and mesh state (a fresh display; tests).
void ResetAnalysers();
void ResetMesh();

}  // namespace vorn
