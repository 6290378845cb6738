// SPDX-License-Identifier: MIT
#include "engine/engine_hooks.h"

namespace vorn {

EngineHooks& Hooks() {
    static EngineHooks s_hooks;
    return s_hooks;
}

}  // namespace vorn
