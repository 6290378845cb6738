// SPDX-License-Identifier: MIT
#include "engine/output_dsp.h"

#include "engine/dsp/dsp_bus.h"
#include "engine/output_rate.h"

namespace vorn {

namespace {
DspBuses& Buses() {
    // Asking for the rate makes the output, which installs its buses.
    if (!InstalledDspBuses()) GetOutputRate();
    return *InstalledDspBuses();
}
}  // namespace

DspBus& GetDspBus(int bus) { return Buses().Bus(bus); }
bool IsDspBusActive(int bus) { return Buses().IsActive(bus); }
void ConfigureDspBuses(int rate) { Buses().Configure(rate); }

}  // namespace vorn
