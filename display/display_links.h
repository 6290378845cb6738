// SPDX-License-Identifier: MIT
// What the display reads from and asks of the subsystems around it: the
// engine's state getters and setters, the current play list, and the shell's
// window actions. Start-up fills the links before the display starts; an
// unset link reads as "nothing there" (0, false, no sound).
//
// Threads: the display thread calls the links once per frame; the functions
// behind them must not block for long (the play list takes its lock with a
// time-out).
#pragma once

#include <cstdint>

#include "engine/app_state.h"
#include "engine/sound_file.h"

namespace vorn {

// The output ring as the sound thread fills it: interleaved 16-bit stereo.
// Read without a lock; a frame may mix old and new samples.
struct OutputRingView {
    const int16_t* samples = nullptr;
    int readPosBytes = 0;
    int sizeBytes = 0;
};

struct CastStatusView {
    bool casting = false;
    int listeners = 0;
    int maxListeners = 0;
    int64_t bytesSent = 0;         // total; the lamp looks for changes
    bool externalEncoder = false;  // the external encoder library rather than LAME
};

struct DisplayLinks {
    // Engine state (the audio output's).
    int (*outputRate)() = nullptr;
    int (*outputBits)() = nullptr;
    int (*outputChannels)() = nullptr;
    int (*volume)() = nullptr;  // 1/256 units
    void (*setVolume)(int) = nullptr;
    int (*inputGain)() = nullptr;  // 1/4096 units
    void (*setInputGain)(int) = nullptr;
    int (*speed)() = nullptr;  // 1/4096 units
    void (*setSpeed)(int) = nullptr;
    int (*pitch)() = nullptr;
    void (*setPitch)(int) = nullptr;
    bool (*muted)() = nullptr;
    PlayState (*playState)() = nullptr;
    bool (*recording)() = nullptr;
    bool (*capturing)() = nullptr;
    void (*capturePeaks)(int* left, int* right) = nullptr;
    void (*castStatus)(CastStatusView* out) = nullptr;
    bool (*outputRing)(OutputRingView* out) = nullptr;

    // The current play list.
    void (*draw)() = nullptr;                       // XSoundFile::Draw of the current sound
    int (*drawView)(int code) = nullptr;            // XSoundFile::DrawView; 0 without a sound
    bool (*currentInfo)(SoundInfo* out) = nullptr;  // false: no information record
    int (*control)(int code, int a, int b) = nullptr;
    bool (*isBusy)() = nullptr;
    Transition (*transitionState)() = nullptr;
    int (*entryCount)() = nullptr;
    int (*currentIndex)() = nullptr;
    int (*repeatMode)() = nullptr;
    void (*setRepeatMode)(int) = nullptr;  // the play list wraps the value
    int (*playOrder)() = nullptr;
    void (*setPlayOrder)(int) = nullptr;
    int (*switchMode)() = nullptr;
    void (*setSwitchMode)(int) = nullptr;

    // The shell.
    void (*minimizeWindow)() = nullptr;
    void (*closeWindow)() = nullptr;
    void (*openTrayMenu)() = nullptr;
    void (*openInfoPage)() = nullptr;  // minimises and opens the information page
    bool (*ctrlHeld)() = nullptr;
    void (*selectorDrawPanel)(int x, int y) = nullptr;
    // The panel paints only what changed; a cleared frame needs it whole.
    void (*selectorRepaint)() = nullptr;
    void (*selectorResort)() = nullptr;
    // A message box on the main window.
    void (*messageBox)(const char* caption, const char* text) = nullptr;
};

DisplayLinks& Links();

// Convenience readers with the neutral answers of an unset link.
int LinkOutputRate();
int LinkControl(int code, int a, int b);

}  // namespace vorn
