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

std::optional<Mp3Header> ParseMp3Header(uint32_t word, bool allowFreeFormat) {
    if ((word & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
    const unsigned versionBits = (word >> 19) & 3;
    const unsigned layerBits = (word >> 17) & 3;
    const unsigned bitrateIndex = (word >> 12) & 15;
    const unsigned rateBits = (word >> 10) & 3;
    if (versionBits == 1 || layerBits == 0 || (bitrateIndex == 0 && !allowFreeFormat) ||
        bitrateIndex == 15 || rateBits == 3)
        return std::nullopt;

    Mp3Header h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.lsf = h.version != 1;
    h.layer = 4 - static_cast<int>(layerBits);
    h.rateIndex = static_cast<int>(rateBits) + (h.version == 1 ? 0 : h.version == 2 ? 3 : 6);
    h.sampleRate = kRates[h.rateIndex];
    h.padding = (word >> 9) & 1;
    h.channels = ((word >> 6) & 3) == 3 ? 1 : 2;
    h.freeFormat = bitrateIndex == 0;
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
    if (h.freeFormat) h.frameBytes = 0;  // known only from the next header
    return h;
}

int64_t Mp3StreamBytes(const Mp3Header& h, int64_t frames) {
    if (h.freeFormat) return frames * h.freeFrameBytes;
    // The exact average, not a whole-byte frame length: at 128 kbit/s and
    // 44.1 kHz a frame is 417.96 bytes, and a whole-byte length puts ten
    // minutes 1.4 s early.
    return frames * h.samplesPerFrame * 125 * h.bitrateKbps / h.sampleRate;
}

int64_t Mp3StreamMs(const Mp3Header& h, int64_t bytes) {
    if (h.freeFormat)
        return h.freeFrameBytes > 0
                   ? bytes * h.samplesPerFrame * 1000 / (int64_t{h.freeFrameBytes} * h.sampleRate)
                   : -1;
    // kbit/s is bits per millisecond.
    return h.bitrateKbps > 0 ? bytes * 8 / h.bitrateKbps : -1;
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
    // A chunk that begins before this offset begins inside an ID3v2 tag.
    int64_t tagEnd = 0;
    bool ended = false, zip = false;
    // One more chunk; false at the end of the input or at a chunk outside a
    // tag that begins "PK" (a zip archive).
    auto readChunk = [&] {
        if (ended) return false;
        const size_t old = buf.size();
        const int64_t at = base + static_cast<int64_t>(old);
        buf.resize(old + kMp3ReadSize);
        const int n = in.Read(buf.data() + old, kMp3ReadSize);
        buf.resize(old + static_cast<size_t>(n > 0 ? n : 0));
        zip = n >= 2 && at >= tagEnd && buf[old] == 'P' && buf[old + 1] == 'K';
        ended = n <= 0 || zip;
        return !ended;
    };
    auto have = [&](size_t bytes) {
        while (buf.size() < bytes)
            if (!readChunk()) return false;
        return true;
    };
    // Forgets the bytes before `pos`.
    auto drop = [&](size_t pos) {
        base += static_cast<int64_t>(pos);
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
    };

    if (!readChunk()) return fail(zip ? "a zip archive" : "empty");
    // The lead: zero bytes and ID3v2 tags, in any order.
    size_t pos = 0;
    for (;;) {
        int64_t zeros = 0;
        for (;;) {
            if (pos == buf.size()) {
                drop(pos);
                pos = 0;
                if (!readChunk()) return fail(zip ? "a zip archive" : "nothing but zero bytes");
            }
            if (buf[pos] != 0) break;
            ++pos;
            if (++zeros > kMp3MaxLeadZeros) return fail("too many zero bytes before the audio");
        }
        if (!have(pos + 10) || memcmp(buf.data() + pos, "ID3", 3) != 0) break;
        // Skip the tag whole: ten header bytes and a size of four 7-bit groups.
        const uint8_t* t = buf.data() + pos;
        tagEnd = base + static_cast<int64_t>(pos) + 10 +
                 (int64_t{t[6] & 0x7F} << 21 | int64_t{t[7] & 0x7F} << 14 |
                  int64_t{t[8] & 0x7F} << 7 | int64_t{t[9] & 0x7F});
        while (tagEnd >= base + static_cast<int64_t>(buf.size())) {
            drop(buf.size());
            if (!readChunk()) return fail(zip ? "a zip archive" : "nothing after the ID3v2 tag");
        }
        pos = static_cast<size_t>(tagEnd - base);
    }
    const size_t start = pos;

    // A header alone is no proof: any file holds bytes that read as one. The
    // frame must begin a run of kMp3RunFrames headers of one stream, each
    // where the length of the one before says, or a run of whole frames that
    // ends with the input or at a tag appended to it.
    constexpr uint32_t kSameStream = 0xFFFE0C00u;  // sync, version, layer, rate
    constexpr uint32_t kBitrateIndex = 0x0000F000u;
    auto tagAt = [&](size_t at) {
        if (have(at + 8) && memcmp(buf.data() + at, "APETAGEX", 8) == 0) return true;
        // An ID3v1 tag is the input's last 128 bytes.
        return have(at + 128) && memcmp(buf.data() + at, "TAG", 3) == 0 && !have(at + 129) && !zip;
    };
    auto startsRun = [&](size_t at, Mp3Header h) {
        const uint32_t first = BigEndian32(buf.data() + at);
        for (int n = 1; n < kMp3RunFrames; ++n) {
            at += static_cast<size_t>(h.frameBytes);
            if (!have(at + 4)) return !zip && buf.size() == at;
            const uint32_t word = BigEndian32(buf.data() + at);
            std::optional<Mp3Header> next = ParseMp3Header(word, h.freeFormat);
            if ((word & kSameStream) != (first & kSameStream) || !next ||
                next->freeFormat != h.freeFormat)
                return tagAt(at);
            if (h.freeFormat) {
                next->freeFrameBytes = h.freeFrameBytes;
                next->frameBytes = h.freeFrameBytes + (next->padding ? 1 : 0);
            }
            h = *next;
        }
        return true;
    };
    // A free-format frame ends where the next header of its stream (bit-rate
    // index 0 too) begins; each such header in reach is tried in turn.
    auto startsFreeRun = [&](size_t at, Mp3Header* h) {
        const uint32_t first = BigEndian32(buf.data() + at);
        const uint32_t mask = kSameStream | kBitrateIndex;
        const int sideInfo = h->lsf ? (h->channels == 1 ? 9 : 17) : (h->channels == 1 ? 17 : 32);
        for (int len = 4 + sideInfo; len <= kMp3MaxFrameBytes; ++len) {
            const size_t next = at + static_cast<size_t>(len);
            if (!have(next + 4)) return false;
            if ((BigEndian32(buf.data() + next) & mask) != (first & mask)) continue;
            h->frameBytes = len;
            h->freeFrameBytes = len - (h->padding ? 1 : 0);
            if (startsRun(at, *h)) {
                // For the panel: the rate these frames give, to the nearest kbit/s.
                const int64_t bits = int64_t{h->freeFrameBytes} * 8 * h->sampleRate;
                const int64_t perMs = int64_t{h->samplesPerFrame} * 1000;
                h->bitrateKbps = static_cast<int>((bits + perMs / 2) / perMs);
                return true;
            }
        }
        return false;
    };
    bool anyHeader = false;
    const size_t limit = start + size_t{kMp3SearchChunks} * kMp3ReadSize;
    for (size_t i = start; i < limit && have(i + 4); ++i) {
        if (buf[i] != 0xFF || (buf[i + 1] & 0xE0) != 0xE0) continue;
        std::optional<Mp3Header> h = ParseMp3Header(BigEndian32(buf.data() + i), true);
        if (!h || h->layer != 3) continue;
        anyHeader = true;
        if (h->freeFormat ? !startsFreeRun(i, &*h) : !startsRun(i, *h)) continue;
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
