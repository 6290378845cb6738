// SPDX-License-Identifier: MIT
// The ports bound to the real subsystems: the sound engine (with recording,
// capture and casting) and the full-screen display.
#pragma once

#include <string>

#include "shell/player_ports.h"

namespace vorn {

EnginePort& RealEngine();
DisplayPort& RealDisplay();

}  // namespace vorn
