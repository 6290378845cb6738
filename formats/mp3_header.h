// SPDX-License-Identifier: MIT
// MPEG audio frame headers and the search for the first Layer III frame of a
// file, past leading zero bytes, an ID3v2 tag and stray bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_input.h"

namespace vorn::formats {

struct Mp3Header {
    int version = 1;   // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    bool lsf = false;  // MPEG-2 or 2.5: half-length frames
    int layer = 3;
    int rateIndex = 0;  // 0..8 into {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000}
    int sampleRate = 44100;
    int bitrateKbps = 0;
    bool padding = false;
    int channels = 2;
    int samplesPerFrame = 1152;  // 576 for MPEG-2 and 2.5 Layer III
    int frameBytes = 0;          // this frame, header and padding included
};

// The header in the four bytes of `word` (big-endian order), or nothing when
// they are not a valid MPEG audio header. Free-format and reserved bit rates,
// reserved versions, layers and sample rates are refused.
std::optional<Mp3Header> ParseMp3Header(uint32_t word);

// Average bytes per frame at the header's bit rate, in 1/`scale` units (no
// padding): the distance between frames of a constant-bit-rate stream.
inline int64_t AverageFrameBytesScaled(const Mp3Header& h, int64_t scale) {
    return int64_t{h.samplesPerFrame} * 125 * h.bitrateKbps * scale / h.sampleRate;
}

// The frame count of a "Xing" or "Info" frame (the first frame encoders write
// to describe the stream), or 0 when `frame` (`len` bytes from its header) is
// no such frame or does not give the count.
uint32_t XingFrameCount(const uint8_t* frame, size_t len, const Mp3Header& h);

struct Mp3FirstFrame {
    Mp3Header header;
    int64_t offset = 0;  // file offset of the header
};

constexpr int kMp3ReadSize = 4096;
constexpr int kMp3SearchChunks = 8;
// Frames in a row that make a header the start of the audio.
constexpr int kMp3RunFrames = 4;
// The most bytes a Layer III frame takes (320 kbit/s at 32 kHz, padded).
constexpr int kMp3MaxFrameBytes = 1441;

// Reads `in` from its start in chunks of kMp3ReadSize bytes looking for the
// first Layer III frame that begins a run of kMp3RunFrames valid headers of
// one stream (version, layer and sample rate alike), each where the length of
// the frame before it ends, or a shorter run that ends exactly with the input.
// Leading zero bytes and an ID3v2 tag are skipped; the frame must begin
// within kMp3SearchChunks chunks after them. A chunk that begins "PK" (a zip
// archive) ends the search, as does the end of the input. On success
// `pending` holds the bytes from the frame to the end of the last chunk read
// (less than kMp3ReadSize + kMp3RunFrames x kMp3MaxFrameBytes); on failure
// `why`, when given, says what was found instead.
bool FindFirstMp3Frame(ByteInput& in, Mp3FirstFrame* out, std::vector<uint8_t>* pending,
                       std::string* why = nullptr);

}  // namespace vorn::formats
