// SPDX-License-Identifier: MIT
#include "tests/kit/cue_builder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace vorn::kit {

std::string WriteCueImage(const std::string& folder, const std::string& name,
                          const std::vector<CueTrack>& tracks, bool binOnDisk, int binSectors) {
    const std::string bin = folder + "/" + name + ".bin";
    const std::string cue = folder + "/" + name + ".cue";
    std::string sheet = "FILE \"" + name + ".bin\" BINARY\n";
    std::string data;
    int at = 0;  // sectors from the start of the BIN
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CueTrack& t = tracks[i];
        char line[96];
        snprintf(line, sizeof line, "  TRACK %02zu %s\n    INDEX 01 %02d:%02d:%02d\n", i + 1,
                 t.data ? "MODE1/2352" : "AUDIO", at / 75 / 60, at / 75 % 60, at % 75);
        sheet += line;
        for (int s = 0; s < t.sectors; ++s) {
            for (int f = 0; f < 588; ++f) {
                int16_t left = 0, right = 0;
                if (!t.data) {
                    const double time = (static_cast<double>(s) * 588 + f) / 44100.0;
                    left = static_cast<int16_t>(
                        std::lround(12000.0 * std::sin(2 * M_PI * t.frequency * time)));
                    right = static_cast<int16_t>(s);
                }
                for (int16_t v : {left, right}) {
                    data.push_back(static_cast<char>(v & 0xFF));
                    data.push_back(static_cast<char>((v >> 8) & 0xFF));
                }
            }
        }
        at += t.sectors;
    }
    if (binSectors > 0 && static_cast<size_t>(binSectors) * 2352 < data.size())
        data.resize(static_cast<size_t>(binSectors) * 2352);
    if (binOnDisk) {
        std::ofstream b(bin, std::ios::binary);
        b.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!b) return {};
    }
    std::ofstream c(cue, std::ios::binary);
    c << sheet;
    return c ? cue : std::string();
}

}  // namespace vorn::kit
