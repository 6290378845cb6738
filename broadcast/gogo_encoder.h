// SPDX-License-Identifier: MIT
// The GOGO back-end: the library is bound at run time by name (a setting,
// "libgogo.so" by default) and stays loaded until MPGE_endCoder lets it go.
// PCM reaches the library through GogoInputRing and its input callback;
// encoded frames come back through the output callback.
//
// Process-wide state, used by one encoder at a time: the caster that owns the
// encoder feeds it under the cast mutex, and the library calls both callbacks
// from inside MPGE_processFrame on that same thread.
#pragma once

#include <memory>
#include <string>

#include "broadcast/gogo_abi.h"
#include "broadcast/mp3_encoder.h"
#include "engine/io/ring_buffer.h"

namespace vorn {

// The library name or path given to dlopen.
void SetGogoLibraryName(const std::string& name);
std::string GogoLibraryName();

// 0 on success; 10 when the library cannot be loaded or lacks an entry point
// (every one but MPGE_closeCoder is needed); otherwise MPGE_initializeWork's result.
int LoadGogoDll();
bool IsGogoLoaded();
int GogoSetConfigure(unsigned long code, uintptr_t value1, uintptr_t value2);
int GogoGetConfigure(unsigned long code, void* out);
int GogoDetectConfigure();
int GogoProcessFrame();
int GogoCloseCoder();
// MPGE_endCoder; a result of 0 also unloads the library.
int GogoEndCoder();

// The ring the input callback reads from (buffers only while GOGO encodes).
RingBuffer& GogoInputRing();
MpgeResult GogoReadPcm(void* buffer, unsigned long size);
MpgeResult GogoTakeOutput(void* data, unsigned long length);

// Null when the library is absent or refuses the configuration; `loaded`
// tells the two apart (false: absent, so the caller falls back to LAME, as
// the debug log then says with the library's name and why it failed).
std::unique_ptr<Mp3Encoder> CreateGogoEncoder(const EncoderConfig& config, bool* loaded);

}  // namespace vorn
