// SPDX-License-Identifier: MIT
#include "engine/app_state.h"

#include "platform/program_host.h"

namespace vorn {

std::atomic<DisplayMode>& DisplayState() {
    VORN_CALL_PROGRAM(kDisplayMode, DisplayState);
    static std::atomic<DisplayMode> s_value{DisplayMode::kDesktop};
    return s_value;
}
VORN_SHARE(kDisplayMode, DisplayState);

std::atomic<bool>& QuitRequested() {
    static std::atomic<bool> s_value{false};
    return s_value;
}

std::atomic<int>& RunningThreadCount() {
    static std::atomic<int> s_value{0};
    return s_value;
}

}  // namespace vorn
