// SPDX-License-Identifier: MIT
// The output's sample helpers: what counts as silence, a device region given
// as two parts, and what the fill pass writes straight into the device
// (silence, a fade to silence). Sound thread.
#pragma once

#include <cstdint>

namespace vorn {

class AudioOutputDevice;

namespace output_fill {

// Below this level a sample counts as silence: a decoder's or encoder's
// leading near-silence (a station's first frames) is not yet sound, and what
// rises out of it is judged as sound out of silence.
constexpr int kQuietLevel = 64;

bool Quiet(const int16_t* v);
bool AllQuiet(const void* data, int32_t bytes);

// The frames of a device region given as two parts.
struct Region {
    uint8_t* p1;
    int32_t n1;
    uint8_t* p2;
    int32_t n2;
    int Frames() const { return (n1 + n2) / 4; }
    int16_t* Frame(int i) const {
        const int32_t at = i * 4;
        return reinterpret_cast<int16_t*>(at < n1 ? p1 + at : p2 + (at - n1));
    }
};

// The first `frames` frames of `r` fall linearly towards silence
// ((frames - i) / (frames + 1)).
void FadeOut(const Region& r, int frames);
// Zeroes `bytes` of the device buffer from `offset` on, wrapping.
void ZeroDevice(AudioOutputDevice* dev, int32_t offset, int32_t bytes);
// The `frames` frames of the device from `offset` on fade out as FadeOut's;
// nothing when frames <= 0.
void FadeDeviceOut(AudioOutputDevice* dev, int32_t offset, int frames);

}  // namespace output_fill
}  // namespace vorn
