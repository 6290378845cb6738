// SPDX-License-Identifier: MIT
#include "formats/icy_stream.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace vorn::formats {

namespace {

constexpr size_t kMaxStationText = 255;
constexpr size_t kMaxGenre = 63;
constexpr size_t kMaxTitle = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A leading decimal number (sign allowed, blanks skipped first, as "%d"
// reads it), saturated at +-2^31-ish; false when there are no digits.
bool LeadingNumber(const char* p, long long* out) {
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!IsDigit(*p)) return false;
    long long n = 0;
    while (IsDigit(*p)) {
        if (n < (1LL << 40)) n = n * 10 + (*p - '0');
        ++p;
    }
    *out = negative ? -n : n;
    return true;
}

const char* AfterKey(const char* line, const char* key) {
    size_t n = strlen(key);
    return strncasecmp(line, key, n) == 0 ? line + n : nullptr;
}

std::string StationText(const char* value, size_t maxBytes) {
    // Station texts arrive as UTF-8, as CP932 from Japanese stations, or as
    // Latin-1 from many older stations.
    std::string text = LegacyToUtf8(value);
    return text.substr(0, Utf8CutLength(text, maxBytes));
}

// The value of `key` in a metadata text: from one character after the key
// (over its opening quote) to the first quote followed by ';' or the end.
bool QuotedValue(std::string_view text, std::string_view key, std::string_view* value) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    size_t start = at + key.size() + 1;
    if (start > text.size()) return false;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\'' && (i + 1 == text.size() || text[i + 1] == ';')) {
            *value = text.substr(start, i - start);
            return true;
        }
    }
    return false;
}

bool Plausible(const Mp3Header& h, int announcedKbps) {
    if (announcedKbps > 0 && announcedKbps != h.bitrateKbps) return false;
    return !(h.sampleRate < 44100 && h.bitrateKbps >= 128);
}

// From `from` on: the first plausible Layer III header; the last rejected one
// in *fallback.
int Search(const uint8_t* data, int length, int from, int announcedKbps, Mp3Header* header,
           int* fallback) {
    for (int i = from; i + 4 <= length; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xF0) continue;
        uint32_t word = uint32_t{data[i]} << 24 | uint32_t{data[i + 1]} << 16 |
                        uint32_t{data[i + 2]} << 8 | data[i + 3];
        auto h = ParseMp3Header(word);
        if (!h || h->layer != 3) continue;
        if (Plausible(*h, announcedKbps)) {
            *header = *h;
            return i;
        }
        *fallback = i;
    }
    return -1;
}

}  // namespace

int ParseIcyStatusLine(const char* line) {
    long long status = 0;
    if (strncmp(line, "ICY ", 4) == 0) {
        if (!LeadingNumber(line + 4, &status)) return -1;
    } else if (strncmp(line, "HTTP/", 5) == 0) {
        const char* p = line + 5;
        if (!IsDigit(*p)) return -1;
        while (IsDigit(*p)) ++p;
        if (*p++ != '.' || !IsDigit(*p)) return -1;
        while (IsDigit(*p)) ++p;
        if (!LeadingNumber(p, &status)) return -1;
    } else {
        return -1;
    }
    return status >= 0 && status < 1000 ? static_cast<int>(status) : -1;
}

bool IsAcceptedIcyStatus(const char* line) {
    int status = ParseIcyStatusLine(line);
    return status == 200 || (status == 302 && strncmp(line, "HTTP/", 5) == 0);
}

IcyHeaderLine ApplyIcyHeaderLine(const char* line, IcyHeaders* h, std::string* location) {
    if (line[0] == '\0') return IcyHeaderLine::End;
    long long n = 0;
    if (const char* v = AfterKey(line, "icy-name:")) {
        h->name = StationText(v, kMaxStationText);
    } else if (const char* v = AfterKey(line, "icy-url:")) {
        h->url = StationText(v, kMaxStationText);
    } else if (const char* v = AfterKey(line, "icy-genre:")) {
        h->genre = StationText(v, kMaxGenre);
    } else if (const char* v = AfterKey(line, "icy-notice1:")) {
        h->notice1 = StationText(v, kMaxStationText);
    } else if (const char* v = AfterKey(line, "icy-notice2:")) {
        h->notice2 = StationText(v, kMaxStationText);
    } else if (const char* v = AfterKey(line, "icy-br:")) {
        h->bitrate = LeadingNumber(v, &n) && n > 0 && n <= 100000 ? static_cast<int>(n) : 0;
    } else if (const char* v = AfterKey(line, "icy-metaint:")) {
        if (!LeadingNumber(v, &n)) return IcyHeaderLine::Field;
        h->metaIntervalBad = n < 0 || n > kMaxIcyMetaInterval;
        h->metaInterval = h->metaIntervalBad ? 0 : static_cast<int>(n);
    } else if (const char* v = AfterKey(line, "Location:")) {
        *location = *v == ' ' ? v + 1 : v;
        return IcyHeaderLine::Location;
    } else {
        return IcyHeaderLine::Other;
    }
    return IcyHeaderLine::Field;
}

IcyMetadata ParseIcyMetadataText(std::string_view text) {
    text = text.substr(0, kIcyMetaTextBytes);
    text = text.substr(0, text.find('\0'));
    IcyMetadata m;
    std::string_view value;
    if (QuotedValue(text, "StreamTitle=", &value)) {
        m.hasTitle = true;
        m.title = LegacyToUtf8(value);
        m.title.resize(Utf8CutLength(m.title, kMaxTitle));
    }
    if (QuotedValue(text, "Connect=", &value)) {
        std::string digits(value);
        long long n = 0;
        if (LeadingNumber(digits.c_str(), &n) && n >= 0) {
            m.hasListeners = true;
            m.listeners = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        }
    }
    return m;
}

void IcyDemux::Reset(int metaInterval) {
    m_interval = metaInterval > 0 && metaInterval <= kMaxIcyMetaInterval ? metaInterval : 0;
    m_audioLeft = m_interval;
    m_state = State::Audio;
    m_blockBytes = m_blockLeft = m_textBytes = 0;
    m_blockReady = false;
    m_text[0] = '\0';
}

bool IcyDemux::TakeBlock(std::string_view* text, int* blockBytes) {
    if (!m_blockReady) return false;
    m_blockReady = false;
    *text = std::string_view(m_text, strnlen(m_text, static_cast<size_t>(m_textBytes)));
    *blockBytes = m_blockBytes;
    return true;
}

int FindIcyFirstFrame(const uint8_t* data, int length, int* announcedKbps, Mp3Header* header) {
    int fallback = -1;
    int at = Search(data, length, 0, *announcedKbps, header, &fallback);
    if (at >= 0 || fallback < 0) return at;
    *announcedKbps = -*announcedKbps;
    int ignored = -1;
    return Search(data, length, fallback, *announcedKbps, header, &ignored);
}

}  // namespace vorn::formats
