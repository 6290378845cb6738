// SPDX-License-Identifier: MIT
// MP3 fixtures encoded with the LAME encoder API at test time, and ID3v1 and
// ID3v2 tags to put around them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorn::kit {

struct Mp3Spec {
    int rate = 44100;  // 32000-48000: MPEG-1; 16000-24000: MPEG-2; 8000-12000: MPEG-2.5
    int channels = 2;
    double seconds = 1.0;
    double frequency = 440.0;
    double rightFrequency = 0;  // > 0: another sine on the right channel
    // > 0: from this second on, the sine runs at switchFrequency.
    double switchAt = 0;
    double switchFrequency = 0;
    int kbps = 128;          // constant bit rate (unless vbr)
    bool vbr = false;        // variable bit rate (implies the info frame)
    bool infoFrame = false;  // a leading Xing/Info frame with the frame count
    // Free format: bit-rate index 0 in every header, `kbps` any rate the
    // encoder takes.
    bool freeFormat = false;
};

// The MPEG audio frames of a file (no tag); empty when LAME refuses these settings.
std::string MakeMp3(const Mp3Spec& spec);

// An ID3v2.3 tag. Each frame is an id ("TIT2", "COMM", ...) and its text;
// text frames and COMM are stored with `encoding` (0 Latin-1 bytes as given,
// 3 UTF-8), other ids as raw bytes. The tag is padded with zeros to at least
// `minBytes` (header included).
std::string MakeId3v2(const std::vector<std::pair<std::string, std::string>>& frames,
                      int encoding = 0, size_t minBytes = 0);

// A 128-byte ID3v1.1 tag (texts cut to their 30/4-byte fields).
std::string MakeId3v1(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& year, const std::string& comment, int track);

}  // namespace vorn::kit
