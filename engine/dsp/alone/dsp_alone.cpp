// SPDX-License-Identifier: MIT
// The DSP library linked with what it says it needs and nothing of the
// engine: a call up into the engine fails this program's link. It brings an
// effect into a bus of its own and runs it.
#include <cstdio>
#include <vector>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"

int main() {
    using namespace vorn;
    DspBuses buses;
    InstallDspBuses(&buses);
    buses.Configure(44100);
    ResetDspRegistry();
    SelectDspBus(0);
    AssignDspEffect(-1, 7);  // "Dist" into FINAL slot 0
    std::vector<int16_t> block(2 * 1024, 1000);
    buses.Bus(kDspBusFinal).SetFrameCounts(1024);
    buses.Bus(kDspBusFinal).Process(block.data(), 4096, block.data(), 4096);
    const bool in = GetDspSlotEffect(DspSlotCode(kDspBusFinal, 0)) == 7;
    UnloadDspPlugins();
    InstallDspBuses(nullptr);
    std::printf("effect %s\n", in ? "brought in" : "missing");
    return in ? 0 : 1;
}
