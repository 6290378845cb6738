// SPDX-License-Identifier: MIT
// Per-pixel colour rules of the rasterizer, shared by its scalar spans and its
// vectorisable row loops: 8-bit products rounded as x * y / 255, texture
// modulation and the four blends. The written alpha is always 0xFF.
#pragma once

#include <algorithm>
#include <cstdint>

#include "display/rasterizer.h"

namespace vorn::pixel {

[[gnu::always_inline]] inline uint32_t Mul8(uint32_t a, uint32_t b) {
    const uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

[[gnu::always_inline]] inline uint32_t Modulate(uint32_t t, uint32_t d) {
    return Mul8(t >> 24, d >> 24) << 24 | Mul8((t >> 16) & 255, (d >> 16) & 255) << 16 |
           Mul8((t >> 8) & 255, (d >> 8) & 255) << 8 | Mul8(t & 255, d & 255);
}

template <BlendMode B>
[[gnu::always_inline]] inline uint32_t Blend(uint32_t src, uint32_t dst) {
    if constexpr (B == BlendMode::Opaque) {
        return src | 0xFF000000u;
    } else if constexpr (B == BlendMode::Additive) {
        uint32_t r = std::min<uint32_t>(((src >> 16) & 255) + ((dst >> 16) & 255), 255);
        uint32_t g = std::min<uint32_t>(((src >> 8) & 255) + ((dst >> 8) & 255), 255);
        uint32_t b = std::min<uint32_t>((src & 255) + (dst & 255), 255);
        return 0xFF000000u | r << 16 | g << 8 | b;
    } else if constexpr (B == BlendMode::Alpha) {
        const uint32_t a = src >> 24, ia = 255 - a;
        uint32_t r = Mul8((src >> 16) & 255, a) + Mul8((dst >> 16) & 255, ia);
        uint32_t g = Mul8((src >> 8) & 255, a) + Mul8((dst >> 8) & 255, ia);
        uint32_t b = Mul8(src & 255, a) + Mul8(dst & 255, ia);
        return 0xFF000000u | std::min<uint32_t>(r, 255) << 16 | std::min<uint32_t>(g, 255) << 8 |
               std::min<uint32_t>(b, 255);
    } else {
        return 0xFF000000u | Mul8((src >> 16) & 255, (dst >> 16) & 255) << 16 |
               Mul8((src >> 8) & 255, (dst >> 8) & 255) << 8 | Mul8(src & 255, dst & 255);
    }
}

}  // namespace vorn::pixel
