// SPDX-License-Identifier: MIT
// The output's DSP buses and the DSP bus steps of the fill routine, kept
// apart so the output does not depend on how the buses are driven. The
// output installs its buses into the DSP library when it is made, so the
// library's slot functions (dsp_bus.h) act on them. Sound thread only,
// except where said.
#pragma once

#include <cstdint>

namespace vorn {

class DspBus;
class DspBuses;

// The output's buses (defined by the output; any thread).
DspBuses& OutputDspBuses();
// The output's buses by DspBusId (any thread).
DspBus& GetDspBus(int bus);
bool IsDspBusActive(int bus);
// Configures all four buses with four inserts and four sends at `rate`, 16
// bits, 2 channels (the output's first creation; empties all slots). Not
// while a pass runs.
void ConfigureDspBuses(int rate);
// The output's rate changed: all four buses keep their effects. Not while a
// pass runs.
void ChangeDspBusesRate(int rate);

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
