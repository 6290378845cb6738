// SPDX-License-Identifier: MIT
#include "engine/app_state.h"

namespace vorn {

std::atomic<DisplayMode>& DisplayState() {
    static std::atomic<DisplayMode> s_value{DisplayMode::kDesktop};
    return s_value;
}

std::atomic<bool>& QuitRequested() {
    static std::atomic<bool> s_value{false};
    return s_value;
}

std::atomic<int>& RunningThreadCount() {
    static std::atomic<int> s_value{0};
    return s_value;
}

}  // namespace vorn
