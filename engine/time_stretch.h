// SPDX-License-Identifier: MIT
// Speed and pitch change of 16-bit stereo. SoundTouch does the work inside
// the program module "vorn_stretch" (platform/lazy_library.h), loaded when
// the output starts. Changes of speed or pitch, and a start, are
// cross-faded inside the module.
#pragma once

#include <cstdint>

namespace vorn {

class TimeStretch {
public:
    virtual ~TimeStretch() = default;
    // Takes `frames` frames of `buffer` in and writes what comes out back
    // into it: at most `maxFrames` frames (the rest stays queued).
    virtual int Process(int16_t* buffer, double pitch, double tempo, int frames, int maxFrames,
                        int rate) = 0;
    // Frames queued inside, not yet taken out.
    virtual int Queued() const = 0;
    // The next Process starts a new stream: what is queued is dropped, and
    // the input passes unchanged until the stretched sound fades in. Any
    // thread may call it: the next Process takes it up.
    virtual void Clear() = 0;
};

// The module's entry: a stretch taking blocks of at most `blockFrames` in and
// giving at most `outFrames` out per call; never freed (lives until exit).
using CreateTimeStretchFn = TimeStretch* (*)(int blockFrames, int outFrames);
inline constexpr char kTimeStretchModule[] = "vorn_stretch";
inline constexpr char kTimeStretchEntry[] = "VornCreateTimeStretch";

}  // namespace vorn
