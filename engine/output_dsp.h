// SPDX-License-Identifier: MIT
// The DSP bus steps of the fill routine, kept apart so the output does not
// depend on how the buses are driven. Sound thread only, except
// OutputConfigureDsp (device creation, sound thread not running a pass).
#pragma once

#include <cstdint>

namespace vorn {

// Fills `frames` frames of source PCM into a block (silence where there is
// nothing).
using OutputRenderFn = void (*)(int16_t* block, int frames);

bool OutputMainAActive();
// MAIN-A around the play list: renders the frames its inserts need through
// `render`, runs the inserts and sends, writes `frames` frames to dst.
void OutputMainA(int16_t* dst, int frames, OutputRenderFn render);
bool OutputLineInActive();
void OutputLineIn(int16_t* block, int frames);
bool OutputFinalActive();
void OutputFinal(int16_t* block, int frames);
// The output's first creation empties all slots of the four buses.
void OutputConfigureDsp(int rate);
// A change of output rate keeps every effect, reopened at the new rate.
void OutputChangeDspRate(int rate);

}  // namespace vorn
