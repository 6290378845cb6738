// SPDX-License-Identifier: MIT
// The main window's commands, without a toolkit: ExecuteCommand carries out
// one command id over the ports of the play lists, the engine, the selector,
// the display and the shell's windows. Keys, gestures, hot keys, menus, the
// mini window, web requests and a second instance all end here.
//
// Threads: GUI thread only. Other threads post commands (command_bus.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/app_state.h"
#include "shell/key_map.h"
#include "shell/player_ports.h"
#include "shell/selector_port.h"

namespace vorn {

// Flags that other threads read without a lock. Each exists once: the
// program's flags are the display's own (a click on the full-screen display
// opens the selector panel, a key of the shell closes it again).
struct ShellFlags {
    std::atomic<bool>& selectorVisible;
    // 0 off; otherwise the parameter of the DSP edit command plus 1 (1: "d-" keys).
    std::atomic<int>& dspEditMode;
};
ShellFlags& Flags();
// The key map's modes ("d-" and "f-" bindings first) for these flags.
KeySequence::Modes KeyModes(const ShellFlags& flags);

struct CommandContext {
    PlayList& list;
    PlayList& bookmarks;
    PlayList& favorites;
    EnginePort& engine;
    SelectorPort& selector;
    DisplayPort& display;
    ShellPort& shell;
    std::atomic<DisplayMode>& displayState;
    KeySequence& keys;
    ShellFlags& flags;
    std::string searchHost = "https://www.google.com";
    std::string demoStream = "http://127.0.0.1:8000/";
};

// Carries out `id`. `text` is the cast title of cmd::kSetCastTitle. Ids the
// mini window handles itself (its dialogs and messages) and ids without an
// entry do nothing; answers false for them.
bool ExecuteCommand(CommandContext& c, int id, intptr_t param, const std::string& text = {});

// A path from a second instance: kCopyDataClear clears (posted),
// kCopyDataAdd adds (handing `play` on to the selector), kCopyDataAddAndPlay
// adds and plays. The selector's answer for an added path
// (SelectorPort::AddPath), else -1.
int HandleCopyData(CommandContext& c, int code, const std::string& path,
                   const SelectorPort::PlayRequest& play = nullptr);

// -1 toggles, other values set (mode != 0).
void ShowSelector(CommandContext& c, int mode);
void EnterFullScreen(CommandContext& c);
// Full screen asked for at start: starts the display and shows the main
// window; the play list learns the display mode as on every entry to full
// screen, so the sources run what feeds their full-screen views. False when
// the display did not start (the program stays on the desktop).
bool EnterFullScreenAtStart(CommandContext& c);
// Suspends the display (the device is kept) and returns to the mini window.
void LeaveFullScreen(CommandContext& c);
bool ChooseExclusiveFullScreen(CommandContext& c);

// The search-step command: one step of the incremental search with a virtual key (0 starts).
void IncrementalSearchStep(CommandContext& c, int vk);

// The lyrics search address of the lyrics search command: the title percent-encoded.
std::string LyricsSearchUrl(const std::string& host, const std::string& title, intptr_t param);
std::string PercentEncode(const std::string& text);

// The slowing fade of the fade-and-exit command: 192 steps of 10 ms, each taking speed
// x 0.99 and volume x 0.984 (truncated), from the values at the start.
class FadeOut {
public:
    static constexpr int kSteps = 192;
    static constexpr int kStepMs = 10;
    void Begin(const EnginePort& e);
    // One step; false once the last step was done.
    bool Step(EnginePort& e);
    int StepsLeft() const { return m_stepsLeft; }

private:
    int m_speed = 4096, m_volume = 256, m_stepsLeft = 0;
};

}  // namespace vorn
