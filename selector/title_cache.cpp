// SPDX-License-Identifier: MIT
#include "selector/title_cache.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/io/debug_log.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "platform/text.h"

namespace vorn {
namespace {

constexpr char kMagic[11] = {'v', 'o', 'r', 'n', ':', ':', 'F', 'G', 'D', '0', '\0'};

bool KeyChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '&' ||
           c == '(' || c == ')' || c == '_';
}

}  // namespace

std::string FolderTitleCacheKey(std::string_view s) {
    if (s.empty()) return {};
    size_t n = s.size();
    if (s[n - 1] == '\\' || s[n - 1] == '/') --n;
    uint32_t h = uint32_t(n);
    for (size_t i = 0; i < n; ++i) {
        // Bytes count as signed, as the key has always been computed.
        const int32_t c = static_cast<signed char>(s[i]);
        h = (h << 4) + (h >> 28) + uint32_t(c);
    }
    std::string key(16, '_');
    const size_t take = n < 16 ? n : 16;
    for (size_t i = 0; i < take; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[n - take + i]);
        key[16 - take + i] = KeyChar(c) ? char(c) : '_';
    }
    char hex[10];
    std::snprintf(hex, sizeof hex, "%08X", h);
    return key + "_" + hex;
}

std::string FolderTitleCachePath(std::string_view folder) {
    std::string key = FolderTitleCacheKey(folder);
    if (key.empty()) return {};
    return ProgramFolder() + "dat/dir/" + key;
}

std::string EncodeTitleCache(const std::vector<TitleRecord>& records) {
    std::string plain(records.size() * kTitleRecordSize, '\0');
    for (size_t i = 0; i < records.size(); ++i) {
        char* r = plain.data() + i * kTitleRecordSize;
        std::memcpy(r + 4, records[i].title.data(), std::min<size_t>(records[i].title.size(), 255));
        std::memcpy(r + 260, records[i].name.data(), std::min<size_t>(records[i].name.size(), 255));
    }
    uLongf packed = compressBound(uLong(plain.size()));
    std::string body(packed, '\0');
    if (compress(reinterpret_cast<Bytef*>(body.data()), &packed,
                 reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size())) != Z_OK)
        return {};
    std::string out(kMagic, sizeof kMagic);
    AppendLe32(out, uint32_t(packed));
    AppendLe32(out, uint32_t(plain.size()));
    out.append(body.data(), packed);
    return out;
}

bool DecodeTitleCache(std::string_view bytes, TitleMap* map) {
    map->clear();
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    if (bytes.size() < 19) return true;
    const uint32_t packed = ReadLe32(bytes.data() + 11);
    const uint32_t plain = ReadLe32(bytes.data() + 15);
    if (packed > bytes.size() - 19 || plain % kTitleRecordSize != 0 || plain > kTitleCacheMaxPlain)
        return true;
    std::string out(plain, '\0');
    uLongf got = plain;
    if (plain == 0 ||
        uncompress(reinterpret_cast<Bytef*>(out.data()), &got,
                   reinterpret_cast<const Bytef*>(bytes.data() + 19), packed) != Z_OK ||
        got != plain)
        return true;
    for (size_t off = 0; off < plain; off += kTitleRecordSize) {
        const char* r = out.data() + off;
        CachedTitle t;
        t.reserved = ReadLe32(r);
        t.title = FieldText(r + 4, 256);
        (*map)[FieldText(r + 260, 256)] = std::move(t);
    }
    return true;
}

std::shared_ptr<const SortedTitles> SharedFolderTitleCache(std::string_view folder) {
    struct Kept {
        std::string path;
        struct stat st {};
        std::shared_ptr<const SortedTitles> map;
    };
    static std::mutex s_lock;
    static std::vector<Kept> s_kept;  // most recent first
    constexpr size_t kKeep = 4;
    const std::string path = FolderTitleCachePath(folder);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return nullptr;
    auto same = [&](const Kept& k) {
        return k.path == path && k.st.st_dev == st.st_dev && k.st.st_ino == st.st_ino &&
               k.st.st_size == st.st_size && k.st.st_mtim.tv_sec == st.st_mtim.tv_sec &&
               k.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    };
    {
        std::lock_guard g(s_lock);
        for (const Kept& k : s_kept)
            if (same(k)) return k.map;
    }
    TitleMap decoded;
    if (!LoadFolderTitleCache(decoded, folder)) return nullptr;
    auto map = std::make_shared<SortedTitles>();
    map->reserve(decoded.size());
    for (auto& [name, t] : decoded) map->push_back({name, std::move(t.title)});
    std::sort(map->begin(), map->end(),
              [](const TitleRecord& a, const TitleRecord& b) { return a.name < b.name; });
    std::lock_guard g(s_lock);
    std::erase_if(s_kept, [&](const Kept& k) { return k.path == path; });
    s_kept.insert(s_kept.begin(), Kept{path, st, map});
    if (s_kept.size() > kKeep) s_kept.pop_back();
    return map;
}

bool LoadFolderTitleCache(TitleMap& map, std::string_view folder) {
    map.clear();
    const std::string path = FolderTitleCachePath(folder);
    if (path.empty()) return false;
    std::string why;
    auto bytes = ReadWholeFile(path, kTitleCacheMaxPlain, &why);
    if (!bytes) {
        if (!why.empty()) GlobalLog().Write("title cache: " + path + " not read: " + why + "\n");
        return false;
    }
    return DecodeTitleCache(*bytes, &map);
}

bool WriteFolderTitleCache(std::string_view folder, const std::vector<TitleRecord>& records) {
    const std::string path = FolderTitleCachePath(folder);
    if (path.empty()) return false;
    const std::string bytes = EncodeTitleCache(records);
    if (bytes.empty()) return false;
    if (WriteFileAtomic(path, bytes)) return true;
    // The cache folder is made on the first write, so no pass is lost.
    return MakeFolders(ProgramFolder() + "dat/dir") && WriteFileAtomic(path, bytes);
}

}  // namespace vorn
