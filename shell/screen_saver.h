// SPDX-License-Identifier: MIT
// Keeps the desktop's screen saver off while the full-screen display shows
// (video plays only there), through the org.freedesktop.ScreenSaver service on
// the session bus. Music in a window, paused or not, leaves it alone. Where
// there is no session bus or no such service, it does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app_state.h"

namespace vorn {

class ScreenSaverInhibitor {
public:
    ScreenSaverInhibitor() = default;
    ~ScreenSaverInhibitor() { Release(); }
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // GUI thread. True when the service took the request (waits at most 1 s).
    bool Inhibit(const std::string& reason);
    // Ends the request; nothing when none is held.
    void Release();
    bool Held() const { return m_held; }
    // GUI thread: holds the request while `mode` is the shown full-screen
    // display and lets it go otherwise. Cheap to call again with the same mode;
    // a service that refused is asked again only when the mode changes.
    void Follow(DisplayMode mode);

private:
    uint32_t m_cookie = 0;
    bool m_held = false;
    bool m_asked = false;  // Follow has asked for the present shown display
};

}  // namespace vorn
