// SPDX-License-Identifier: MIT
#include "tests/kit/cue_builder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace vorn::kit {

std::string CdAudioSectors(const std::vector<CueTrack>& tracks) {
    std::string data;
    for (const CueTrack& t : tracks) {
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
    }
    return data;
}

namespace {

std::string Msf(int sectors) {
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", sectors / 75 / 60, sectors / 75 % 60,
             sectors % 75);
    return text;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

void PutBe(std::string* out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string WriteCueImage(const std::string& folder, const std::string& name,
                          const std::vector<CueTrack>& tracks, bool binOnDisk, int binSectors) {
    const std::string bin = folder + "/" + name + ".bin";
    const std::string cue = folder + "/" + name + ".cue";
    std::string sheet = "FILE \"" + name + ".bin\" BINARY\n";
    int at = 0;  // sectors from the start of the BIN
    for (size_t i = 0; i < tracks.size(); ++i) {
        char line[96];
        snprintf(line, sizeof line, "  TRACK %02zu %s\n    INDEX 01 %s\n", i + 1,
                 tracks[i].data ? "MODE1/2352" : "AUDIO", Msf(at).c_str());
        sheet += line;
        at += tracks[i].sectors;
    }
    std::string data = CdAudioSectors(tracks);
    if (binSectors > 0 && static_cast<size_t>(binSectors) * 2352 < data.size())
        data.resize(static_cast<size_t>(binSectors) * 2352);
    if (binOnDisk && !WriteFile(bin, data)) return {};
    return WriteFile(cue, sheet) ? cue : std::string();
}

std::string WriteTocImage(const std::string& folder, const std::string& name,
                          const std::vector<CueTrack>& tracks) {
    std::string sheet = "CD_DA\n";
    int at = 0;
    for (const CueTrack& t : tracks) {
        sheet += std::string("// a track\nTRACK ") + (t.data ? "MODE1_RAW" : "AUDIO") +
                 "\nNO COPY\nFILE \"" + name + ".bin\" " + Msf(at) + " " + Msf(t.sectors) + "\n";
        at += t.sectors;
    }
    const std::string toc = folder + "/" + name + ".toc";
    if (!WriteFile(folder + "/" + name + ".bin", CdAudioSectors(tracks))) return {};
    return WriteFile(toc, sheet) ? toc : std::string();
}

std::string BuildNrgImage(const std::vector<CueTrack>& tracks) {
    std::string image(150 * 2352, '\0');
    image += CdAudioSectors(tracks);
    const uint64_t footer = image.size();
    const int count = static_cast<int>(tracks.size());
    // CUEX: the lead-in, then per track its index 1 and the next track's
    // index 0 (the lead-out, 0xAA, after the last), as LBA - 150.
    std::string cuex;
    auto cue = [&](int track, int index, int64_t lsn) {
        cuex.push_back(0x01);
        cuex.push_back(static_cast<char>(track));
        cuex.push_back(static_cast<char>(index));
        cuex.push_back(0);
        PutBe(&cuex, static_cast<uint32_t>(static_cast<int32_t>(lsn)), 4);
    };
    cue(0, 0, -150);
    cue(1, 0, -150);
    int64_t at = 0;
    for (int i = 0; i < count; ++i) {
        cue(i + 1, 1, at);
        at += tracks[static_cast<size_t>(i)].sectors;
        cue(i + 1 == count ? 0xAA : i + 2, 0, at);
    }
    // DAOX: a 22-byte head, then per track the ISRC, sector size, mode 7
    // (audio) and the byte offsets of index 0, index 1 and the end.
    std::string daox(4, '\0');
    daox += std::string(13 + 3, '\0');
    daox.push_back(1);
    daox.push_back(static_cast<char>(count));
    at = 0;
    for (const CueTrack& t : tracks) {
        daox += std::string(12, '\0');
        PutBe(&daox, 2352, 2);
        daox += std::string("\x07\0\0\0", 4);
        const uint64_t from = static_cast<uint64_t>(at + 150) * 2352;
        PutBe(&daox, at == 0 ? 0 : from, 8);
        PutBe(&daox, from, 8);
        at += t.sectors;
        PutBe(&daox, static_cast<uint64_t>(at + 150) * 2352, 8);
    }
    for (const auto& [id, body] : {std::pair{"CUEX", cuex}, std::pair{"DAOX", daox}}) {
        image += id;
        PutBe(&image, body.size(), 4);
        image += body;
    }
    image += "END!";
    PutBe(&image, 0, 4);
    image += "NER5";
    PutBe(&image, footer, 8);
    return image;
}

}  // namespace vorn::kit
