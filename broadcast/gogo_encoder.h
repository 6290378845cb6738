// SPDX-License-Identifier: MIT
// The GOGO back-end: the library is bound at run time by name (a setting,
// "libgogo.so" by default) and stays loaded until MPGE_endCoder lets it go.
// PCM reaches the library through an input ring and its input callback;
// encoded frames come back through the output callback.
//
// One process-wide owner (GogoLibrary, in gogo_encoder.cpp) holds the
// binding, the library name, the input ring and the output being collected:
// the library's callbacks carry no context. It serves one encoder at a time:
// the caster that owns the encoder feeds it under the cast mutex, and the
// library calls both callbacks from inside MPGE_processFrame on that same
// thread. No thread of its own.
#pragma once

#include <memory>
#include <string>

#include "broadcast/gogo_abi.h"
#include "broadcast/mp3_encoder.h"

namespace vorn {

// The library name or path given to dlopen (any thread).
void SetGogoLibraryName(const std::string& name);

bool IsGogoLoaded();
// The input ring's storage in bytes (0 unless an encoder holds it).
int GogoInputRingBytes();

// Null when the library is absent or refuses the configuration; `loaded`
// tells the two apart (false: absent, so the caller falls back to LAME, as
// the debug log then says with the library's name and why it failed).
std::unique_ptr<Mp3Encoder> CreateGogoEncoder(const EncoderConfig& config, bool* loaded);

}  // namespace vorn
