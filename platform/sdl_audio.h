// SPDX-License-Identifier: MIT
// The few SDL2 audio calls the output and capture devices make, taken from
// libSDL2 loaded the first time a device opens: SDL pulls in some fifty
// libraries (X11, Wayland, PulseAudio, ...), which a program that never opens
// a sound device (the render tool, the tests on the null device) should not
// pay for at start.
#pragma once

#include <SDL.h>

#include <string>

namespace vorn {

struct SdlAudioApi {
    int (*InitSubSystem)(Uint32 flags);
    void (*QuitSubSystem)(Uint32 flags);
    SDL_AudioDeviceID (*OpenAudioDevice)(const char* device, int iscapture,
                                         const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                         int allowedChanges);
    void (*PauseAudioDevice)(SDL_AudioDeviceID dev, int pause_on);
    void (*CloseAudioDevice)(SDL_AudioDeviceID dev);
    const char* (*GetError)();
};

// The calls, or null with the reason in `why` when libSDL2 does not load or
// lacks one of them. Loaded once for the process and never unloaded; any
// thread may call.
const SdlAudioApi* SdlAudio(std::string* why = nullptr);

}  // namespace vorn
