// SPDX-License-Identifier: MIT
// Disc images for the CD tests: a BIN file of raw 2352-byte sectors with its
// CUE or TOC sheet, and NRG images (data and footer in one file). Audio tracks hold a sine on the
// left channel and, on the right, the number of the sector within the track (so a seek can be
// checked to the sector); data tracks hold zeros.
#pragma once

#include <string>
#include <vector>

namespace vorn::kit {

struct CueTrack {
    int sectors = 75;          // 75 sectors are one second
    double frequency = 440.0;  // of the left channel's sine
    bool data = false;         // a MODE1/2352 track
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
// tracks, then the footer chunks (CUEX, DAOX, END!) and the NER5 mark.
std::string BuildNrgImage(const std::vector<CueTrack>& tracks);

}  // namespace vorn::kit
