// SPDX-License-Identifier: MIT
// The calls that go up the house: what the engine, the display and the
// selector ask of the program around them. The shell implements the host once
// and installs it at start, before any engine thread runs; until then (and in
// tools without a shell) a quiet host answers, so no caller checks for one.
//
// Threads: every call may come from any thread but the sound thread, except
// where a call says otherwise; an implementation never waits on the GUI
// thread (it posts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorn {

class Host {
public:
    virtual ~Host() = default;
    // Posts a command (the main window's command ids) without waiting.
    virtual void PostCommand(int id, intptr_t param) = 0;
    // Posts a command that carries a text (a listener's message for the mini
    // window) without waiting.
    virtual void PostTextCommand(int id, const std::string& text) = 0;
    // Runs `task` later on the GUI thread (a worker's result that must meet
    // the window's state there); never waits. Without a GUI thread (tools,
    // the quiet host) it runs at once on the caller's thread.
    virtual void PostTask(std::function<void()> task);
    // The play list has fewer than two entries and the next (+1) or previous
    // (-1) song is due: the selector's cursor moves on and plays its row
    // (unless the user browses the selector). Called on the loader worker;
    // it posts cmd::kNextAtEnd with the direction.
    virtual void WalkSelector(int direction);
    // A status line for the on-screen message log.
    virtual void ConsolePrint(const std::string& line, unsigned colour) = 0;
    // A song the user asked for could not be played (its full path); called on
    // the play list's loader worker.
    virtual void CannotPlay(const std::string& path) = 0;
    // Something the user started (recording, capture, casting) failed: one
    // line saying what and why, shown where the user looks and also printed on
    // the message log. The sound thread calls it only when a recording fails.
    virtual void ReportFailure(const std::string& line) = 0;
};

// The installed host, or the quiet one.
Host& TheHost();

// A status line on the host's message log, in the colour of every status line.
void PrintStatus(const std::string& line);
// Something the user started failed: printed like every status line and
// reported apart, so that a user without the full screen learns of it too.
void PrintFailure(const std::string& line);
// Installs `host` (not owned; it outlives every caller); nullptr brings back
// the quiet host. The DSP registry's status lines go to the host's console.
void InstallHost(Host* host);

}  // namespace vorn
