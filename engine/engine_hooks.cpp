// SPDX-License-Identifier: MIT
#include "engine/engine_hooks.h"

#include "platform/program_host.h"

namespace vorn {

EngineHooks& Hooks() {
    VORN_CALL_PROGRAM(kEngineHooks, Hooks);
    static EngineHooks s_hooks;
    return s_hooks;
}
VORN_SHARE(kEngineHooks, Hooks);

}  // namespace vorn
