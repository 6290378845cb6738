// SPDX-License-Identifier: MIT
#include "tests/kit/cue_builder.h"

#include <algorithm>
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
                const int16_t fill = static_cast<int16_t>(t.fill * 0x101);
                int16_t left = fill, right = fill;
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

std::string BuildNrgImage(const std::vector<CueTrack>& tracks,
                          const std::vector<std::string>& cdTextChunks) {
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
    for (const std::string& body : cdTextChunks) {
        image += "CDTX";
        PutBe(&image, body.size(), 4);
        image += body;
    }
    image += "END!";
    PutBe(&image, 0, 4);
    image += "NER5";
    PutBe(&image, footer, 8);
    return image;
}

void SealCdTextPack(std::string* packs, size_t index) {
    // CRC-16 of the first 16 bytes with the divisor 0x11021, inverted, big-endian.
    const size_t at = index * 18;
    uint16_t crc = 0;
    for (size_t i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>((*packs)[at + i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = static_cast<uint16_t>(~crc);
    (*packs)[at + 16] = static_cast<char>(crc >> 8);
    (*packs)[at + 17] = static_cast<char>(crc & 0xFF);
}

std::string CdTextPack(int type, int track, int sequence, int blockByte) {
    std::string pack(18, '\0');
    pack[0] = static_cast<char>(type);
    pack[1] = static_cast<char>(track);
    pack[2] = static_cast<char>(sequence);
    pack[3] = static_cast<char>(blockByte);
    SealCdTextPack(&pack, 0);
    return pack;
}

std::string BuildCdText(const std::vector<std::string>& titles, int firstTrack) {
    // Each byte of the title stream knows its text's track and its place in it.
    std::string stream;
    std::vector<int> trackOf, placeOf;
    for (size_t t = 0; t < titles.size(); ++t) {
        const int track = t == 0 ? 0 : firstTrack + static_cast<int>(t) - 1;
        for (size_t i = 0; i <= titles[t].size(); ++i) {
            stream.push_back(i < titles[t].size() ? titles[t][i] : '\0');
            trackOf.push_back(track);
            placeOf.push_back(static_cast<int>(i));
        }
    }
    std::string packs;
    int sequence = 0;
    int titlePacks = 0;
    for (size_t from = 0; from < stream.size(); from += 12, ++titlePacks) {
        std::string pack = CdTextPack(0x80, trackOf[from], sequence++, std::min(placeOf[from], 15));
        for (size_t i = 0; i < 12 && from + i < stream.size(); ++i) pack[4 + i] = stream[from + i];
        SealCdTextPack(&pack, 0);
        packs += pack;
    }
    // Character code ISO-8859-1, the tracks, pack counts by type, the last
    // sequence number of block 0, its language (English).
    uint8_t info[36] = {};
    info[1] = static_cast<uint8_t>(firstTrack);
    info[2] = static_cast<uint8_t>(firstTrack + static_cast<int>(titles.size()) - 2);
    info[4] = static_cast<uint8_t>(titlePacks);
    info[19] = 3;
    info[20] = static_cast<uint8_t>(sequence + 2);
    info[28] = 0x09;
    for (int part = 0; part < 3; ++part) {
        std::string pack = CdTextPack(0x8F, part, sequence++);
        for (int i = 0; i < 12; ++i) pack[4 + size_t(i)] = static_cast<char>(info[part * 12 + i]);
        SealCdTextPack(&pack, 0);
        packs += pack;
    }
    return packs;
}

}  // namespace vorn::kit
