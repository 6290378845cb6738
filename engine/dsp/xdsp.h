// SPDX-License-Identifier: MIT
// The effect interface shared by the player and its DSP plug-ins.
//
// This header is the whole contract between the two: it depends on nothing
// else of vorn, and the player and every plug-in must be built with the same
// compiler and settings, since the virtual operations below are called
// through the object's vtable across the shared-object boundary.
//
// Audio is interleaved signed 16-bit stereo; a frame is one left and one right
// sample. Parameters are two integers from 0 to 0x10000.
//
// Call order made by the host: on the thread that assigns the effect
// factory(), SetFormat(rate, 16, 2) and Open (which may take its time); then
// on the sound thread any number of InputFrames/Process, with SetParam and
// GetParam between them (the host hands the editor's calls over); then Close
// and delete, which may come from another thread once the sound thread has
// let the effect go. An effect is never called from two threads at once,
// so it needs no lock of its own.
// Effects are created by their own module's factory and destroyed through
// their virtual destructor, so each plug-in allocates and frees its own
// objects.
#pragma once

#include <cstdint>

namespace vorn {

class XDsp {
public:
    // Allocates the effect's buffers and sets its default parameters. The host
    // ignores the answer.
    virtual bool Open() { return true; }
    // The deleting destructor frees the object only; buffers go in Close.
    virtual ~XDsp() = default;
    // Frees the effect's buffers; the host calls it before destroying it.
    virtual void Close() {}
    // GetInfo(1, out) answers the number of parameters.
    virtual bool GetInfo(int what, int* out) {
        (void)what;
        (void)out;
        return false;
    }
    // Called before Open with the bus's rate, 16 and 2.
    virtual bool SetFormat(int rate, int bits, int channels) {
        (void)rate;
        (void)bits;
        (void)channels;
        return true;
    }
    // Mode 0: values[0] and values[1] are the two parameters (0..0x10000).
    // Mode 1 (values null): the editor's pointer left the pad during a drag.
    virtual int SetParam(int mode, const int* values) {
        (void)mode;
        (void)values;
        return 0;
    }
    // Mode 0: writes the two parameters to out[0], out[1] in SetParam's scale.
    virtual int GetParam(int mode, int* out) {
        (void)mode;
        (void)out;
        return 0;
    }
    // Source frames needed to produce `outputFrames` frames.
    virtual int InputFrames(int outputFrames) { return outputFrames; }
    // Writes dstFrames frames to dst, reading up to srcFrames frames from src.
    // src may be null (no new input) or the same block as dst (in place).
    virtual int Process(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) {
        (void)srcFrames;
        return dst == src ? dstFrames : 0;
    }
};

using XDspFactory = XDsp* (*)();

// One registry record and one element of a plug-in's export.
struct XDspInformation {
    XDspFactory factory;  // may return null: the slot then stays empty
    int32_t flags;        // not read; 0
    // Three NUL-terminated texts one after the other: effect name, first
    // parameter name, second parameter name.
    const char* names;
};

// A plug-in exports `GetXDspInformation`: the host passes 0 and reads records
// until one with a null factory. The records stay owned by the plug-in, which
// stays loaded while any of its effects or pending assignments exist.
using GetXDspInformationFn = XDspInformation* (*)(int);
constexpr const char* kGetXDspInformationName = "GetXDspInformation";

}  // namespace vorn

// Marks the one symbol a plug-in exports (symbols are hidden by default).
#define VORN_XDSP_EXPORT extern "C" __attribute__((visibility("default")))
