// SPDX-License-Identifier: MIT
// The rasterizer's row loops over contiguous pixels: a run of texels (or one
// colour) modulated by a flat diffuse colour and blended into a row of the
// target. Written without branches in the loop so that the compiler
// vectorises them; each has an AVX2 clone picked at load time and a plain
// x86-64 one. They give exactly the pixels of the per-pixel rules in
// rasterizer.cpp (8-bit products rounded as x * y / 255, saturating adds).
#pragma once

#include <cstdint>

#include "display/rasterizer.h"

namespace vorn::span {

// dst[i] = blend(modulate(src[i], colour), dst[i]) for i < n; with `key`,
// texels whose RGB is 0 leave dst[i] as it is.
void BlendTexels(BlendMode mode, bool key, uint32_t* dst, const uint32_t* src, int n,
                 uint32_t colour);

// dst[i] = blend(colour, dst[i]) for i < n.
void BlendColour(BlendMode mode, uint32_t* dst, int n, uint32_t colour);

}  // namespace vorn::span
