// SPDX-License-Identifier: MIT
// A signal that carries its place in the song, and a reader of the place
// heard in what a device, a recording or a stream got.
//
// The signal is a tone at half scale whose frequency rises 20 Hz a second of
// the song from 300 Hz (SongPlace, a SynthSource configuration for the real
// list). A change of tempo keeps the pitch, so the pitch heard still gives
// the place; a change of pitch multiplies it, and the reader divides it out.
// Precise to a fraction of a millisecond on clean sound.
//
//   SetSynth("/a.syn", SongPlace(10000));
//   ... play, collect what the device got ...
//   auto heard = ReadPlaces(pcm, 44100);
//   for (const PlaceJump& j : FindJumps(heard, 0.010)) ...   // skips, repeats
//   double steps = MaxJump(pcm, 0) / SongPlaceOwnStep(10.0);  // 1: the signal's own (signal.h)
#pragma once

#include <cstdint>
#include <vector>

#include "tests/kit/synth_source.h"

namespace vorn::kit {

constexpr double kPlaceBaseHz = 300.0;
constexpr double kPlaceSlopeHz = 20.0;  // per second of the song
constexpr int16_t kPlaceAmplitude = 16383;

// The source's configuration: `lengthMs` of the signal at `rate`.
SynthConfig SongPlace(int lengthMs, int rate = 44100);
// The frequency at `seconds` of the song.
double PlaceFrequency(double seconds);
// The largest sample-to-sample step of the signal up to `seconds` of the
// song, at `rate`, its pitch raised by `pitch`.
double SongPlaceOwnStep(double seconds, int rate = 44100, double pitch = 1.0);

struct PlaceReading {
    double at;     // seconds into the buffer read: the middle of the cycles measured
    double place;  // seconds into the song; < 0 where silent or unreadable
    // The first and the last sample of the window at or above the quiet
    // level (seconds; the window's bounds once heard throughout).
    double from, to;
    // The cycles were of one length (a window reaching over a splice or a
    // cross-fade is not): only steady readings tell where a jump is.
    bool steady;
    bool Heard() const { return place >= 0; }
};

// The place heard every `everyMs` in one channel of interleaved 16-bit
// `channels` PCM at `rate`, from the pitch over `windowMs`; `pitch` divides
// the frequency out (a pitch change of the output). A window whose peak is
// below `quiet` (a mute, a pause, a fade's end) is silent.
std::vector<PlaceReading> ReadPlaces(const std::vector<int16_t>& pcm, int rate = 44100,
                                     int everyMs = 5, int windowMs = 20, double pitch = 1.0,
                                     int quiet = 1500, int channels = 2);

struct PlaceJump {
    double at;  // seconds into the buffer
    double by;  // seconds of the song: > 0 skipped, < 0 heard again
};

// Where the place heard moves by more than `tolerance` seconds beyond what
// the tempo on either side explains: the place the readings before lead to
// and the place the readings after come from (lines fitted over `spanMs`
// each side) differ there. A change of tempo bends the line and is no
// jump. Across a silence the place heard last before it is compared with
// the first after it, as if the silence took no time of the song (a pause).
std::vector<PlaceJump> FindJumps(const std::vector<PlaceReading>& readings, double tolerance,
                                 int spanMs = 60);

}  // namespace vorn::kit
