// SPDX-License-Identifier: MIT
// Right-button mouse gestures: a drag is classified into the letters L, R, U,
// D and looked up in the gesture table of the settings record.
//
// Toolkit-free: the window feeds its right-press, move and right-release
// events and performs what the answer asks (capture, command, tray menu).
#pragma once

#include <string>

#include "engine/settings.h"

namespace vorn {

class MouseGesture {
public:
    enum class Event { RightDown, Move, RightUp, Other };

    struct Answer {
        bool taken = false;         // the window must not handle the event itself
        bool capture = false;       // grab the mouse (right press)
        bool release = false;       // release the grab
        int command = 0;            // a gesture command to send to the target window
        bool openTrayMenu = false;  // a plain right click in the mini window
    };

    // The table of 64 entries (null: gestures off, right presses pass through).
    int SetTable(const GestureEntry* table) {
        m_table = table;
        return 1;
    }
    // passRightClicks: the main window records a plain right click itself;
    // the mini window opens its menu instead.
    Answer HandleMouse(Event event, int x, int y, bool passRightClicks);

    bool Tracking() const { return m_state == 1; }
    const std::string& Letters() const { return m_letters; }

    // "x" and at most this many letters (a table entry holds at most 7).
    static constexpr size_t kMaxLetters = 30;

private:
    const GestureEntry* m_table = nullptr;
    int m_state = 0;
    int m_anchorX = 0, m_anchorY = 0;
    std::string m_letters;
};

}  // namespace vorn
