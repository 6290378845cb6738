// SPDX-License-Identifier: MIT
#pragma once

// An AVX2 copy of a hot loop beside the plain one, chosen once when the
// program loads. Left out under ThreadSanitizer: the loader runs the chooser
// before the sanitizer's runtime is ready, and the instrumented chooser crashes.
// Left out under the fuzzer's coverage too: in the shared core the chooser
// runs before the core's call of the coverage hook is bound.
#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define VORN_NO_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VORN_NO_CLONES)
#define VORN_AVX2_CLONES
#else
#define VORN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
