// SPDX-License-Identifier: MIT
#include "engine/lyrics.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "platform/text.h"

namespace vorn {
namespace {

enum class ReadResult { Missing, Refused, Read };

// The whole file at `path` as bytes; Missing when it does not open.
ReadResult ReadSmallFile(const std::string& path, std::string* out) {
    VFilePtr file(VFile::Open(path));
    if (!file) return ReadResult::Missing;
    const int64_t size = VFile::Size(file.get());
    if (size < 0 || size > Lyrics::kMaxTextBytes) {
        GlobalLog().Write("lyrics: " + path + " is too large, not read\n");
        return ReadResult::Refused;
    }
    try {
        out->assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        return ReadResult::Refused;
    }
    size_t got = 0;
    while (got < out->size()) {
        int n = VFile::Read(file.get(), out->data() + got, static_cast<int>(out->size() - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    return ReadResult::Read;
}

std::string WithoutExtension(const std::string& path) {
    int n = GetPathWithoutExtension(nullptr, path.c_str(), static_cast<int>(path.size()) + 1);
    return path.substr(0, static_cast<size_t>(n));
}

// A text as it is shown: UTF-8 (CP932 converted), ending at a NUL byte.
std::string ShownText(const std::string& raw) {
    return Cp932TextToUtf8(std::string_view(raw.data(), strnlen(raw.data(), raw.size())));
}

}  // namespace

void Lyrics::SetFolder(const std::string& path) {
    std::string folder = path.substr(0, Utf8CutLength(path, 254));
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::lock_guard<std::mutex> g(m_lock);
    m_folder = folder;
}

std::string Lyrics::Folder() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_folder;
}

void Lyrics::LoadForSong(const std::string& songPath) {
    std::string base = WithoutExtension(songPath);
    std::vector<std::string> names;
    if (!songPath.empty() && !IsUrl(songPath.c_str())) {
        names = {base + ".txt", base + ".lyrics"};
        std::string folder = Folder();
        if (!folder.empty()) {
            std::string name = WithoutExtension(GetFileNamePart(songPath.c_str()));
            names.push_back(folder + name + ".txt");
            names.push_back(folder + name + ".lyrics");
        }
    }
    std::string path = base + ".txt";
    std::optional<std::string> text, timing;
    for (const std::string& name : names) {
        path = name;
        std::string raw;
        ReadResult r = ReadSmallFile(name, &raw);
        if (r == ReadResult::Missing) continue;
        if (r == ReadResult::Read) {
            text = ShownText(raw);
            std::string pos;
            if (ReadSmallFile(name + ".pos", &pos) == ReadResult::Read) timing = std::move(pos);
        }
        break;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_path = path;
        m_text = std::move(text);
        m_timing = std::move(timing);
    }
    m_changes.fetch_add(1, std::memory_order_acq_rel);
}

std::string Lyrics::GetFilePath() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_path;
}

std::optional<std::string> Lyrics::CopyText() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_text;
}

std::optional<std::string> Lyrics::CopyTiming() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_timing;
}

}  // namespace vorn
