// SPDX-License-Identifier: MIT
#include "tests/kit/wav.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/wav_header.h"

namespace vorn::kit {

std::string MakeWav(const Pcm16& pcm) {
    uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    const auto header = MakeWavHeader(pcm.rate, pcm.channels, 16, dataBytes);
    std::string s(header.begin(), header.end());
    for (int16_t v : pcm.samples) AppendLe16(s, static_cast<uint16_t>(v));
    return s;
}

bool WriteWav(const std::string& path, const Pcm16& pcm) {
    return WriteFileAtomic(path, MakeWav(pcm));
}

std::optional<Pcm16> ParseWav(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    Pcm16 pcm;
    bool haveFmt = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id = b.substr(at, 4);
        uint32_t len = ReadLe32(b.data() + at + 4);
        size_t body = at + 8;
        if (len > b.size() - body) len = static_cast<uint32_t>(b.size() - body);
        if (id == "fmt " && len >= 16) {
            if (ReadLe16(b.data() + body) != 1 || ReadLe16(b.data() + body + 14) != 16)
                return std::nullopt;
            pcm.channels = ReadLe16(b.data() + body + 2);
            pcm.rate = static_cast<int>(ReadLe32(b.data() + body + 4));
            haveFmt = true;
        } else if (id == "data" && haveFmt) {
            pcm.samples.resize(len / 2);
            for (size_t i = 0; i < pcm.samples.size(); ++i)
                pcm.samples[i] = static_cast<int16_t>(ReadLe16(b.data() + body + 2 * i));
            return pcm;
        }
        at = body + len + (len & 1);
    }
    return std::nullopt;
}

std::optional<Pcm16> ReadWav(const std::string& path) {
    auto data = ReadWholeFile(path);
    if (!data) return std::nullopt;
    return ParseWav(*data);
}

}  // namespace vorn::kit
