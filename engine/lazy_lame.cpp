// SPDX-License-Identifier: MIT
// LAME, loaded on the first recording or cast encoded to MP3
// (platform/lazy_library.h).
#include <lame/lame.h>

#include "platform/lazy_library.h"
#include "platform/library_names.h"

namespace {
// The one library object named by every VORN_LAZY_CALL line below, so all fourteen LAME entry
// points share it, and the anonymous namespace keeps it private to this file. Each line pairs a
// signature from lame/lame.h with its argument list and a last value of its return type: nullptr
// for lame_init, 0 for lame_get_framesize and -1 for every other entry point.
vorn::LazyLibrary s_lame(vorn::kLameLibrary);
}  // namespace

// clang-format off
VORN_LAZY_CALL(s_lame, lame_global_flags*, lame_init, (void), (), nullptr)
VORN_LAZY_CALL(s_lame, int, lame_close, (lame_global_flags* f), (f), -1)
VORN_LAZY_CALL(s_lame, int, lame_init_params, (lame_global_flags* f), (f), -1)
VORN_LAZY_CALL(s_lame, int, lame_init_bitstream, (lame_global_flags* f), (f), -1)
VORN_LAZY_CALL(s_lame, int, lame_set_in_samplerate, (lame_global_flags* f, int v), (f, v), -1)
VORN_LAZY_CALL(s_lame, int, lame_set_out_samplerate, (lame_global_flags* f, int v), (f, v), -1)
VORN_LAZY_CALL(s_lame, int, lame_set_num_channels, (lame_global_flags* f, int v), (f, v), -1)
VORN_LAZY_CALL(s_lame, int, lame_set_quality, (lame_global_flags* f, int v), (f, v), -1)
VORN_LAZY_CALL(s_lame, int, lame_set_brate, (lame_global_flags* f, int v), (f, v), -1)
VORN_LAZY_CALL(s_lame, int, lame_set_mode, (lame_global_flags* f, MPEG_mode v), (f, v), -1)
VORN_LAZY_CALL(s_lame, int, lame_get_framesize, (const lame_global_flags* f), (f), 0)
VORN_LAZY_CALL(s_lame, int, lame_encode_buffer,
               (lame_global_flags* f, const short int left[], const short int right[],
                const int samples, unsigned char* out, const int outSize),
               (f, left, right, samples, out, outSize), -1)
VORN_LAZY_CALL(s_lame, int, lame_encode_buffer_interleaved,
               (lame_global_flags* f, short int pcm[], int samples, unsigned char* out, int outSize),
               (f, pcm, samples, out, outSize), -1)
VORN_LAZY_CALL(s_lame, int, lame_encode_flush, (lame_global_flags* f, unsigned char* out, int size),
               (f, out, size), -1)
// clang-format on
