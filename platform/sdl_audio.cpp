// SPDX-License-Identifier: MIT
#include "platform/sdl_audio.h"

#include <dlfcn.h>

#include <mutex>

namespace vorn {

const SdlAudioApi* SdlAudio(std::string* why) {
    static std::once_flag s_once;
    static SdlAudioApi s_api{};
    static bool s_ok = false;
    static std::string s_why;
    std::call_once(s_once, [] {
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            s_why = e ? e : "libSDL2-2.0.so.0 does not load";
            return;
        }
        auto take = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn && s_why.empty()) s_why = std::string("libSDL2 lacks ") + name;
        };
        take(s_api.InitSubSystem, "SDL_InitSubSystem");
        take(s_api.QuitSubSystem, "SDL_QuitSubSystem");
        take(s_api.OpenAudioDevice, "SDL_OpenAudioDevice");
        take(s_api.PauseAudioDevice, "SDL_PauseAudioDevice");
        take(s_api.CloseAudioDevice, "SDL_CloseAudioDevice");
        take(s_api.GetError, "SDL_GetError");
        s_ok = s_why.empty();
    });
    if (!s_ok && why) *why = s_why;
    return s_ok ? &s_api : nullptr;
}

}  // namespace vorn
