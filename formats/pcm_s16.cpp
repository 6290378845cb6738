// SPDX-License-Identifier: MIT
#include "formats/pcm_s16.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::formats {

// Whole 8-frame blocks use SSE2 and the rest go through the scalar loop, so n = 13 converts 8
// frames vectorised and 5 one at a time; `out` needs room for 2 * n samples.
void InterleaveToS16(const float* left, const float* right, int n, int16_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
    for (; i + 8 <= n; i += 8) {
        auto conv = [&](const float* p) {
            // Clamping before the conversion keeps every value inside int16, so the saturating
            // pack never clips further; 1.0 scales to 32768 and becomes 32767.
            __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), lo), hi);
            __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p + 4), scale), lo), hi);
            return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        };
        __m128i l = conv(left + i), r = conv(right + i);
        // The unpack pairs left and right lanes as L0 R0 L1 R1, filling 16 samples per block.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
#endif
    auto one = [](float v) {
        // 0.5 scales to 16384; -1.0 stays at -32768.
        float s = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
        return static_cast<int16_t>(std::lrintf(s));
    };
    for (; i < n; ++i) {
        out[2 * i] = one(left[i]);
        out[2 * i + 1] = one(right[i]);
    }
}

}  // namespace vorn::formats
