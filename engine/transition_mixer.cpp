// SPDX-License-Identifier: MIT
#include "engine/transition_mixer.h"

#include <cstring>

#include "engine/io/utils.h"

namespace vorn {

// Clamps ms to 1..kMaxFadeMs and a negative rate to 0, then multiplies in 64 bits so the product
// cannot wrap; 200 ms at 44100 Hz gives 8820 frames, while rate 0 gives 0.
int TransitionMixer::FadeFrames(int ms, int rate) {
    if (ms < 1) ms = 1;
    if (ms > kMaxFadeMs) ms = kMaxFadeMs;
    if (rate < 0) rate = 0;
    int64_t frames = static_cast<int64_t>(ms) * rate / 1000;
    return frames > 0x7fffffff ? 0x7fffffff : static_cast<int>(frames);
}

// Negative frames add nothing, and the sum is taken in 64 bits and saturated; INT_MAX - 10 plus
// 4410 gives INT_MAX.
int TransitionMixer::Advance(int progress, int frames) {
    int64_t p = static_cast<int64_t>(progress) + (frames > 0 ? frames : 0);
    return p > 0x7fffffff ? 0x7fffffff : static_cast<int>(p);
}

// A total of zero or less, or a finished transition, counts as the new song at full weight;
// otherwise 4410 of 44100 frames gives 409.6, rounded to 410.
int TransitionMixer::Weight(int progress, int total) {
    if (total <= 0 || progress >= total) return kUnity;
    if (progress <= 0) return 0;
    return MulDivRounded(kUnity, progress, total);
}

void TransitionMixer::Mix(MixKind kind, int weight, int16_t* out, const int16_t* next, int samples,
                          int joinAt) {
    if (samples <= 0) return;
    // The weight is clamped to 0..4096, so 5000 plays the new block alone and -3 leaves the old
    // one untouched.
    const int e = weight < 0 ? 0 : weight > kUnity ? kUnity : weight;
    switch (kind) {
        case MixKind::Cut:
            if (next) memcpy(out, next, static_cast<size_t>(samples) * sizeof *out);
            break;
        case MixKind::CrossFade:
            // The two weights always sum to 4096, so the shifted sum stays inside the range of the
            // two inputs.
            for (int i = 0; i < samples; ++i)
                out[i] = static_cast<int16_t>((next[i] * e + out[i] * (kUnity - e)) >> 12);
            break;
        case MixKind::FadeOut:
            for (int i = 0; i < samples; ++i)
                out[i] = static_cast<int16_t>((out[i] * (kUnity - e)) >> 12);
            break;
        case MixKind::Join:
            // A negative joinAt starts the new song at once; a joinAt at or past `samples` keeps
            // the whole old block.
            if (joinAt < 0) joinAt = 0;
            if (joinAt < samples && next)
                memcpy(out + joinAt, next, static_cast<size_t>(samples - joinAt) * sizeof *out);
            break;
    }
}

void TransitionMixer::Ramp(MixKind kind, int progress, int total, int16_t* out, const int16_t* next,
                           int frames) {
    // Frame i takes the weight of progress + i + 1, so the last frame of a ramp reaches 4096. A
    // CrossFade without `next` falls back to a fade-out.
    for (int i = 0; i < frames; ++i) {
        const int w = Weight(Advance(progress, i + 1), total);
        for (int c = i * 2; c < i * 2 + 2; ++c)
            out[c] = static_cast<int16_t>(kind == MixKind::CrossFade && next
                                              ? (next[c] * w + out[c] * (kUnity - w)) >> 12
                                              : (out[c] * (kUnity - w)) >> 12);
    }
}

int64_t TransitionMixer::AddFalling(int16_t* out, const int16_t* voice, int frames, int64_t gain,
                                    int64_t step) {
    // Unity gain is 4096 << 16 = 2^28, hence the shift by 28. The gain drops before each frame,
    // and the loop stops once it reaches 0.
    for (int i = 0; i < frames && gain > 0; ++i) {
        gain = gain > step ? gain - step : 0;
        for (int c = i * 2; c < i * 2 + 2; ++c) {
            const int64_t v = out[c] + ((voice[c] * gain) >> 28);
            out[c] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
    }
    return gain;
}

int64_t TransitionMixer::ScaleRising(int16_t* out, int frames, int64_t gain, int64_t step) {
    // Each frame raises the gain before using it, so a step of kFull / 100 reaches unity on frame
    // 100. Frames after that point are left as they are.
    constexpr int64_t kFull = int64_t{kUnity} << 16;
    for (int i = 0; i < frames && gain < kFull; ++i) {
        gain = gain < kFull - step ? gain + step : kFull;
        for (int c = i * 2; c < i * 2 + 2; ++c)
            out[c] = static_cast<int16_t>((out[c] * gain) >> 28);
    }
    return gain;
}

}  // namespace vorn
