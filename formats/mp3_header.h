// SPDX-License-Identifier: MIT
// MPEG audio frame headers and the search for the first Layer III frame of a
// file, past leading zero bytes, ID3v2 tags and stray bytes.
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
    // Bit-rate index 0: the stream's rate is not in its headers. The frame
    // length comes from the distance to the next header (FindFirstMp3Frame);
    // until then bitrateKbps and frameBytes are 0.
    bool freeFormat = false;
    int freeFrameBytes = 0;  // a free-format frame without padding, once known
};

// The header in the four bytes of `word` (big-endian order), or nothing when
// they are not a valid MPEG audio header. Reserved bit rates, versions, layers
// and sample rates are refused; so is bit-rate index 0 (free format) unless
// `allowFreeFormat`.
std::optional<Mp3Header> ParseMp3Header(uint32_t word, bool allowFreeFormat = false);

// The bytes `frames` frames of a constant-bit-rate stream take (padding spread
// as encoders spread it; rounded down): where frame `frames` begins, counted
// from the first. Free format counts whole unpadded frames.
int64_t Mp3StreamBytes(const Mp3Header& h, int64_t frames);
// The milliseconds `bytes` bytes of the stream last at the header's bit rate;
// -1 when the rate is unknown.
int64_t Mp3StreamMs(const Mp3Header& h, int64_t bytes);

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
// The most bytes a Layer III frame takes: a free-format frame at 640 kbit/s
// and 32 kHz, padded (with a bit rate from the table: 1441).
constexpr int kMp3MaxFrameBytes = 2881;
// Zero bytes in a row that may lead the audio (before or between ID3v2 tags).
constexpr int64_t kMp3MaxLeadZeros = 16 << 20;

// Reads `in` from its start in chunks of kMp3ReadSize bytes looking for the
// first Layer III frame that begins a run of kMp3RunFrames valid headers of
// one stream (version, layer and sample rate alike), each where the length of
// the frame before it ends, or a shorter run of whole frames that ends
// exactly with the input or at a trailing tag (an ID3v1 tag that ends the
// input, or an APEv2 tag). A free-format frame is as long as the distance
// to the next header of its stream. The lead (zero bytes and ID3v2 tags, in
// any order and number) is skipped; the frame must begin within
// kMp3SearchChunks chunks after it. The first chunk and the chunks after the
// lead end the search when they begin "PK" (a zip archive); chunks read while
// skipping a tag do not (a cover picture may hold those bytes). The end of
// the input ends it too. On success `pending` holds the bytes from the frame
// to the end of the last chunk read (less than kMp3ReadSize + kMp3RunFrames x
// kMp3MaxFrameBytes); on failure `why`, when given, says what was found
// instead.
bool FindFirstMp3Frame(ByteInput& in, Mp3FirstFrame* out, std::vector<uint8_t>* pending,
                       std::string* why = nullptr);

}  // namespace vorn::formats
