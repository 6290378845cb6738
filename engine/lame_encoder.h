// SPDX-License-Identifier: MIT
// The one LAME encoder of the program, used by the MP3 recorder and by the
// caster's LAME back-end: constant bit rate MP3 frames, as LAME returns them,
// from interleaved signed 16-bit PCM.
//
// Threads: opened and closed by the thread that starts and stops the
// recording or the cast, fed by the sound thread; the owner's lock keeps
// these apart, so the encoder has none of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct lame_global_struct;

namespace vorn {

// Bytes an MP3 output buffer needs for `frames` input frames (LAME's own bound).
constexpr size_t Mp3BufferBound(int frames) {
    return static_cast<size_t>(frames < 0 ? 0 : frames) * 5 / 4 + 7200;
}

struct LameSettings {
    int inputRate = 44100;
    int inputChannels = 2;   // 1 or 2
    int outputRate = 0;      // 0: LAME picks one for the bit rate
    int outputChannels = 2;  // 1 encodes mono
    int bitrate = 128;       // kbit/s
    int quality = 2;         // LAME's 0 (best) .. 9
};

class LameEncoder {
public:
    LameEncoder() = default;
    ~LameEncoder() { Close(); }
    LameEncoder(const LameEncoder&) = delete;
    LameEncoder& operator=(const LameEncoder&) = delete;

    // False when LAME cannot be loaded or refuses the settings. `reserveFrames`
    // sizes the output buffer so that feeds of up to that many frames do not
    // allocate.
    bool Open(const LameSettings& settings, int reserveFrames = 4096);
    // Frees the encoder without a flush: what LAME still holds is lost.
    void Close();
    bool isOpen() const { return m_lame != nullptr; }
    // Samples per MP3 frame (1152 for MPEG-1, 576 below 32000 Hz).
    int FrameSize() const { return m_frameSize; }

    // Encodes `frames` frames of PCM with the configured input channels. The
    // answer points into the encoder and stays valid until the next call; it
    // is empty while LAME buffers (and on failure).
    std::span<const uint8_t> Encode(const int16_t* pcm, int frames);
    // Ends the stream: the frames LAME still holds.
    std::span<const uint8_t> Flush();

private:
    lame_global_struct* m_lame = nullptr;
    int m_channels = 2;
    int m_frameSize = 0;
    std::vector<uint8_t> m_out;
};

}  // namespace vorn
