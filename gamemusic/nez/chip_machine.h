// SPDX-License-Identifier: MIT
// A chip-music machine of our own (CPU, memory and sound chip in one object)
// behind the engine layer: the formats whose programs must not run inside a
// library that lets them reach past its memory.
//
// Call order: SetRate, then Start before the first Render; Start again for
// another sub-song. One thread at a time (the engine's); the voice getters
// read the sound chip's registers and are meant for the same thread.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

class ChipMachine {
public:
    virtual ~ChipMachine() = default;

    virtual void SetRate(int rate) = 0;
    // Restarts the machine at sub-song `song` (from 0).
    virtual void Start(int song) = 0;
    // Interleaved stereo frames; a program that runs wild costs no more time
    // than one that plays.
    virtual void Render(int16_t* stereo, int frames) = 0;

    // Sub-songs the file names (0: it does not say) and the one it starts
    // with (from 0).
    virtual int songCount() const = 0;
    virtual int firstSong() const = 0;
    // "game / song / author / copyright" as the file gives them.
    virtual std::string Describe() const = 0;

    virtual int voiceCount() const = 0;
    // Loudness (0..1) and pitch (Hz; 0 for none) of voice `v` as the sound
    // chip's registers give them now.
    virtual double VoiceLevel(int v) const = 0;
    virtual double VoiceHz(int v) const = 0;
};

}  // namespace vorn
