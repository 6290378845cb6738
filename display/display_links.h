// SPDX-License-Identifier: MIT
// What the display needs from the program around it, beyond the engine state
// it reads from the engine itself (output, volume, speed, pitch, recording,
// capture, the output ring) and the commands it posts through the host
// (engine/host.h):
// - the play list it shows (the current list unless a test puts another),
// - the shell's few services (DisplayShell), installed by the shell before
//   the display starts,
// - the side panel the selector slides over the screen (optional: the
//   display runs without one).
//
// Threads: the display thread calls all of them once per frame; what is
// behind them must not block for long (the play list's getters copy under a
// short lock that no load holds, the shell posts to the GUI thread).
#pragma once

#include <cstdint>
#include <string>

#include "engine/app_state.h"
#include "engine/play_list.h"
#include "engine/sound_file.h"

namespace vorn {

// The output ring as the sound thread fills it: interleaved 16-bit stereo.
// Read without a lock; a frame may mix old and new samples.
struct OutputRingView {
    const int16_t* samples = nullptr;
    int readPosBytes = 0;
    int sizeBytes = 0;
};

// The engine's output ring.
OutputRingView ReadOutputRing();

struct CastStatusView {
    bool casting = false;
    int listeners = 0;
    int maxListeners = 0;
    int64_t bytesSent = 0;         // total; the lamp looks for changes
    bool externalEncoder = false;  // the external encoder library rather than LAME
};

// The list shown: the engine's current list, or the one set by SetShownList.
PlayList& ShownList();
// Shows `list` (not owned) instead of the current list; nullptr goes back.
void SetShownList(PlayList* list);

// The shell's services to the display (window actions that are not commands,
// the keyboard, message boxes, the caster's state).
class DisplayShell {
public:
    virtual ~DisplayShell() = default;
    // Minimises to the mini window and opens the program's information page.
    virtual void OpenInfoPage() = 0;
    virtual bool CtrlHeld() = 0;
    // A message box on the main window (never waited for).
    virtual void MessageBox(const std::string& caption, const std::string& text) = 0;
    virtual CastStatusView CastStatus() = 0;
};

// The installed shell. Without one every call says so on stderr and fails an
// assertion in builds that have them: a display without its shell is a
// start-up fault, not a state to run in.
DisplayShell& TheDisplayShell();
// Installs `shell` (not owned; it outlives the display); nullptr uninstalls.
void InstallDisplayShell(DisplayShell* shell);

// The panel the selector slides in from the right.
class SidePanel {
public:
    virtual ~SidePanel() = default;
    virtual void Draw(int x, int y) = 0;
    // The panel paints only what changed; a cleared frame needs it whole.
    virtual void Repaint() = 0;
    virtual void Resort() = 0;
};

// The installed panel, or one that draws nothing.
SidePanel& TheSidePanel();
void InstallSidePanel(SidePanel* panel);

}  // namespace vorn
