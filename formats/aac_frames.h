// SPDX-License-Identifier: MIT
// What the AAC adapter reads itself before the decoder sees a byte: the
// AudioSpecificConfig of an MP4 track, ADTS frame headers and the ADIF
// header; and the PCM path from the decoder's float planes to the 16-bit
// stereo the adapter plays (mix-down, the doubling of low-rate streams).
//
// The player has always played AAC streams whose core runs at 24 kHz or less
// at twice that rate unless the stream says it has no SBR (such a stream may
// carry SBR without announcing it); AacOutputRate keeps that rule, and a
// decoder that gives the core rate is doubled by Upsampler2x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::formats {

struct AacStreamInfo {
    int objectType = 0;     // audio object type (2: LC)
    int coreRate = 0;       // sampling rate of the AAC core
    int channelConfig = 0;  // 0: given by a program config element
    int sbr = -1;           // SBR said to be present: 1, said absent: 0, not said: -1
    int extensionRate = 0;  // SBR output rate, when present
};

// False for a configuration the player does not decode (an object type
// outside AAC Main/LC/LTP/ER/LD with SBR and PS, a reserved rate, more than
// seven channel configurations) or one too short to hold those fields.
bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacStreamInfo* info);

// The ADTS header at `p`; its frame length in bytes (header included) goes
// to `frameLength`. False without a sync word or with a reserved rate.
bool ParseAdtsHeader(const uint8_t* p, size_t size, AacStreamInfo* info, int* frameLength);

// An ADIF header at `p` (starting "ADIF"): fills `info`, writes an
// AudioSpecificConfig carrying the header's first program config element to
// `asc`, and the header's length in bytes to `headerBytes`.
bool ParseAdifHeader(const uint8_t* p, size_t size, AacStreamInfo* info, std::vector<uint8_t>* asc,
                     size_t* headerBytes);

// The rate the stream plays at (see the top of this file).
int AacOutputRate(const AacStreamInfo& info);

// Doubles the rate of one channel with a windowed-sinc half-band filter.
// Output lags the input by kDelay output samples.
class Upsampler2x {
public:
    static constexpr int kTaps = 16;  // per side of the interpolated point
    static constexpr int kDelay = 2 * kTaps;
    Upsampler2x();
    // Writes 2 * n samples to `out`.
    void Run(const float* in, int n, float* out);

private:
    float m_coef[2 * kTaps];
    float m_history[2 * kTaps - 1] = {};
    std::vector<float> m_work;
};

// Channel roles for mixing a wider stream down to stereo.
enum class AacSpeaker { Left, Right, Centre, SurroundLeft, SurroundRight, Other };

// Mixes `channels` planes of `n` samples into `left` and `right`. Five- and
// six-channel streams use the 5.1 matrix (front + 0.707 centre + 0.707
// surround, scaled by 1 / 3.12, LFE left out); other widths average
// the left and right speakers with centres at half weight.
void MixToStereo(const float* const* planes, const AacSpeaker* roles, int channels, int n,
                 float* left, float* right);

}  // namespace vorn::formats
