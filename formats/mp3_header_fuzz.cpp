// SPDX-License-Identifier: MIT
// Fuzzes the search for the first MP3 frame and the header parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/byte_input.h"
#include "formats/mp3_header.h"

namespace {

// The fuzzer's bytes as a file the search reads.
class MemoryInput final : public vorn::formats::ByteInput {
public:
    // Keeps the fuzzer's buffer by pointer without copying it, so the buffer must outlive this
    // input.
    MemoryInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Gives at most the bytes left, and 0 at the end or for a non-positive count; a null buffer
    // only moves the position.
    int Read(void* buffer, int bytes) override {
        if (bytes <= 0 || m_pos >= m_size) return 0;
        const size_t n = std::min(static_cast<size_t>(bytes), m_size - m_pos);
        if (buffer) memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }
    // Turns 0 into -1, which Render takes as the end of the input, so this input never reports a
    // stream still waiting for data.
    int ReadAvailable(void* buffer, int bytes) override {
        const int n = Read(buffer, bytes);
        return n == 0 ? -1 : n;
    }
    // A position past the end is accepted; reads from there give 0.
    bool SeekAbsolute(int64_t position) override {
        if (position < 0) return false;
        m_pos = static_cast<size_t>(position);
        return true;
    }
    int64_t Size() override { return static_cast<int64_t>(m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn::formats;
    MemoryInput in(data, size);
    Mp3FirstFrame first;
    std::vector<uint8_t> pending;
    if (FindFirstMp3Frame(in, &first, &pending)) {
        // Checks what the search promises: fewer pending bytes than 4096 + 4 × 2881 = 15620, an
        // offset inside the input, and a known frame length.
        if (pending.size() >= size_t{kMp3ReadSize} + kMp3RunFrames * kMp3MaxFrameBytes ||
            first.offset < 0 || static_cast<size_t>(first.offset) >= size ||
            first.header.frameBytes <= 0 ||
            (first.header.freeFormat && first.header.freeFrameBytes <= 0))
            __builtin_trap();
        // Called only to exercise its reads; the count is ignored.
        XingFrameCount(pending.data(), pending.size(), first.header);
        // -1 from either means an unknown rate, which a found frame must not have.
        if (Mp3StreamBytes(first.header, 1 << 20) < 0 || Mp3StreamMs(first.header, 1 << 20) < 0)
            __builtin_trap();
    }
    if (size >= 4) {
        uint32_t word =
            uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
        // Without free format, every accepted header has a frame length and a sample rate.
        if (auto h = ParseMp3Header(word); h && (h->frameBytes <= 0 || h->sampleRate <= 0))
            __builtin_trap();
        // With free format allowed, a length of 0 marks free format and nothing else.
        if (auto h = ParseMp3Header(word, true);
            h && (h->frameBytes < 0 || (h->frameBytes == 0) != h->freeFormat))
            __builtin_trap();
    }
    return 0;
}
