// SPDX-License-Identifier: MIT
// The arithmetic of a song change, apart from the sources and threads: the
// weight of the new song over a cross-fade or fade-out, and the mixing of
// one output block. Weights are in 1/4096 units; the new song weighs
// MulDiv(4096, progress, total) after `progress` of `total` frames.
#pragma once

#include <cstdint>

namespace vorn {

enum class MixKind { Cut, CrossFade, FadeOut, Join };

// The longest fade whose frame count fits in 32 bits at the highest output
// rate: the weight's arithmetic holds up to there.
constexpr int kMaxFadeMs = 0x7fffffff / 192;

class TransitionMixer {
public:
    static constexpr int kUnity = 4096;

    // Frames of a fade of `ms` at `rate` Hz (ms clamped to 1..kMaxFadeMs).
    static int FadeFrames(int ms, int rate);
    // Progress after adding `frames`, saturated at INT32_MAX.
    static int Advance(int progress, int frames);
    // The weight of the new song, 0..4096, at `progress` of `total` frames.
    static int Weight(int progress, int total);
    // True when a transition of `total` frames has run its course.
    static bool Done(int progress, int total) { return progress >= total; }

    // One block of `samples` interleaved samples. `out` holds the old song's
    // block on entry and the output on return; `next` holds the new song's
    // block (CrossFade, and Join from sample `joinAt` on; ignored otherwise).
    //  Cut:       out = next
    //  CrossFade: out = (next * e + out * (4096 - e)) >> 12
    //  FadeOut:   out = (out * (4096 - e)) >> 12 (the new song waits)
    //  Join:      out keeps [0, joinAt), next follows without a gap
    static void Mix(MixKind kind, int weight, int16_t* out, const int16_t* next, int samples,
                    int joinAt = 0);

    // A ramp whose weight moves at every frame (a click guard, not a fade the
    // user hears as one): `frames` stereo frames from `progress` on, of a
    // ramp of `total` frames; frame i weighs Weight(progress + i + 1, total).
    //  CrossFade: out = (next * w + out * (4096 - w)) >> 12
    //  FadeOut:   out = (out * (4096 - w)) >> 12
    static void Ramp(MixKind kind, int progress, int total, int16_t* out, const int16_t* next,
                     int frames);

    // Adds `frames` stereo frames of `voice` to `out` at a gain falling by
    // `step` at every frame from `gain` (both in 1/4096 << 16), saturating;
    // answers the gain after the last frame (0 once the voice is silent).
    static int64_t AddFalling(int16_t* out, const int16_t* voice, int frames, int64_t gain,
                              int64_t step);
    // Scales `frames` stereo frames of `out` by a gain rising by `step` at
    // every frame from `gain` (1/4096 << 16) up to unity; answers the gain
    // after the last frame.
    static int64_t ScaleRising(int16_t* out, int frames, int64_t gain, int64_t step);
};

}  // namespace vorn
