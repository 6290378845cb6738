// SPDX-License-Identifier: MIT
// Calls the engine makes into the selector and the display. The selector's
// two are set from its start to its stop, the display's visualizer from the
// display's first start on; a caller skips a hook that is not set. What goes
// to the program as a whole goes through the host (engine/host.h).
#pragma once

#include <string>

namespace vorn {

struct EngineHooks {
    // The selector drops a path that no source could open from its history.
    void (*selectorForgetHistory)(const char* path) = nullptr;
    // The display draws its visualizer where a source would draw its panel
    // (the play list without a source).
    void (*drawVisualizer)(int x, int y, int mode) = nullptr;
    // A source learned new titles for the folder the selector shows (a CD's
    // titles arrived): the selector lists it again. Any thread but the sound thread.
    bool (*selectorRefresh)() = nullptr;
};

EngineHooks& Hooks();

}  // namespace vorn
