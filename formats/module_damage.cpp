// SPDX-License-Identifier: MIT
#include "formats/module_damage.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vorn {

namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// XM: the header, then each pattern (its header length and packed size),
// then each instrument with its sample headers and sample data.
bool XmTruncated(const uint8_t* d, size_t size) {
    if (size < 80) return true;
    const uint32_t patterns = Le16(d + 70), instruments = Le16(d + 72);
    uint64_t at = 60 + uint64_t{Le32(d + 60)};
    for (uint32_t i = 0; i < patterns; ++i) {
        if (at + 9 > size) return true;
        at += uint64_t{Le32(d + at)} + Le16(d + at + 7);
    }
    for (uint32_t i = 0; i < instruments; ++i) {
        if (at + 29 > size) return true;
        const uint64_t headerSize = Le32(d + at);
        const uint32_t samples = Le16(d + at + 27);
        if (samples == 0) {
            at += headerSize;
            continue;
        }
        if (at + 33 > size) return true;
        // A stated size of 0 would not move on: the usual 40 bytes stand in.
        const uint64_t sampleHeader = Le32(d + at + 29) ? Le32(d + at + 29) : 40;
        uint64_t headers = at + headerSize, data = 0;
        for (uint32_t s = 0; s < samples; ++s, headers += sampleHeader) {
            if (headers + 4 > size) return true;
            data += Le32(d + headers);
        }
        at = headers + data;
    }
    return at > size;
}

int ModChannels(const uint8_t* tag) {
    const auto is = [&](const char* t) { return memcmp(tag, t, 4) == 0; };
    if (is("M.K.") || is("M!K!") || is("M&K!") || is("FLT4") || is("4CHN")) return 4;
    if (is("OCTA") || is("CD81") || is("FLT8")) return 8;
    if (isdigit(tag[0]) && !memcmp(tag + 1, "CHN", 3)) return tag[0] - '0';
    if (isdigit(tag[0]) && isdigit(tag[1]) && !memcmp(tag + 2, "CH", 2))
        return (tag[0] - '0') * 10 + (tag[1] - '0');
    return 0;
}

// MOD with a known tag: 1084 header bytes, the patterns the order list
// reaches, then the 31 samples' data.
bool ModTruncated(const uint8_t* d, size_t size) {
    const int channels = ModChannels(d + 1080);
    if (channels <= 0) return false;
    const int patterns = *std::max_element(d + 952, d + 1080) + 1;
    uint64_t need = 1084 + uint64_t(patterns) * 64 * 4 * uint64_t(channels);
    for (int s = 0; s < 31; ++s) {
        const uint8_t* h = d + 20 + 30 * s;
        need += 2 * uint64_t(h[22] << 8 | h[23]);
    }
    return need > size;
}

}  // namespace

bool ModuleImageTruncated(const uint8_t* data, size_t size) {
    if (!data) return false;
    if (size >= 17 && memcmp(data, "Extended Module:", 16) == 0) return XmTruncated(data, size);
    if (size >= 1084) return ModTruncated(data, size);
    return false;
}

bool ModuleLogSaysDamaged(const std::string& log) {
    for (const char* word : {"truncated", "damaged", "corrupt"}) {
        const size_t n = strlen(word);
        for (size_t i = 0; i + n <= log.size(); ++i)
            if (strncasecmp(log.c_str() + i, word, n) == 0) return true;
    }
    return false;
}

}  // namespace vorn
