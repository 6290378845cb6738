// SPDX-License-Identifier: MIT
// Calls the engine makes into subsystems above it (selector, shell, display).
// The higher subsystem installs its function at start, before any engine
// thread runs; until then the defaults do nothing.
#pragma once

#include <string>

namespace vorn {

struct EngineHooks {
    // The selector drops a path that no source could open from its history.
    void (*selectorForgetHistory)(const char* path) = nullptr;
    // A status line for the on-screen message log.
    void (*consolePrint)(const std::string& line, unsigned colour) = nullptr;
    // Posts a command (the main window's command ids) to the shell without
    // waiting; the play list posts cmd::kNextAtEnd at the end of a song.
    void (*postCommand)(int id, int param) = nullptr;
    // The display draws its visualizer where a source would draw its panel
    // (the play list without a source).
    void (*drawVisualizer)(int x, int y, int mode) = nullptr;
    // A source learned new titles for the folder the selector shows (a CD's
    // titles arrived): the selector lists it again. Any thread but the sound thread.
    bool (*selectorRefresh)() = nullptr;
    // A song the user asked for could not be played (its full path). Called
    // on the play list's loader worker: the shell shows it where the user
    // looks. Never called on the sound thread.
    void (*cannotPlay)(const std::string& path) = nullptr;
    // Something the user started (recording, capture, casting) failed: one
    // line saying what and why, also printed on the message log. The shell
    // shows it where the user looks, also without the full screen. Any
    // thread; the sound thread calls it only when a recording fails.
    void (*reportFailure)(const std::string& line) = nullptr;
};

EngineHooks& Hooks();

}  // namespace vorn
