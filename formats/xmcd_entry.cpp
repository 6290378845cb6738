// SPDX-License-Identifier: MIT
#include "formats/xmcd_entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// strtol over a string_view that is not NUL-terminated; false without digits.
bool ReadNumber(std::string_view s, int base, long* out, size_t* used = nullptr) {
    char buf[96];
    size_t n = s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1;
    memcpy(buf, s.data(), n);
    buf[n] = '\0';
    char* end = nullptr;
    errno = 0;
    long v = strtol(buf, &end, base);
    if (end == buf || errno == ERANGE) return false;
    *out = v;
    if (used) *used = static_cast<size_t>(end - buf);
    return true;
}

}  // namespace

bool XmcdEntry::Parse() {
    if (m_text.empty()) return false;
    m_header = Header::kBeforeOffsets;
    m_data = Data::kNone;
    m_inHeader = true;
    m_lastIndex = -1;

    std::string_view rest = m_text;
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        // A line longer than a record allows ends the text there.
        if (line.size() > kMaxLine) break;
        if (end == std::string_view::npos) {
            rest = {};
        } else {
            // CR LF and LF CR are one line end.
            size_t skip = 1;
            if (end + 1 < rest.size() && (rest[end + 1] == '\r' || rest[end + 1] == '\n') &&
                rest[end + 1] != rest[end])
                skip = 2;
            rest.remove_prefix(end + skip);
        }
        if (line.empty()) return false;
        bool ok = line[0] == '#' ? HeaderLine(line) : DataLine(line);
        if (!ok) return false;
    }

    // Strict checks: every listed track is titled and lies inside the disc.
    for (int i = 0; i < m_trackCount; ++i)
        if (m_tracks[static_cast<size_t>(i)].title.empty()) return false;
    if (m_trackCount > 0 && m_tracks[static_cast<size_t>(m_trackCount - 1)].frameOffset >=
                                static_cast<int64_t>(m_discLength) * 75)
        return false;

    size_t slash = m_dtitle.find(" / ");
    if (slash == std::string::npos) {
        m_artist = m_discTitle = m_dtitle;
    } else {
        m_artist = m_dtitle.substr(0, slash);
        m_discTitle = m_dtitle.substr(slash + 3);
    }
    return true;
}

bool XmcdEntry::HeaderLine(std::string_view line) {
    if (!m_inHeader) return false;  // comments belong before the data
    switch (m_header) {
        case Header::kBeforeOffsets:
            if (line.find("Track frame offsets:") != std::string_view::npos) {
                m_header = Header::kOffsets;
                m_lastIndex = -1;
            }
            return true;
        case Header::kOffsets: {
            std::string_view body = line.substr(1);
            long offset = 0;
            size_t lead = body.find_first_not_of(" \t");
            if (lead != std::string_view::npos && ReadNumber(body.substr(lead), 10, &offset)) {
                if (m_lastIndex + 1 >= kMaxTracks) return false;
                ++m_lastIndex;
                if (static_cast<int>(m_tracks.size()) <= m_lastIndex)
                    m_tracks.resize(static_cast<size_t>(m_lastIndex) + 1);
                m_tracks[static_cast<size_t>(m_lastIndex)].frameOffset =
                    offset < 0 ? -1 : (offset > INT32_MAX ? INT32_MAX : static_cast<int>(offset));
                if (offset < 0) return false;
                return true;
            }
            m_trackCount = m_lastIndex + 1;
            m_header = Header::kWantLength;
            return HeaderLine(line);  // the same line may already hold the length
        }
        case Header::kWantLength: {
            size_t at = line.find("Disc length:");
            if (at == std::string_view::npos) return true;
            if (!ReadNumber(line.substr(at + 12), 10, &m_discLength) || m_discLength < 0)
                return false;
            m_header = Header::kWantRevision;
            return true;
        }
        case Header::kWantRevision: {
            size_t at = line.find("Revision:");
            if (at == std::string_view::npos) return true;
            if (!ReadNumber(line.substr(at + 9), 10, &m_revision)) return false;
            m_header = Header::kDone;
            return true;
        }
        case Header::kDone:
            return true;
    }
    return false;
}

bool XmcdEntry::TrackNumber(std::string_view line, size_t keywordLength, int* n,
                            std::string_view* value) const {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    long v = 0;
    if (!ReadNumber(line.substr(keywordLength, eq - keywordLength), 10, &v) || v < 0 ||
        v >= kMaxTracks)
        return false;
    *n = static_cast<int>(v);
    *value = line.substr(eq + 1);
    return true;
}

bool XmcdEntry::DataLine(std::string_view line) {
    if (m_inHeader) {
        if (m_header != Header::kDone) return false;
        m_inHeader = false;
        m_data = Data::kNone;
    }
    const Data previous = m_data;
    if (StartsWith(line, "DISCID=")) {
        std::string_view rest = line.substr(7);
        for (;;) {
            long id = 0;
            size_t used = 0;
            if (ReadNumber(rest, 16, &id, &used) &&
                static_cast<int>(m_discIds.size()) < kMaxDiscIds) {
                if (m_discIds.empty() && id == 0) return false;
                m_discIds.push_back(static_cast<uint32_t>(id));
            }
            size_t comma = rest.find(',');
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        m_data = Data::kDiscId;
    } else if (StartsWith(line, "DTITLE=")) {
        if (!m_dtitle.empty() && previous != Data::kTitle) return false;
        m_dtitle.append(line.substr(7));
        m_data = Data::kTitle;
    } else if (StartsWith(line, "DYEAR=")) {
        if (previous != Data::kTitle) return false;
        m_dyear.append(line.substr(6));
        m_data = Data::kYear;
    } else if (StartsWith(line, "DGENRE=")) {
        if (previous != Data::kYear) return false;
        m_genre.append(line.substr(7));
        m_data = Data::kGenre;
    } else if (StartsWith(line, "TTITLE")) {
        int n = 0;
        std::string_view value;
        if (!TrackNumber(line, 6, &n, &value)) return false;
        if (previous == Data::kTitle && m_lastIndex != -1) return false;
        if (previous == Data::kTrackTitle && n != m_lastIndex && n != m_lastIndex + 1) return false;
        if (n >= m_trackCount || value.empty()) return false;
        m_tracks[static_cast<size_t>(n)].title.append(value);
        m_lastIndex = n;
        m_data = Data::kTrackTitle;
    } else if (StartsWith(line, "EXTD")) {
        if (previous != Data::kTrackTitle && previous != Data::kExtd) return false;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        m_extd.append(line.substr(eq + 1));
        m_data = Data::kExtd;
    } else if (StartsWith(line, "EXTT")) {
        int n = 0;
        std::string_view value;
        if (!TrackNumber(line, 4, &n, &value)) return false;
        bool follows = previous == Data::kExtd ||
                       (previous == Data::kExtt && (n == m_lastIndex || n == m_lastIndex + 1));
        if (!follows || n >= m_trackCount) return false;
        m_tracks[static_cast<size_t>(n)].extended.append(value);
        m_lastIndex = n;
        m_data = Data::kExtt;
    } else if (StartsWith(line, "PLAYORDER=")) {
        m_data = Data::kPlayOrder;
    } else {
        return false;
    }
    return true;
}

std::string XmcdEntry::TrackTitle(int index) const {
    if (index < 0 || index >= static_cast<int>(m_tracks.size())) return {};
    return m_tracks[static_cast<size_t>(index)].title;
}

int XmcdEntry::Year() const {
    long y = 0;
    size_t lead = m_dyear.find_first_not_of(" \t");
    if (lead == std::string::npos || !ReadNumber(std::string_view(m_dyear).substr(lead), 10, &y))
        return 0;
    return y < 0 || y > 99999 ? 0 : static_cast<int>(y);
}

}  // namespace vorn
