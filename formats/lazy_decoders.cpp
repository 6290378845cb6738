// SPDX-License-Identifier: MIT
// libmpg123 and libvorbisfile, loaded on the first MP3, radio stream or Ogg
// file (platform/lazy_library.h).
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include "platform/lazy_library.h"
#include "platform/library_names.h"

namespace {
vorn::LazyLibrary s_mpg123(vorn::kMpg123Library);
vorn::LazyLibrary s_vorbisfile(vorn::kVorbisfileLibrary);
vorn::LazyLibrary s_vorbis(vorn::kVorbisLibrary);
}  // namespace

// clang-format off
VORN_LAZY_CALL(s_mpg123, int, mpg123_init, (void), (), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, mpg123_handle*, mpg123_new, (const char* decoder, int* error),
               (decoder, error), nullptr)
VORN_LAZY_VOID_CALL(s_mpg123, mpg123_delete, (mpg123_handle* mh), (mh))
VORN_LAZY_VOID_CALL(s_mpg123, mpg123_rates, (const long** list, size_t* number), (list, number))
VORN_LAZY_CALL(s_mpg123, int, mpg123_param2, (mpg123_handle* mh, int type, long value, double fvalue),
               (mh, type, value, fvalue), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_format_none, (mpg123_handle* mh), (mh), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_format, (mpg123_handle* mh, long rate, int channels, int encodings),
               (mh, rate, channels, encodings), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_getformat, (mpg123_handle* mh, long* rate, int* channels, int* encoding),
               (mh, rate, channels, encoding), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_open_feed, (mpg123_handle* mh), (mh), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_feed, (mpg123_handle* mh, const unsigned char* in, size_t size),
               (mh, in, size), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_read, (mpg123_handle* mh, void* out, size_t size, size_t* done),
               (mh, out, size, done), MPG123_ERR)
VORN_LAZY_CALL(s_mpg123, int, mpg123_info2, (mpg123_handle* mh, struct mpg123_frameinfo2* mi),
               (mh, mi), MPG123_ERR)

VORN_LAZY_CALL(s_vorbisfile, int, ov_open_callbacks,
               (void* source, OggVorbis_File* vf, const char* initial, long ibytes, ov_callbacks callbacks),
               (source, vf, initial, ibytes, callbacks), OV_EFAULT)
VORN_LAZY_CALL(s_vorbisfile, int, ov_clear, (OggVorbis_File* vf), (vf), OV_EFAULT)
VORN_LAZY_CALL(s_vorbisfile, vorbis_info*, ov_info, (OggVorbis_File* vf, int link), (vf, link), nullptr)
VORN_LAZY_CALL(s_vorbisfile, vorbis_comment*, ov_comment, (OggVorbis_File* vf, int link), (vf, link), nullptr)
VORN_LAZY_CALL(s_vorbisfile, long, ov_read_float,
               (OggVorbis_File* vf, float*** pcm_channels, int samples, int* bitstream),
               (vf, pcm_channels, samples, bitstream), OV_EFAULT)
VORN_LAZY_CALL(s_vorbis, char*, vorbis_comment_query, (vorbis_comment* vc, const char* tag, int count),
               (vc, tag, count), nullptr)
// clang-format on
