// SPDX-License-Identifier: MIT
// The DSP library's tests run on a set of buses of their own, installed as
// the output installs its own: the library needs nothing of the engine.
#pragma once

#include "engine/dsp/dsp_bus.h"

namespace vorn::testing_dsp {

inline DspBuses& TestBuses() {
    static DspBuses* s_buses = new DspBuses;  // never destroyed: effects may outlive a test
    return *s_buses;
}
inline DspBus& GetDspBus(int bus) { return TestBuses().Bus(bus); }
inline bool IsDspBusActive(int bus) { return TestBuses().IsActive(bus); }
// Installs the test set and configures it (four inserts and four sends).
inline void ConfigureDspBuses(int rate) {
    InstallDspBuses(&TestBuses());
    TestBuses().Configure(rate);
}

}  // namespace vorn::testing_dsp
