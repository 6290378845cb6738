// SPDX-License-Identifier: MIT
// Speed and pitch change of 16-bit stereo. SoundTouch does the work inside
// the program module "vorn_stretch" (platform/lazy_library.h), loaded when
// the output starts. Changes of speed or pitch are cross-faded inside the
// module; a start is cross-faded with the unchanged sound it takes over from.
#pragma once

#include <cstdint>

namespace vorn {

class TimeStretch {
public:
    virtual ~TimeStretch() = default;
    // Takes `frames` frames of `buffer` in and writes what comes out back
    // into it: at most `maxFrames` frames (the rest stays queued). The first
    // output after a start follows the sound just before its first input:
    // it begins where that input begins and fades in from it.
    virtual int Process(int16_t* buffer, double pitch, double tempo, int frames, int maxFrames,
                        int rate) = 0;
    // Frames queued inside, not yet taken out.
    virtual int Queued() const = 0;
    // Input frames taken in whose sound has not come out yet: the input not
    // yet stretched and what the queued output was made from. Sound thread
    // only.
    virtual int HeldInput() const = 0;
    // The next Process starts a new stream: what is queued is dropped. Any
    // thread may call it: the next Process takes it up.
    virtual void Clear() = 0;
    // Leaving the stretch for the unchanged sound: writes what the stretch
    // has ready (at most `maxWet` frames) to `wet`, and the input it has not
    // yet stretched, oldest first (at most `maxDry` frames), to `dry`, so
    // the sound plays on from there without a gap or a repeat; then clears.
    // Answers the dry frames; *wetFrames the wet ones. Sound thread only.
    virtual int Leave(int16_t* wet, int maxWet, int* wetFrames, int16_t* dry, int maxDry) = 0;
};

// The module's entry: a stretch taking blocks of at most `blockFrames` in and
// giving at most `outFrames` out per call; never freed (lives until exit).
using CreateTimeStretchFn = TimeStretch* (*)(int blockFrames, int outFrames);
inline constexpr char kTimeStretchModule[] = "vorn_stretch";
inline constexpr char kTimeStretchEntry[] = "VornCreateTimeStretch";

}  // namespace vorn
