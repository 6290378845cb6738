// SPDX-License-Identifier: MIT
// What the shell's commands drive, as small interfaces: the play lists
// (engine/play_list.h), the engine's state setters, the full-screen display
// and the shell's own windows.
// The program binds them to the real subsystems at start; tests bind fakes,
// so the command table runs without a window or a sound device.
//
// Threads: every call comes from the GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/app_state.h"
#include "engine/play_list.h"
#include "engine/sound_file.h"

namespace vorn {

// The sound engine's state and side paths.
class EnginePort {
public:
    virtual ~EnginePort() = default;
    virtual int Volume() const = 0;  // 1/256
    virtual void SetVolume(int v) = 0;
    virtual int Speed() const = 0;        // 1/4096 (GetSpeed)
    virtual void TrySetSpeed(int v) = 0;  // only in range
    virtual void SetSpeed(int v) = 0;     // clamped
    virtual int Pitch() const = 0;
    virtual void TrySetPitch(int v) = 0;
    virtual void SetPitch(int v) = 0;
    virtual int InputGain() const = 0;  // 1/4096
    virtual void SetInputGain(int v) = 0;
    virtual void SetMute(int v) = 0;  // -1 toggles
    virtual bool IsMuted() const = 0;
    virtual vorn::PlayState PlayState() const = 0;
    virtual void SetPlayState(vorn::PlayState s) = 0;
    virtual void PauseOutput() = 0;
    virtual void RestartOutputAfterSeek() = 0;
    // The system mixer's master volume, -1 without one.
    virtual int SystemVolume() const = 0;
    virtual void SetSystemVolume(int v) = 0;
    virtual void StartRecording() = 0;
    virtual void StopRecording() = 0;
    virtual bool IsRecording() const = 0;
    virtual void StartCapture() = 0;
    virtual void StopCapture() = 0;
    virtual bool IsCapturing() const = 0;
    virtual int CastingState() const = 0;  // 0 off
    virtual void StartCasting() = 0;
    virtual void StopCasting() = 0;
    virtual void SetCastTitle(const std::string& text) = 0;
    // The caster's listener count, -1 when it has no status.
    virtual int CastListeners() const = 0;
    virtual void SetOwnAddressOverride(const std::string& text) = 0;
    virtual void SaveSettings() = 0;
    virtual void LoadSettings() = 0;
    virtual void SelectDspBus(int v) = 0;
    virtual void AssignDspEffect(int index) = 0;
    virtual void ScanDspPlugins() = 0;
    virtual void UnloadDspPlugins() = 0;
};

// The full-screen display. Unset parts answer "no display".
class DisplayPort {
public:
    virtual ~DisplayPort() = default;
    virtual bool StartDisplay(bool exclusive) = 0;  // false: stays on the desktop
    virtual void RestoreSurfaces() = 0;
    // Asks the display thread to idle; true once it does.
    virtual bool SuspendDisplay() = 0;
    virtual void Destroy() = 0;
    virtual void RequestFullRedraw() = 0;
    virtual void SetWaterfallEnabled(int v) = 0;
    virtual void SetPaletteRow(int row) = 0;
    virtual void SetVisualMode(int mode) = 0;
    virtual void ShowConsole() = 0;
    // The shell's flags mirrored into the display (selector shown, DSP editor).
    virtual void SetSelectorVisible(bool on) = 0;
    virtual void SetDspEditMode(int mode) = 0;
};

// The shell's windows and the desktop.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    virtual void ShowMainWindow(bool show) = 0;  // shown also means raised and focused
    virtual bool MiniWindowShown() const = 0;
    virtual void ShowMiniWindow(bool show) = 0;
    virtual void AddTrayIcon() = 0;
    virtual void RemoveTrayIcon() = 0;
    virtual void PostCommand(int id, intptr_t param) = 0;
    virtual void PostClose() = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    // Opens a web address with the desktop's browser, never through a shell.
    virtual void OpenUrl(const std::string& url) = 0;
    virtual bool LeftCtrlHeld() const = 0;
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    // Runs `FadeOut` steps every 10 ms, then closes (the fade-and-exit command).
    virtual void StartFadeOutAndClose() = 0;
    virtual bool LyricsWindowOpen() const = 0;
    virtual void SetLyricsWindowOpen(bool open) = 0;
    virtual void StartSettingsSheet() = 0;
    virtual void DebugLog(const std::string& line) = 0;
    // Hands a key back to the key handling (a key that ended the search).
    virtual void ResendKey(int vk) = 0;
};

}  // namespace vorn
