// SPDX-License-Identifier: MIT
// The output's DSP buses by DspBusId, for tests and tools that drive them
// without the sound thread. The output owns its buses and installs them into
// the DSP library when it is made; these reach them through the library's
// installed set, making the output when none is installed yet. Any thread.
#pragma once

namespace vorn {

class DspBus;

DspBus& GetDspBus(int bus);
bool IsDspBusActive(int bus);
// Configures all four buses with four inserts and four sends at `rate`, 16
// bits, 2 channels (empties all slots). Not while a pass runs.
void ConfigureDspBuses(int rate);

}  // namespace vorn
