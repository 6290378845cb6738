// SPDX-License-Identifier: MIT
#include "shell/mouse_gesture.h"

#include <cstdlib>
#include <cstring>

namespace vorn {

MouseGesture::Answer MouseGesture::HandleMouse(Event event, int x, int y, bool passRightClicks) {
    Answer a;
    switch (event) {
        case Event::RightDown:
            if (!m_table) return a;
            m_anchorX = x;
            m_anchorY = y;
            m_state = 1;
            m_letters.assign(1, 'x');  // not = "x": GCC 12 warns falsely (-Wrestrict)
            a.taken = true;
            a.capture = true;
            return a;
        case Event::Move: {
            if (m_state != 1) return a;
            a.taken = true;
            int dx = x - m_anchorX, dy = y - m_anchorY;
            int adx = std::abs(dx), ady = std::abs(dy);
            if (adx < 4 && ady < 4) return a;
            char letter = 0;
            if (adx > 4 * ady)
                letter = dx <= 0 ? 'L' : 'R';
            else if (4 * adx < ady)
                letter = dy <= 0 ? 'U' : 'D';
            if (letter != m_letters.back()) {
                // A diagonal adds no letter but still moves the anchor. Past the
                // bound no entry can match, so the letters simply stop growing.
                if (letter && m_letters.size() < 1 + kMaxLetters) m_letters += letter;
                m_anchorX = x;
                m_anchorY = y;
            }
            return a;
        }
        case Event::RightUp: {
            if (m_state != 1) return a;
            m_state = 0;
            a.release = true;
            if (m_letters == "x") {
                if (passRightClicks) return a;  // not taken: the window records the release
                a.openTrayMenu = true;
                a.taken = true;
                return a;
            }
            const std::string moves = m_letters.substr(1);
            for (int i = 0; i < 64 && m_table[i].command != 0; ++i) {
                if (strncmp(m_table[i].letters, moves.c_str(), sizeof m_table[i].letters) == 0 &&
                    moves.size() < sizeof m_table[i].letters) {
                    a.command = m_table[i].command;
                    break;
                }
            }
            a.taken = true;
            return a;
        }
        case Event::Other:
            return a;
    }
    return a;
}

}  // namespace vorn
