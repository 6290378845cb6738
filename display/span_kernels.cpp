// SPDX-License-Identifier: MIT
// Each case is its own branch-free loop (the blend, the key and whether the
// colour is white are fixed outside it), inlined into both clones of the two
// entry points; the release build compiles this file with -O3 so that GCC's
// vectoriser takes the loops.
#include "display/span_kernels.h"

#include "display/pixel_ops.h"
#include "platform/cpu_clones.h"

namespace vorn::span {
namespace {

using pixel::Blend;
using pixel::Modulate;

template <BlendMode B, bool Key, bool White>
[[gnu::always_inline]] inline void TexelLoop(uint32_t* __restrict dst,
                                             const uint32_t* __restrict src, int n,
                                             uint32_t colour) {
    for (int i = 0; i < n; ++i) {
        const uint32_t t = src[i];
        const uint32_t c = White ? t : Modulate(t, colour);
        const uint32_t d = dst[i];
        const uint32_t out = Blend<B>(c, d);
        dst[i] = Key && (t & 0xFFFFFFu) == 0 ? d : out;
    }
}

template <BlendMode B>
[[gnu::always_inline]] inline void TexelCases(bool key, uint32_t* dst, const uint32_t* src, int n,
                                              uint32_t colour) {
    const bool white = colour == 0xFFFFFFFFu;
    if (key)
        white ? TexelLoop<B, true, true>(dst, src, n, colour)
              : TexelLoop<B, true, false>(dst, src, n, colour);
    else
        white ? TexelLoop<B, false, true>(dst, src, n, colour)
              : TexelLoop<B, false, false>(dst, src, n, colour);
}

template <BlendMode B>
[[gnu::always_inline]] inline void ColourLoop(uint32_t* __restrict dst, int n, uint32_t colour) {
    for (int i = 0; i < n; ++i) dst[i] = Blend<B>(colour, dst[i]);
}

}  // namespace

VORN_AVX2_CLONES void BlendTexels(BlendMode mode, bool key, uint32_t* dst, const uint32_t* src,
                                  int n, uint32_t colour) {
    switch (mode) {
        case BlendMode::Opaque:
            return TexelCases<BlendMode::Opaque>(key, dst, src, n, colour);
        case BlendMode::Additive:
            return TexelCases<BlendMode::Additive>(key, dst, src, n, colour);
        case BlendMode::Alpha:
            return TexelCases<BlendMode::Alpha>(key, dst, src, n, colour);
        case BlendMode::Multiply:
            return TexelCases<BlendMode::Multiply>(key, dst, src, n, colour);
    }
}

VORN_AVX2_CLONES void BlendColour(BlendMode mode, uint32_t* dst, int n, uint32_t colour) {
    switch (mode) {
        case BlendMode::Opaque:
            return ColourLoop<BlendMode::Opaque>(dst, n, colour);
        case BlendMode::Additive:
            return ColourLoop<BlendMode::Additive>(dst, n, colour);
        case BlendMode::Alpha:
            return ColourLoop<BlendMode::Alpha>(dst, n, colour);
        case BlendMode::Multiply:
            return ColourLoop<BlendMode::Multiply>(dst, n, colour);
    }
}

}  // namespace vorn::span
