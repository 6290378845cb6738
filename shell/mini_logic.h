// SPDX-License-Identifier: MIT
// The mini window's behaviour without a toolkit: the 50 ms timer with its
// 300 ms duties (title hand-over, blink and scroll), the title and blur
// state, and the mouse (mode switches, sliders, buttons, window drag, double
// click). The widget feeds events and carries
// out what the answers ask.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/command_ids.h"
#include "shell/player_ports.h"

namespace vorn {

// The support address shown after the program name as the first title and in
// the "already started" message.
constexpr const char* kSupportAddress = "https://example.org/vorn/";

// The popup menu's items that name a key: in parentheses for a key of the
// key map, after a TAB for a Windows-key hot key. The key named is the key
// that runs the item.
struct KeyedMenuItem {
    int id;
    const char* text;
};
inline constexpr KeyedMenuItem kKeyedMenuItems[] = {
    {cmd::kFullScreen, "&Full Screen\tWin+Q"},
    {cmd::kPrev, "Prev(&Z)\tWin+Z"},
    {cmd::kPlay, "Play(&X)\tWin+X"},
    {cmd::kPause, "Pause(&C)\tWin+C"},
    {cmd::kNext, "Next(&V)\tWin+V"},
    {cmd::kCastToggle, "Casting for SHOUTcast (F9)"},
    {cmd::kCaptureToggle, "Sound Capturing (F10)"},
    {cmd::kRecordToggle, "Recording (Ctrl+R)"},
    {cmd::kLyricsWindow, "Lyrics &Window\tWin+A"},
};
// The text of item `id` of that table (empty when it names no key).
constexpr const char* KeyedMenuText(int id) {
    for (const KeyedMenuItem& item : kKeyedMenuItems)
        if (item.id == id) return item.text;
    return "";
}

class MiniLogic {
public:
    // `post` sends a command to the main window; `toggleSelector` is ShowSelector(-1).
    MiniLogic(PlayList& list, EnginePort& engine, std::function<void(int id, intptr_t param)> post,
              std::function<void()> toggleSelector);

    // --- timer ------------------------------------------------------------
    // One 50 ms tick; true when the window is to be painted.
    bool Tick(bool shown);
    bool LastTickWasDuty() const { return m_lastDuty; }

    // --- title ------------------------------------------------------------
    const std::string& CurrentTitle() const { return m_currentTitle; }
    void SetCurrentTitle(const std::string& t) { m_currentTitle = t; }
    // The mini message command's text: shown in place of the title until the
    // song's title changes, or, with `ticks` > 0, for that many 50 ms ticks at most.
    void ShowMessage(const std::string& text, int ticks = 0);
    // At paint: true with the text to render when the title bitmap must
    // change (a new title, handed to the caster too, or a pending message).
    bool TakeTextToRender(std::string* text);
    int& Scroll() { return m_scroll; }
    int Blink() const { return m_blink; }
    int Blur() const { return m_blur; }
    // At paint: the hover rule (12 paints of blur after the pointer leaves).
    void NotePaintHover(bool inside);

    // --- mouse ------------------------------------------------------------
    enum class Drag { None, Window, Volume, Speed, InputGain, Pitch };
    struct MouseAnswer {
        bool moveWindow = false;
        int windowX = 0, windowY = 0;
        bool sliderCursor = false;  // the pointer is over a slider
        bool capture = false, release = false;
    };
    // Window-relative pointer; window position and screen size for drags.
    MouseAnswer Press(int x, int y, int64_t nowMs, int windowX, int windowY);
    MouseAnswer Move(int x, int y, int windowX, int windowY, int screenW, int screenH);
    MouseAnswer Release(int x, int y, int64_t nowMs);
    Drag CurrentDrag() const { return m_drag; }
    static bool OnSlider(int x, int y);

private:
    PlayList& m_list;
    EnginePort& m_engine;
    std::function<void(int, intptr_t)> m_post;
    std::function<void()> m_toggleSelector;

    int m_tick = 4;
    int m_blink = 0;
    int m_blur = 0;
    bool m_lastDuty = false;
    bool m_wasInside = false;
    int m_scroll = -64;
    std::string m_currentTitle = std::string("vorn (") + kSupportAddress + ")";
    std::string m_renderedTitle;
    bool m_renderedOnce = false;
    std::string m_message;
    bool m_messagePending = false;
    int m_messageTicks = 0;  // counting down: the title returns at 0

    int64_t m_pressMs = -1;
    bool m_quickClick = false;
    Drag m_drag = Drag::None;
    int m_anchorX = 0, m_anchorY = 0, m_startValue = 0;
    int m_prevX = 0, m_prevY = 0;
};

}  // namespace vorn
