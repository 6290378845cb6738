// SPDX-License-Identifier: MIT
#include "formats/midi/midi_limiter.h"

#include <algorithm>
#include <cmath>

namespace vorn::midi {

namespace {

// The gain rises by this factor per slice: from half to whole in ~200 ms at 44.1 kHz.
constexpr float kRelease = 1.0051f;

float Peak(const float* x, int n) {
    float p = 0;
    for (int i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

int16_t ToPcm(float v) {
    const float s = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(s));
}

}  // namespace

void PeakLimiter::Process(const float* in, int16_t* out, int frames) {
    constexpr int kSlice = 2 * kSliceFrames;
    for (int done = 0; done + kSliceFrames <= frames; done += kSliceFrames) {
        const float* next = in + 2 * done;
        const float nextPeak = Peak(next, kSlice);
        // The gain at the end of the held slice fits both it and the next
        // one; the gain at its start fit it already. A straight ramp
        // between the two keeps every held sample under the ceiling.
        const float worst = std::max(m_heldPeak, nextPeak);
        float target = std::min(1.0f, m_gain * kRelease);
        if (worst * target > kCeiling) target = kCeiling / worst;
        const float step = (target - m_gain) / kSliceFrames;
        int16_t* o = out + 2 * done;
        for (int i = 0; i < kSliceFrames; ++i) {
            const float g = m_gain + step * float(i + 1);
            o[2 * i] = ToPcm(m_held[size_t(2 * i)] * g);
            o[2 * i + 1] = ToPcm(m_held[size_t(2 * i + 1)] * g);
        }
        m_gain = target;
        std::copy(next, next + kSlice, m_held.begin());
        m_heldPeak = nextPeak;
    }
}

void PeakLimiter::Clear() {
    m_held.fill(0);
    m_heldPeak = 0;
}

}  // namespace vorn::midi
