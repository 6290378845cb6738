// SPDX-License-Identifier: MIT
#include "platform/sdl_audio.h"

#include <mutex>

#include "platform/lazy_library.h"
#include "platform/library_names.h"

namespace vorn {

const SdlAudioApi* SdlAudio(std::string* why) {
    static LazyLibrary s_sdl(kSdl2Library);
    static std::once_flag s_once;
    static SdlAudioApi s_api{};
    static bool s_ok = false;
    static std::string s_why;
    std::call_once(s_once, [] {
        if (!s_sdl.Load(&s_why)) return;
        auto take = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(s_sdl.Call(name));
            if (!fn && s_why.empty()) s_why = std::string(kSdl2Library) + " lacks " + name;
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
