// SPDX-License-Identifier: MIT
#include "shell/mini_logic.h"

#include <algorithm>
#include <cstring>

#include "engine/command_ids.h"

namespace vorn {

// Turns the mini window's timer ticks and mouse events into play list and engine calls, plus
// repaint and render decisions. Tick steps the blur, blink and scroll counters and picks up title
// changes. TakeTextToRender decides whether the title line shows the title or a message from
// ShowMessage. Press, Move and Release form one gesture: Press records the time, anchor and drag
// kind that the other two read. Commands leave through the post and toggleSelector callbacks.
MiniLogic::MiniLogic(PlayList& list, EnginePort& engine, std::function<void(int, intptr_t)> post,
                     std::function<void()> toggleSelector)
    : m_list(list),
      m_engine(engine),
      m_post(std::move(post)),
      m_toggleSelector(std::move(toggleSelector)) {}

bool MiniLogic::Tick(bool shown) {
    m_lastDuty = false;
    // When a timed message runs out, clearing m_renderedOnce makes TakeTextToRender return the
    // title again.
    if (m_messageTicks > 0 && --m_messageTicks == 0) m_renderedOnce = false;  // the title again
    // m_tick counts from 4 down to -1, so the duty work below runs on one call in six.
    if (m_tick >= 0) {
        --m_tick;
    } else {
        m_tick = 4;
        m_lastDuty = true;
        auto info = m_list.CurrentInfo();
        if (info && info->size == kSoundInfoSize) {
            // strnlen stays inside the array, so a title that fills it without a terminator still
            // copies.
            std::string title(info->title, strnlen(info->title, sizeof info->title));
            if (title != m_currentTitle) {
                m_currentTitle = title;
                m_blur = 32;
            }
            // While casting, the title is resent on every duty tick, not only when it changes.
            if (m_engine.CastingState() != 0) m_engine.SetCastTitle(m_currentTitle);
        }
        ++m_blink;
        if (shown) m_scroll += 4;
    }
    // Asks for a repaint when shown and either a blur is still running or this call did the duty
    // work.
    return (m_blur != 0 || m_lastDuty) && shown;
}

void MiniLogic::ShowMessage(const std::string& text, int ticks) {
    m_message = text.substr(0, 255);
    m_messagePending = true;
    m_messageTicks = ticks;
}

bool MiniLogic::TakeTextToRender(std::string* text) {
    // Priority is a running timed message, then a new or never-rendered title, then an untimed
    // message; false means keep the current text.
    if (m_messageTicks > 0) {
        // A timed message holds the line for its time, even over a new title.
        if (!m_messagePending) return false;
        m_messagePending = false;
        *text = m_message;
        return true;
    }
    if (!m_renderedOnce || m_currentTitle != m_renderedTitle) {
        m_engine.SetCastTitle(m_currentTitle);
        m_renderedTitle = m_currentTitle;
        m_renderedOnce = true;
        *text = m_currentTitle;
        return true;
    }
    if (m_messagePending) {
        m_messagePending = false;
        *text = m_message;
        return true;
    }
    return false;
}

void MiniLogic::NotePaintHover(bool inside) {
    // Moving from inside to outside restarts a blur of 12; other paints count the blur down to
    // zero.
    if (!inside && m_wasInside)
        m_blur = 12;
    else if (m_blur > 0)
        --m_blur;
    m_wasInside = inside;
}

bool MiniLogic::OnSlider(int x, int y) {
    bool sliderX = (x >= 46 && x <= 75) || (x >= 82 && x <= 111);
    return sliderX && y >= 2 && y <= 19;
}

MiniLogic::MouseAnswer MiniLogic::Press(int x, int y, int64_t nowMs, int windowX, int windowY) {
    (void)windowX, (void)windowY;
    MouseAnswer a;
    // A second press within 250 ms is a double click: it posts full screen, forgets the press and
    // starts no drag or capture.
    if (m_pressMs >= 0 && nowMs - m_pressMs < 250) {
        m_post(cmd::kFullScreen, 0);
        m_pressMs = -1;
        m_quickClick = false;
        return a;
    }
    m_quickClick = true;
    m_pressMs = nowMs;
    // Mode switches step at press time; the switch mode is masked to its low byte before the step.
    if (y >= 2 && y <= 9) {
        if (x >= 7 && x <= 20)
            m_list.SetRepeatMode(m_list.RepeatMode() + 1);
        else if (x >= 21 && x <= 32)
            m_list.SetPlayOrder(m_list.PlayOrder() + 1);
        else if (x >= 33 && x <= 40)
            m_list.SetSwitchMode((m_list.SwitchMode() & 0xFF) + 1);
    }
    m_anchorX = x, m_anchorY = y;
    bool upper = y >= 2 && y <= 10, lower = y >= 11 && y <= 19;
    bool left = x >= 46 && x <= 75, right = x >= 82 && x <= 111;
    // The start value is read now so Move sets start plus a delta; any press outside the four
    // sliders drags the window.
    if (upper && left)
        m_drag = Drag::Volume, m_startValue = m_engine.Volume();
    else if (upper && right)
        m_drag = Drag::Speed, m_startValue = m_engine.Speed();
    else if (lower && left)
        m_drag = Drag::InputGain, m_startValue = m_engine.InputGain();
    else if (lower && right)
        m_drag = Drag::Pitch, m_startValue = m_engine.Pitch();
    else
        m_drag = Drag::Window;
    a.capture = true;
    return a;
}

MiniLogic::MouseAnswer MiniLogic::Move(int x, int y, int windowX, int windowY, int screenW,
                                       int screenH) {
    MouseAnswer a;
    int d = x - m_anchorX;
    switch (m_drag) {
        case Drag::Window: {
            // Keeps the pointer's offset inside the window, then clamps to the screen: on a
            // 1920-wide screen a left edge of 1700 would end at 1956, so it becomes 1664.
            int nx = windowX - m_anchorX + x, ny = windowY - m_anchorY + y;
            nx = std::max(nx, 0);
            if (nx + 256 >= screenW) nx = screenW - 256;
            ny = std::max(ny, 0);
            if (ny + 20 >= screenH) ny = screenH - 20;
            a.moveWindow = true, a.windowX = nx, a.windowY = ny;
            break;
        }
        case Drag::Volume:
            // Volume moves 2 per pixel, speed 8, input gain and pitch 2: a 10-pixel drag left from
            // 256 sets volume 236.
            m_engine.SetVolume(m_startValue + 2 * d);
            break;
        case Drag::Speed:
            m_engine.SetSpeed(m_startValue + 8 * d);
            break;
        case Drag::InputGain:
            m_engine.SetInputGain(m_startValue + 2 * d);
            break;
        case Drag::Pitch:
            m_engine.SetPitch(m_startValue + 2 * d);
            break;
        case Drag::None:
            break;
    }
    // Dragging leftwards over the title scrubs it.
    if (x < m_prevX && x > 32) m_scroll += m_prevX - x;
    a.sliderCursor = OnSlider(x, y);
    m_prevX = x, m_prevY = y;
    return a;
}

MiniLogic::MouseAnswer MiniLogic::Release(int x, int y, int64_t nowMs) {
    MouseAnswer a;
    a.release = m_drag != Drag::None;
    m_drag = Drag::None;
    // Clicks act only on a release within 250 ms of a press that was not a double click.
    if (!m_quickClick || m_pressMs < 0 || nowMs - m_pressMs > 250) return a;
    m_quickClick = false;
    bool upper = y >= 2 && y <= 10, lower = y >= 11 && y <= 19;
    bool left = x >= 46 && x <= 75, right = x >= 82 && x <= 111;
    // A short click on a slider resets it to its default, even after a small move: volume to 256
    // and the others to 4096.
    if (x > 128) {
        m_toggleSelector();
    } else if (lower && x >= 8 && x <= 15) {
        m_post(cmd::kPrev, 0);
    } else if (lower && x >= 16 && x <= 23) {
        m_post(m_engine.PlayState() == PlayState::kStopped ? cmd::kPlay : cmd::kPause, 0);
    } else if (lower && x >= 24 && x <= 31) {
        m_post(cmd::kNext, 0);
    } else if (upper && left) {
        m_engine.SetVolume(256);
    } else if (upper && right) {
        m_engine.TrySetSpeed(4096);
    } else if (lower && left) {
        m_engine.SetInputGain(4096);
    } else if (lower && right) {
        m_engine.TrySetPitch(4096);
    }
    return a;
}

}  // namespace vorn
