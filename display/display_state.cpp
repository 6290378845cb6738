// SPDX-License-Identifier: MIT
#include "display/display_state.h"

#include <chrono>
#include <cstring>

#include "platform/program_host.h"

namespace vorn {

DisplayShared& Display() {
    VORN_CALL_PROGRAM(kDisplay, Display);
    static DisplayShared shared;
    return shared;
}
VORN_SHARE(kDisplay, Display);

DisplayTextures& Textures() {
    VORN_CALL_PROGRAM(kTextures, Textures);
    static DisplayTextures textures;
    return textures;
}
VORN_SHARE(kTextures, Textures);

SoundInfo& SoundInfoCopy() {
    VORN_CALL_PROGRAM(kSoundInfoCopy, SoundInfoCopy);
    static SoundInfo info{};
    return info;
}
VORN_SHARE(kSoundInfoCopy, SoundInfoCopy);

DisplayClock& Clock() {
    VORN_CALL_PROGRAM(kClock, Clock);
    static DisplayClock clock;
    return clock;
}
VORN_SHARE(kClock, Clock);

uint32_t TickMs() {
    if (Clock().tickMs) return Clock().tickMs();
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace vorn
