// SPDX-License-Identifier: MIT
// Drawing services for the sound sources' own panels: called from
// XSoundFile::Draw and DrawView on the display thread, inside a frame.
//
// Screen layout: the top bar covers y 0..31, the view area lies between y 32
// and the bottom strip at y 640 (spectrum at (0, 640), scopes at (512, 640)
// and (512, 704)); the message log overlaps (512, 648)-(812, 768).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "display/analysers.h"
#include "display/dirty_rects.h"
#include "display/display_state.h"
#include "display/renderer.h"
#include "display/text_canvas.h"
#include "display/top_bar.h"

namespace vorn {

// Z off, stage 0 modulating the diffuse colour, the skin bound, opaque.
void BeginPanelDraw();
// The texture a source repaints with text when its information changes.
TextureRecord& GetInfoTexture();
// Label in 0xB0B0B0 and the value right behind it in 0xFFC0C0 (colours as
// 0x00BBGGRR); answers the label's width.
int DrawLabelValue(TextCanvas& canvas, int x, int y, std::string_view label,
                   std::string_view value);

// One 512 x 24 row of a channel view. Channels 0..63 fade from bright after
// a note-on; a negative channel draws a dimmed row.
void DrawChannelRow(int x, int y, int channel, int level, int volume, float pitch, float pan,
                    float amplitude, const char* name, int note, int instrument, const char* text,
                    uint32_t textColour);
// Highlights one key on the keyboard image the source drew at (x, y).
void DrawKeyboardKey(int channel, int x, int y, int note, int velocity, bool noteOn);
int ChannelBrightness(int channel);

// The key a channel view shows for a frequency in Hz, numbered as the MIDI
// view numbers its keys (60 middle C, 69 the A of 440 Hz, so the status line
// names it "A-5"), rounded to the nearest key; `offset` becomes the pitch
// marker's place in octaves from middle C, so the marker stands over that
// key. No pitch (0, negative or not finite): offset 0, key 0, false. A null
// key pointer leaves the key alone.
bool KeyOfFrequency(double hz, float& offset, int* key);
// A pitch offset DrawChannelRow draws no marker for.
constexpr float kNoPitchMarker = -1000.0f;
// What KeyOfOctaves takes for "no pitch".
constexpr double kNoPitch = std::numeric_limits<double>::quiet_NaN();
// The key of a pitch `octaves` from middle C (negative: below) as the sample
// players' views show it: 60 + 12 x octaves cut toward zero, within
// -1000..1000; `offset` (when not null) becomes `octaves`, the marker's place.
// Not finite (kNoPitch, the log of 0): key 0 and no marker.
int KeyOfOctaves(double octaves, float* offset);
// The three characters a channel row's status line gives a key: letter,
// sharp sign and octave ("A-5" for 69, "C#5" for 61); "---" outside 0..107.
std::string KeyName(int note);
void ResetChannelBrightness();

// Computes the spectrum of the newest output and draws the bottom strip and,
// by mode, the view area from y down to 640. Mode -2: the current visual mode;
// -1: the bottom strip only, and no waterfall half for the rest of the frame.
int DrawVisualizer(int x, int y, int mode);

}  // namespace vorn
