// SPDX-License-Identifier: MIT
#include "engine/io/key_value_file.h"

#include <cstdlib>

#include "engine/io/vfile.h"

namespace vorn {

namespace {
constexpr size_t kMaxLine = 255;
}

void KeyValueFile::AddLine(std::string_view line) {
    if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    m_map[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
}

void KeyValueFile::LoadText(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        AddLine(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

bool KeyValueFile::Load(const std::string& path) {
    VFilePtr f(VFile::Open(path));
    if (!f) return false;
    // A 256-byte line buffer: longer lines are cut at 255 bytes (the reader
    // still consumes the whole line). Over HTTP the whole body is read,
    // however the server splits its writes.
    char line[kMaxLine + 1];
    while (VFile::ReadLineWaiting(f.get(), line, sizeof line)) AddLine(line);
    return true;
}

bool KeyValueFile::GetString(const std::string& key, std::string* out) const {
    auto it = m_map.find(key);
    if (it == m_map.end()) return false;
    *out = it->second;
    return true;
}

bool KeyValueFile::GetInt(const std::string& key, int* out) const {
    auto it = m_map.find(key);
    if (it == m_map.end()) return false;
    *out = atoi(it->second.c_str());
    return true;
}

}  // namespace vorn
