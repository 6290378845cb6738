// SPDX-License-Identifier: MIT
#include "broadcast/web_site.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "broadcast/cast_request.h"
#include "platform/text.h"

namespace vorn {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded once; a '%' without two hex digits stays as it is.
std::string DecodePercent(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<std::string> RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string s(r);
    free(r);
    return s;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

std::optional<WebTarget> ResolveWebPath(const std::string& root, const std::string& path) {
    std::string p = DecodePercent(path);
    if (p.empty() || p[0] != '/') return std::nullopt;
    if (p.find('\0') != std::string::npos || p.find(':') != std::string::npos ||
        p.find('>') != std::string::npos || p.find('\\') != std::string::npos)
        return std::nullopt;
    if (p.back() == '/') p += "index.html";
    WebTarget t;
    size_t start = 1;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty() && part[0] == '.') t.hidden = true;
        start = end + 1;
    }
    auto realRoot = RealPath(root);
    if (!realRoot) return std::nullopt;
    auto real = RealPath(*realRoot + p);
    if (!real) return std::nullopt;
    const std::string prefix = *realRoot == "/" ? "/" : *realRoot + "/";
    if (real->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // A link inside the root to a dot-named file is as hidden as the file.
    for (size_t i = prefix.size(); i < real->size();) {
        if ((*real)[i] == '.') t.hidden = true;
        size_t slash = real->find('/', i);
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    struct stat st {};
    if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    t.file = *real;
    return t;
}

const char* WebContentType(const std::string& file) {
    if (EndsWithNoCase(file, ".jpg")) return "image/jpeg";
    if (EndsWithNoCase(file, ".gif")) return "image/gif";
    if (EndsWithNoCase(file, ".png")) return "image/png";
    // Browsers refuse a style sheet served as HTML.
    if (EndsWithNoCase(file, ".css")) return "text/css";
    return "text/html";
}

bool IsWebTemplate(const std::string& file) { return EndsWithNoCase(file, ".html"); }

bool CertifiedClients::IsCertified(uint32_t address, time_t now) {
    if (address == 0) return false;
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if (it->address != address) continue;
        if (now - it->time < kSeconds) return true;
        it->address = 0;
        return false;
    }
    return false;
}

void CertifiedClients::Certify(uint32_t address, time_t now) {
    if (address == 0) return;
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if (it->address == 0 || it->address == address) {
            *it = Record{address, now};
            return;
        }
    }
    m_records.push_back(Record{address, now});
}

bool PasswordThrottle::MayTry(uint32_t address, int64_t nowMs) const {
    auto it = m_lastFailure.find(address);
    return it == m_lastFailure.end() || nowMs - it->second >= kWaitMs;
}

void PasswordThrottle::Failed(uint32_t address, int64_t nowMs) {
    // Forget what can no longer slow anyone, so many addresses cannot grow the map.
    for (auto it = m_lastFailure.begin(); it != m_lastFailure.end();) {
        if (nowMs - it->second >= kWaitMs)
            it = m_lastFailure.erase(it);
        else
            ++it;
    }
    m_lastFailure[address] = nowMs;
}

std::string CleanMessageText(const std::string& text) {
    std::string out;
    out.reserve(text.size() < kMaxMessageBytes ? text.size() : kMaxMessageBytes);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        out.push_back(c);
        if (out.size() > kMaxMessageBytes) break;
    }
    // A message may become the stream's title: bytes that are not UTF-8 are
    // read as the legacy text every title is.
    return CutUtf8(LegacyToUtf8(out), kMaxMessageBytes);
}

int PlayListPageStart(const std::string& plist, const std::string& button, int entries) {
    long long first = plist.empty() ? 0 : atoll(plist.c_str());
    if (first > INT_MAX) first = INT_MAX;
    if (first < INT_MIN) first = INT_MIN;
    if (button == "PREV") first -= kPlayListPageRows;
    if (button == "NEXT") first += kPlayListPageRows;
    if (first > entries - kPlayListPageRows) first = entries - kPlayListPageRows;
    if (first < 0) first = 0;
    return static_cast<int>(first);
}

}  // namespace vorn
