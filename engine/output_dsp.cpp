// SPDX-License-Identifier: MIT
// The fill routine's DSP steps over the process-wide buses. Each bus only
// tries its own lock on the sound thread; a busy bus leaves the block as it
// is for that pass.
#include "engine/output_dsp.h"

#include "engine/dsp/dsp_bus.h"

namespace vorn {

bool OutputMainAActive() { return IsDspBusActive(kDspBusMainA); }

void OutputMainA(int16_t* dst, int frames, OutputRenderFn render) {
    GetDspBus(kDspBusMainA).ProcessSource(dst, frames, [render](int16_t* block, int n) {
        render(block, n);
    });
}

bool OutputLineInActive() { return IsDspBusActive(kDspBusLineIn); }

void OutputLineIn(int16_t* block, int frames) {
    DspBus& bus = GetDspBus(kDspBusLineIn);
    bus.SetFrameCounts(frames);
    bus.Process(block, frames * 4, block, frames * 4);
}

bool OutputFinalActive() { return IsDspBusActive(kDspBusFinal); }

void OutputFinal(int16_t* block, int frames) {
    DspBus& bus = GetDspBus(kDspBusFinal);
    bus.SetFrameCounts(frames);
    bus.Process(block, frames * 4, block, frames * 4);
}

void OutputConfigureDsp(int rate) { ConfigureDspBuses(rate); }

void OutputChangeDspRate(int rate) { ChangeDspBusesRate(rate); }

}  // namespace vorn
