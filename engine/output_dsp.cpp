// SPDX-License-Identifier: MIT
// The functions over the output's DSP buses, and the fill routine's DSP
// steps. Each bus only tries its own lock on the sound thread; a busy bus
// leaves the block as it is for that pass.
#include "engine/output_dsp.h"

#include "engine/dsp/dsp_bus.h"

namespace vorn {

DspBus& GetDspBus(int bus) { return OutputDspBuses().Bus(bus); }
bool IsDspBusActive(int bus) { return OutputDspBuses().IsActive(bus); }
void ConfigureDspBuses(int rate) { OutputDspBuses().Configure(rate); }
void ChangeDspBusesRate(int rate) { OutputDspBuses().ChangeRate(rate); }
int GetDspSlotEffect(int code) { return OutputDspBuses().SlotEffect(code); }
int SetDspSlotParam(int code, int mode, const int* values) {
    return OutputDspBuses().SetSlotParam(code, mode, values);
}
int GetDspSlotParam(int code, int mode, int* out) {
    return OutputDspBuses().GetSlotParam(code, mode, out);
}
void SelectDspBus(int value) { OutputDspBuses().Select(value); }
int GetSelectedDspCode() { return OutputDspBuses().SelectedCode(); }
void SetSelectedDspCode(int code) { OutputDspBuses().SetSelectedCode(code); }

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
