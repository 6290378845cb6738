// SPDX-License-Identifier: MIT
// MP3 encoder back-ends of the caster: an abstract encoder and a factory that
// picks LAME (linked in) or the optional GOGO library (bound at run time,
// LAME standing in when it is absent or incomplete).
//
// Threads: an encoder is set up and closed on the thread that starts and
// stops casting, and fed on the sound thread; the caster's cast mutex keeps
// these apart, so encoders have no locks of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vorn {

enum class EncoderKind : int { Closed = -1, Lame = 0, Gogo = 1 };

struct EncoderConfig {
    int inputRate = 44100;
    int inputBits = 16;
    int inputChannels = 2;
    int outputRate = 44100;  // 1: the input rate
    int outputBits = 16;
    int outputChannels = 2;
    int bitrate = 128;  // kbit/s
    int quality = 2;
};

class Mp3Encoder {
public:
    virtual ~Mp3Encoder() = default;
    virtual EncoderKind Kind() const = 0;
    // Samples per MP3 frame as the encoder reports it (1152 for MPEG-1).
    virtual int FrameSize() const = 0;
    // Encodes `frames` frames of interleaved signed 16-bit PCM with the
    // configured input channels. The answer points into the encoder and stays
    // valid until the next call; it may be empty while the encoder buffers.
    virtual std::span<const uint8_t> Encode(const int16_t* pcm, int frames) = 0;
    // Ends the stream: what the encoder still holds.
    virtual std::span<const uint8_t> Flush() = 0;
};

// Creates the encoder of `kind` (0 LAME, 1 GOGO). A GOGO library that cannot
// be loaded gives LAME; a configuration the chosen encoder refuses gives null.
std::unique_ptr<Mp3Encoder> CreateMp3Encoder(int kind, const EncoderConfig& config);

}  // namespace vorn
