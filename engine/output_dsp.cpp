// SPDX-License-Identifier: MIT
// The output's DSP buses and the fill routine's DSP steps. The sound thread
// takes no lock here: the buses hand changes to it through their mailboxes.
#include "engine/output_dsp.h"

#include "engine/dsp/dsp_bus.h"

namespace vorn {

namespace {
// The output makes its buses and installs them; asking makes the output.
DspBuses& Buses() {
    if (DspBuses* b = InstalledDspBuses()) return *b;
    return OutputDspBuses();
}
}  // namespace

DspBus& GetDspBus(int bus) { return Buses().Bus(bus); }
bool IsDspBusActive(int bus) { return Buses().IsActive(bus); }
void ConfigureDspBuses(int rate) { Buses().Configure(rate); }
void ChangeDspBusesRate(int rate) { Buses().ChangeRate(rate); }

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
