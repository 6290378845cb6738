// SPDX-License-Identifier: MIT
// OPLL tone sets in the ILL format: the YM2413's instrument patches with a
// sine resolution and two key-off release rates.
//
// 304-byte form: "ILL", a version byte 0x30-0x3F, the resolution (bits), the
// percussive and sustain key-off release rates, one byte not read, the 8-byte
// extension of patch 0 (bytes 0 and 1 its TL offsets), then patches 1-18 of
// 16 bytes (bytes 0-7 in YM2413 instrument order, byte 8 the signed modulator
// and byte 9 the signed carrier TL offset). Raw 120-byte form: patches 1-15 of
// 8 bytes, no header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::chips {

struct IllToneSet {
    static constexpr size_t kFullSize = 304;
    static constexpr size_t kRawSize = 120;
    static constexpr int kPatches = 19;  // 0 user, 1-15 melodic, 16-18 rhythm

    std::array<std::array<uint8_t, 16>, kPatches> patch{};
    int resolution = 11;             // sine resolution in bits, 1..11
    int percussiveReleaseRate = 28;  // decay-rate table index, at most 60
    int sustainReleaseRate = 20;

    // The wave index mask of the resolution: 2048 - 2^(11 - n).
    int waveMask() const { return 2048 - (1 << (11 - resolution)); }
};

// The built-in set ("ILL2", resolution 7, release rates 28 and 20).
const IllToneSet& BuiltinIllToneSet();

// Loads a 304- or 120-byte image over `set`. The raw form leaves patches
// 16-18 as they were. False (set unchanged) for any other size, a missing
// "ILL" magic or a version byte outside 0x30-0x3F.
bool LoadIllToneSet(const uint8_t* data, size_t size, IllToneSet& set);

}  // namespace vorn::chips
