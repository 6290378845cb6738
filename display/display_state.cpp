// SPDX-License-Identifier: MIT
#include "display/display_state.h"

#include <chrono>
#include <cstring>

namespace vorn {

DisplayShared& Display() {
    static DisplayShared shared;
    return shared;
}

DisplayTextures& Textures() {
    static DisplayTextures textures;
    return textures;
}

SoundInfo& SoundInfoCopy() {
    static SoundInfo info{};
    return info;
}

DisplayClock& Clock() {
    static DisplayClock clock;
    return clock;
}

uint32_t TickMs() {
    if (Clock().tickMs) return Clock().tickMs();
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace vorn
