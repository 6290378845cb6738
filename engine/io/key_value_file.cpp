// SPDX-License-Identifier: MIT
#include "engine/io/key_value_file.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "engine/io/debug_log.h"
#include "engine/io/http_client.h"
#include "engine/io/http_settings.h"
#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"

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

namespace {

bool Refuse(const std::string& path, const std::string& why) {
    GlobalLog().Write("key=value file " + path + " refused: " + why + "\n");
    return false;
}

// The whole body of an HTTP answer, however the server splits or paces it,
// within the size bound and the whole-body time-out.
bool ReadAnswer(VFile* f, const std::string& url, std::string* body) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().wholeBodyMs);
    const int64_t announced = VFileBuilder::Stream(f)->contentLength;
    if (announced > KeyValueFile::kMaxBytes) return Refuse(url, "announces more than the bound");
    char buf[4096];
    for (;;) {
        if (announced >= 0 && static_cast<int64_t>(body->size()) >= announced) {
            body->resize(static_cast<size_t>(announced));  // what follows is not the answer's
            return true;
        }
        if (Clock::now() >= deadline) return Refuse(url, "the answer did not end in time");
        // One byte with the read time-out, then whatever else has arrived.
        int n = VFile::Read(f, buf, 1);
        if (n < 0) break;
        if (n == 0) return Refuse(url, "the server went silent");
        const int more = VFile::ReadAvailable(f, buf + 1, sizeof buf - 1);
        if (more > 0) n += more;
        body->append(buf, static_cast<size_t>(n));
        if (body->size() > static_cast<size_t>(KeyValueFile::kMaxBytes))
            return Refuse(url, "larger than the bound");
    }
    // A cut answer would pass for a shorter file (a smaller catalog size).
    if (announced >= 0 && static_cast<int64_t>(body->size()) < announced)
        return Refuse(url, "the answer ended short of its Content-Length");
    return true;
}

}  // namespace

bool KeyValueFile::Read(VFile* f, const std::string& path) {
    if (!f) return false;
    KeyValueFile read;
    if (f->kind() == VFileKind::HttpStream) {
        std::string body;
        if (!ReadAnswer(f, path, &body)) return false;
        // Lines as a stream hands them out: LF ends a line, a CR at its end is
        // dropped, a NUL ends the text of its line.
        size_t at = 0;
        while (at < body.size()) {
            size_t end = body.find('\n', at);
            if (end == std::string::npos) end = body.size();
            std::string_view line(body.data() + at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            line = line.substr(0, std::min(line.size(), kMaxLine));
            line = line.substr(0, std::min(line.size(), line.find('\0')));
            read.AddLine(line);
            at = end + 1;
        }
    } else {
        if (VFile::Size(f) > kMaxBytes) return Refuse(path, "larger than the bound");
        // A 256-byte line buffer: longer lines are cut at 255 bytes (the
        // reader still consumes the whole line).
        char line[kMaxLine + 1];
        int64_t consumed = 0;
        while (const int n = VFile::ReadLine(f, line, sizeof line)) {
            consumed += n;
            if (consumed > kMaxBytes) return Refuse(path, "larger than the bound");
            read.AddLine(line);
        }
    }
    for (auto& [key, value] : read.m_map) m_map[key] = std::move(value);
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
