// SPDX-License-Identifier: MIT
// A format registry entry for engine tests: paths ending ".syn" open as
// SynthSource with the configuration given for that path (the default
// configuration for paths never set). Also installs the play-list entry so
// list files nest. The registry is process-wide: call InstallSynthFormats in
// each test's set-up (a call finding the entries in place does nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sound_output.h"
#include "tests/kit/synth_source.h"

namespace vorn::kit {

void InstallSynthFormats();
// The configuration the next load of `path` uses.
// reportedLengthMs, when not -2, replaces the length GetInfo reports (a sound
// that ends but does not know its length reports 0).
void SetSynth(const std::string& path, const SynthConfig& cfg, int reportedLengthMs = -2);
void ClearSynths();
// How many sources were created for `path` so far.
int SynthCreateCount(const std::string& path);

// The interleaved samples a SynthSource with `cfg` renders for frames
// [from, from + frames) (silence past its end).
std::vector<int16_t> SynthSamples(const SynthConfig& cfg, int64_t from, int frames);
// Polls `done` every millisecond for up to `ms`; true when it came true.
// For waiting on worker threads, never for measuring time.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000);

// Output options for tests that drive the output themselves: the null device
// with a clock the test advances, no sound thread, VORN_AUDIO ignored.
SoundStartOptions ManualOutputOptions();

}  // namespace vorn::kit
