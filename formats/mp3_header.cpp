// SPDX-License-Identifier: MIT
#include "formats/mp3_header.h"

#include <cstddef>
#include <cstring>

namespace vorn::formats {

namespace {

constexpr int kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
constexpr int kLayer3Kbps[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},  // MPEG-1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},      // MPEG-2 and 2.5
};
constexpr int kLayer12Kbps[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
};

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<Mp3Header> ParseMp3Header(uint32_t word) {
    if ((word & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
    const unsigned versionBits = (word >> 19) & 3;
    const unsigned layerBits = (word >> 17) & 3;
    const unsigned bitrateIndex = (word >> 12) & 15;
    const unsigned rateBits = (word >> 10) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateBits == 3)
        return std::nullopt;

    Mp3Header h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.lsf = h.version != 1;
    h.layer = 4 - static_cast<int>(layerBits);
    h.rateIndex = static_cast<int>(rateBits) + (h.version == 1 ? 0 : h.version == 2 ? 3 : 6);
    h.sampleRate = kRates[h.rateIndex];
    h.padding = (word >> 9) & 1;
    h.channels = ((word >> 6) & 3) == 3 ? 1 : 2;
    if (h.layer == 3) {
        h.bitrateKbps = kLayer3Kbps[h.lsf ? 1 : 0][bitrateIndex];
        h.samplesPerFrame = h.lsf ? 576 : 1152;
        h.frameBytes =
            (h.lsf ? 72 : 144) * h.bitrateKbps * 1000 / h.sampleRate + (h.padding ? 1 : 0);
    } else if (h.layer == 2) {
        h.bitrateKbps = h.lsf ? kLayer3Kbps[1][bitrateIndex] : kLayer12Kbps[1][bitrateIndex];
        h.samplesPerFrame = 1152;
        h.frameBytes = 144 * h.bitrateKbps * 1000 / h.sampleRate + (h.padding ? 1 : 0);
    } else {
        h.bitrateKbps = h.lsf ? kLayer12Kbps[2][bitrateIndex] : kLayer12Kbps[0][bitrateIndex];
        h.samplesPerFrame = 384;
        h.frameBytes = (12 * h.bitrateKbps * 1000 / h.sampleRate + (h.padding ? 1 : 0)) * 4;
    }
    return h;
}

uint32_t XingFrameCount(const uint8_t* frame, size_t len, const Mp3Header& h) {
    if (h.layer != 3) return 0;
    // The tag follows the header and the side information.
    size_t at = 4 + (h.lsf ? (h.channels == 1 ? 9 : 17) : (h.channels == 1 ? 17 : 32));
    if (at + 12 > len) return 0;
    if (memcmp(frame + at, "Xing", 4) != 0 && memcmp(frame + at, "Info", 4) != 0) return 0;
    uint32_t flags = BigEndian32(frame + at + 4);
    return (flags & 1) ? BigEndian32(frame + at + 8) : 0;
}

bool FindFirstMp3Frame(ByteInput& in, Mp3FirstFrame* out, std::vector<uint8_t>* pending,
                       std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    std::vector<uint8_t> buf;  // the input from file offset `base` on
    int64_t base = 0;
    bool ended = false, zip = false;
    // One more chunk; false at the end of the input or at a chunk that begins
    // "PK" (a zip archive).
    auto readChunk = [&] {
        if (ended) return false;
        const size_t old = buf.size();
        buf.resize(old + kMp3ReadSize);
        const int n = in.Read(buf.data() + old, kMp3ReadSize);
        buf.resize(old + static_cast<size_t>(n > 0 ? n : 0));
        zip = n >= 2 && buf[old] == 'P' && buf[old + 1] == 'K';
        ended = n <= 0 || zip;
        return !ended;
    };
    auto have = [&](size_t bytes) {
        while (buf.size() < bytes)
            if (!readChunk()) return false;
        return true;
    };

    if (!readChunk()) return fail(zip ? "a zip archive" : "empty");
    size_t start = 0;
    while (start < buf.size() && buf[start] == 0) ++start;
    if (start == 0 && buf.size() >= 10 && memcmp(buf.data(), "ID3", 3) == 0) {
        // Skip the tag whole: ten header bytes and a size of four 7-bit groups.
        const int64_t tagEnd = 10 + (int64_t{buf[6] & 0x7F} << 21 | int64_t{buf[7] & 0x7F} << 14 |
                                     int64_t{buf[8] & 0x7F} << 7 | int64_t{buf[9] & 0x7F});
        while (tagEnd >= base + static_cast<int64_t>(buf.size())) {
            base += static_cast<int64_t>(buf.size());
            buf.clear();
            if (!readChunk()) return fail(zip ? "a zip archive" : "nothing after the ID3v2 tag");
        }
        start = static_cast<size_t>(tagEnd - base);
    }

    // A header alone is no proof: any file holds bytes that read as one. The
    // frame must begin a run of kMp3RunFrames headers of one stream, each
    // where the length of the one before says, or a run of whole frames that
    // ends with the input.
    constexpr uint32_t kSameStream = 0xFFFE0C00u;  // sync, version, layer, rate
    auto startsRun = [&](size_t at, Mp3Header h) {
        const uint32_t first = BigEndian32(buf.data() + at);
        for (int n = 1; n < kMp3RunFrames; ++n) {
            at += static_cast<size_t>(h.frameBytes);
            if (!have(at + 4)) return !zip && buf.size() == at;
            const uint32_t word = BigEndian32(buf.data() + at);
            if ((word & kSameStream) != (first & kSameStream)) return false;
            std::optional<Mp3Header> next = ParseMp3Header(word);
            if (!next) return false;
            h = *next;
        }
        return true;
    };
    bool anyHeader = false;
    const size_t limit = start + size_t{kMp3SearchChunks} * kMp3ReadSize;
    for (size_t i = start; i < limit && have(i + 4); ++i) {
        if (buf[i] != 0xFF || (buf[i + 1] & 0xE0) != 0xE0) continue;
        std::optional<Mp3Header> h = ParseMp3Header(BigEndian32(buf.data() + i));
        if (!h || h->layer != 3) continue;
        anyHeader = true;
        if (!startsRun(i, *h)) continue;
        out->header = *h;
        out->offset = base + static_cast<int64_t>(i);
        pending->assign(buf.begin() + static_cast<std::ptrdiff_t>(i), buf.end());
        return true;
    }
    if (zip) return fail("a zip archive");
    return fail(anyHeader ? "no run of MPEG audio frames near the start"
                          : "no MPEG audio frame near the start");
}

}  // namespace vorn::formats
