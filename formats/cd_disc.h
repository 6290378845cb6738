// SPDX-License-Identifier: MIT
// Audio CDs through libcdio: a drive ("/dev/sr0") or a disc image (".cue",
// ".nrg", ".toc") as the source, its table of contents and raw CD-DA reads.
//
// Linux shows no track files, so a track is named by the path of its source,
// "/", and "TrackNN.cda" ("/dev/sr0/Track05.cda", "/music/disc.cue/Track05.cda"),
// the word and the extension in any case.
//
// Threads: a CdDisc is used by one thread at a time (its owner serialises).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _CdIo;

namespace vorn {

constexpr int kCdSectorBytes = 2352;
constexpr int kCdFramesPerSecond = 75;  // sectors per second
constexpr int kCdLeadIn = 150;          // two seconds before LSN 0

// Splits "SOURCE/TrackNN.cda"; false for any other shape or track 0.
bool ParseCdTrackPath(const std::string& path, std::string* source, int* track);
std::string CdTrackPath(const std::string& source, int track);
// The CD drives libcdio finds on this machine.
std::vector<std::string> ListCdDrives();

// The published CDDB disc id from the tracks' start addresses (LBA, lead-in
// included) and the lead-out's.
uint32_t CddbDiscId(const std::vector<int32_t>& trackStartsLba, int32_t leadOutLba);

class CdDisc {
public:
    CdDisc() = default;
    ~CdDisc();
    CdDisc(const CdDisc&) = delete;
    CdDisc& operator=(const CdDisc&) = delete;

    // Opens the source and reads its table of contents; false with a reason.
    bool Open(const std::string& source, std::string* why);
    void Close();
    bool IsOpen() const { return m_cdio != nullptr; }

    int FirstTrack() const { return m_first; }
    int LastTrack() const { return m_last; }
    // Start of track n (FirstTrack..LastTrack) as LBA (lead-in included);
    // n = LastTrack + 1 answers the lead-out. -1 outside.
    int32_t StartLba(int track) const;
    bool IsAudioTrack(int track) const;
    // Length of track n in ms: its sectors x 588000 / 44100 (1/75 s each).
    int64_t TrackLengthMs(int track) const;
    uint32_t DiscId() const;
    // Vendor, model and revision of a drive; the driver name for an image.
    const std::string& Identification() const { return m_id; }

    // Reads `count` raw audio sectors from `lba` into `out` (count x 2352
    // bytes). Sectors outside audio tracks come back as silence. False on any
    // read error.
    bool ReadAudio(int32_t lba, int count, uint8_t* out);

private:
    // The audio track that holds sector `lba`; 0 for any other sector.
    int AudioTrackAt(int32_t lba) const;

    _CdIo* m_cdio = nullptr;
    int m_first = 0, m_last = -1;
    std::vector<int32_t> m_starts;  // FirstTrack..LastTrack, then the lead-out
    std::vector<bool> m_audio;
    std::string m_id;
};

}  // namespace vorn
