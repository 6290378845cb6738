// SPDX-License-Identifier: MIT
// The X68000's PCM side for the MDX driver: the ADPCM channel (channel 0)
// and, with the PCM8 switch on, seven more channels (1-7), each playing MSM6258
// ADPCM samples at one of the five ADPCM rates with its own volume and pan,
// resampled to the output rate and added to the OPM's output.
//
// Samples point into a PDX image the caller keeps alive while they play.
// Mix allocates nothing and takes no lock. One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chips/msm6258.h"

namespace vorn::mdx {

class Pcm8Mixer {
public:
    static constexpr int kChannels = 8;

    void SetRate(int rate) { m_rate = rate > 0 ? rate : 44100; }
    // Channels 1-7 sound only while the switch is on.
    void SetPcm8(bool on) { m_pcm8 = on; }
    bool pcm8() const { return m_pcm8; }

    // Starts `bytes` bytes of ADPCM (two codes a byte, low nibble first) on
    // `channel` at rate index 0-4 (3.9, 5.2, 7.8, 10.4, 15.6 kHz; higher means
    // 15.6 kHz), `attenuation` in 0.75 dB steps, `pan` bit 0 left, bit 1 right.
    void KeyOn(int channel, const uint8_t* adpcm, size_t bytes, int rate, int attenuation, int pan);
    void KeyOff(int channel);
    void StopAll();
    bool playing(int channel) const;

    // Adds `frames` stereo frames into `stereo`.
    void Mix(int32_t* stereo, int frames);

private:
    struct Voice {
        const uint8_t* data = nullptr;
        size_t nibbles = 0, next = 0;
        chips::Msm6258Decoder decoder;
        uint32_t step = 0, frac = 0;  // Q16 source samples per output frame
        int previous = 0, current = 0;
        int gain = 0;  // Q12
        bool left = false, right = false, on = false;
    };
    std::array<Voice, kChannels> m_voice;
    int m_rate = 44100;
    bool m_pcm8 = false;
};

}  // namespace vorn::mdx
