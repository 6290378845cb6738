// SPDX-License-Identifier: MIT
// Fuzzes the search for the first MP3 frame and the header parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_input.h"
#include "formats/mp3_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn::formats;
    auto in = MemoryByteInput(std::string(reinterpret_cast<const char*>(data), size));
    Mp3FirstFrame first;
    std::vector<uint8_t> pending;
    if (FindFirstMp3Frame(*in, &first, &pending)) {
        if (pending.size() >= size_t{kMp3ReadSize} + kMp3RunFrames * kMp3MaxFrameBytes ||
            first.offset < 0 || static_cast<size_t>(first.offset) >= size ||
            first.header.frameBytes <= 0 ||
            (first.header.freeFormat && first.header.freeFrameBytes <= 0))
            __builtin_trap();
        XingFrameCount(pending.data(), pending.size(), first.header);
        if (Mp3StreamBytes(first.header, 1 << 20) < 0 || Mp3StreamMs(first.header, 1 << 20) < 0)
            __builtin_trap();
    }
    if (size >= 4) {
        uint32_t word =
            uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
        if (auto h = ParseMp3Header(word); h && (h->frameBytes <= 0 || h->sampleRate <= 0))
            __builtin_trap();
        if (auto h = ParseMp3Header(word, true);
            h && (h->frameBytes < 0 || (h->frameBytes == 0) != h->freeFormat))
            __builtin_trap();
    }
    return 0;
}
