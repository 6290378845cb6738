// SPDX-License-Identifier: MIT
// A text file of key=value lines (".met" descriptors). Split at the first '=';
// no trimming, comments or quoting; lines without '=' are skipped; a repeated
// key replaces the earlier value; lines are cut at 255 bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorn {

class VFile;

class KeyValueFile {
public:
    // Reads through VFile, so the path may be a local file, an archive member
    // or a URL. True when the whole file was read (also when empty). False
    // when it cannot be opened or is larger than kMaxBytes; an HTTP answer
    // also fails when it does not end within the whole-body time-out
    // (engine/io/http_client.h), stays silent for the read time-out, or ends
    // short of its Content-Length. Nothing is kept from a failed load.
    bool Load(const std::string& path);
    // As Load, from a file already open (null fails); `path` names it in the
    // log. The openers below VFile::Open read their descriptors this way.
    bool Read(VFile* f, const std::string& path);
    static constexpr int64_t kMaxBytes = 256 * 1024;
    // Adds one line (without its line end handling beyond a trailing LF).
    void AddLine(std::string_view line);

    bool GetString(const std::string& key, std::string* out) const;
    // atoi semantics: leading blanks, optional sign, digits; stops elsewhere.
    bool GetInt(const std::string& key, int* out) const;

    const std::map<std::string, std::string>& Entries() const { return m_map; }

private:
    std::map<std::string, std::string> m_map;
};

}  // namespace vorn
