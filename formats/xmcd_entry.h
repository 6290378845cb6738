// SPDX-License-Identifier: MIT
// A disc entry in the xmcd text format, as a CDDB server answers "cddb read":
// "#" comment lines carrying the table of contents (track frame offsets, disc
// length, revision), then KEYWORD=value lines (DISCID, DTITLE, DYEAR, DGENRE,
// TTITLEn, EXTD, EXTTn, PLAYORDER). Parse() checks the entry strictly and
// fails at the first rule it breaks; the getters answer what was read even
// then, but callers use an entry only after a successful parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class XmcdEntry {
public:
    static constexpr int kMaxTracks = 100;
    static constexpr int kMaxDiscIds = 10;
    static constexpr size_t kMaxLine = 80;

    explicit XmcdEntry(std::string_view text = {}) : m_text(text) {}

    // True when the whole entry follows the rules.
    bool Parse();

    // Texts as stored (the bytes of the entry; callers convert legacy text).
    const std::string& Artist() const { return m_artist; }
    const std::string& DiscTitle() const { return m_discTitle; }
    // Empty for an index without a track.
    std::string TrackTitle(int index) const;
    // The number of frame offsets the header listed.
    int TrackCount() const { return m_trackCount; }
    // DYEAR as a number; 0 when absent or not a number.
    int Year() const;
    const std::string& Genre() const { return m_genre; }
    const std::vector<uint32_t>& DiscIds() const { return m_discIds; }
    int DiscLengthSeconds() const { return static_cast<int>(m_discLength); }

private:
    enum class Header { kBeforeOffsets, kOffsets, kWantLength, kWantRevision, kDone };
    enum class Data {
        kNone,
        kDiscId,
        kTitle,
        kYear,
        kGenre,
        kTrackTitle,
        kExtd,
        kExtt,
        kPlayOrder
    };
    struct Track {
        int frameOffset = 0;
        std::string title, extended;
    };

    bool HeaderLine(std::string_view line);
    bool DataLine(std::string_view line);
    bool TrackNumber(std::string_view line, size_t keywordLength, int* n,
                     std::string_view* value) const;

    std::string m_text;
    Header m_header = Header::kBeforeOffsets;
    Data m_data = Data::kNone;
    bool m_inHeader = true;
    int m_lastIndex = -1;
    std::vector<uint32_t> m_discIds;
    std::string m_dtitle, m_dyear, m_genre, m_extd, m_artist, m_discTitle;
    long m_revision = 0, m_discLength = 0;
    int m_trackCount = 0;
    std::vector<Track> m_tracks;
};

}  // namespace vorn
