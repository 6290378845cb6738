// SPDX-License-Identifier: MIT
// Disc images for the CD tests: a BIN file of raw 2352-byte sectors with its
// CUE or TOC sheet, and NRG images (data and footer in one file). Audio tracks hold a sine on the
// left channel and, on the right, the number of the sector within the track (so a seek can be
// checked to the sector); data tracks hold their `fill` byte (zeros unless set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::kit {

struct CueTrack {
    int sectors = 75;          // 75 sectors are one second
    double frequency = 440.0;  // of the left channel's sine
    bool data = false;         // a MODE1/2352 track
    uint8_t fill = 0;          // every byte of a data track
};

// Writes `folder`/`name`.bin and `folder`/`name`.cue; answers the CUE path,
// empty on failure. `binOnDisk` false leaves the BIN out (a sheet pointing at
// a missing file); `binSectors` > 0 cuts the BIN short to that many sectors.
std::string WriteCueImage(const std::string& folder, const std::string& name,
                          const std::vector<CueTrack>& tracks, bool binOnDisk = true,
                          int binSectors = 0);

// The raw sectors of `tracks`, one after the other.
std::string CdAudioSectors(const std::vector<CueTrack>& tracks);

// Writes `folder`/`name`.bin and `folder`/`name`.toc (a cdrdao sheet naming
// the BIN by its plain name); answers the TOC path, empty on failure.
std::string WriteTocImage(const std::string& folder, const std::string& name,
                          const std::vector<CueTrack>& tracks);

// A disc-at-once NRG image of audio tracks: 150 sectors of pregap, the
// tracks, then the footer chunks (CUEX, DAOX, one CDTX per entry of
// `cdTextChunks`, END!) and the NER5 mark.
std::string BuildNrgImage(const std::vector<CueTrack>& tracks,
                          const std::vector<std::string>& cdTextChunks = {});

// CD-TEXT block 0 as the public description of CD-TEXT lays it out: the
// texts of `titles` (the album's, then those of tracks firstTrack,
// firstTrack + 1, ...) each ended by a NUL, in 12-byte title packs (type
// 0x80), then the three size-information packs (0x8F); each pack numbered
// and sealed with its CRC.
std::string BuildCdText(const std::vector<std::string>& titles, int firstTrack = 1);
// One 18-byte pack of `type` with `track`, `sequence` and the block byte,
// its payload zero, sealed.
std::string CdTextPack(int type, int track, int sequence, int blockByte = 0);
// Seals pack `index` of `packs` again after an edit (its CRC in bytes 16-17).
void SealCdTextPack(std::string* packs, size_t index);

}  // namespace vorn::kit
