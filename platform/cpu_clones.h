// SPDX-License-Identifier: MIT
#pragma once

// An AVX2 copy of a hot loop beside the plain one, chosen once when the
// program loads. Left out under ThreadSanitizer: the loader runs the chooser
// before the sanitizer's runtime is ready, and the instrumented chooser crashes.
#if defined(__SANITIZE_THREAD__)
#define VORN_AVX2_CLONES
#else
#define VORN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
