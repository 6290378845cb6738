// SPDX-License-Identifier: MIT
// Per-folder title caches: program folder + "dat/dir/" + key. A file holds
// the magic "vorn::FGD0" and a NUL, the compressed length C and the plain
// length P (u32 each), then the zlib stream of P / 516 records
// {u32 reserved, char title[256], char name[256]}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn {

struct CachedTitle {
    uint32_t reserved = 0;
    std::string title;
};
using TitleMap = std::unordered_map<std::string, CachedTitle>;

struct TitleRecord {
    std::string name;
    std::string title;
};

constexpr size_t kTitleRecordSize = 516;
// Larger plain bodies are refused before unpacking.
constexpr size_t kTitleCacheMaxPlain = size_t(1) << 26;

// The key of a folder: 16 characters of its end, "_" and a hash ("%08X").
// A trailing separator does not change it. Empty for an empty folder text.
std::string FolderTitleCacheKey(std::string_view folder);
// Program folder + "dat/dir/" + key; empty for an empty folder text.
std::string FolderTitleCachePath(std::string_view folder);

std::string EncodeTitleCache(const std::vector<TitleRecord>& records);
// False for a wrong magic; true once the magic matched (the map is then
// empty when the body is damaged).
bool DecodeTitleCache(std::string_view bytes, TitleMap* map);

bool LoadFolderTitleCache(TitleMap& map, std::string_view folder);
// A folder's cached titles in name order (std::string's), one per name, so
// a listing in the same order meets them in one forward walk.
using SortedTitles = std::vector<TitleRecord>;
// The cache decoded once: kept (for a few folders) while the cache file
// stays unchanged, so listing a folder again costs neither the read nor the
// unpacking. Null when the folder has no readable cache. Any thread.
std::shared_ptr<const SortedTitles> SharedFolderTitleCache(std::string_view folder);
// Writes through a temporary file; creates "dat/dir" when it is missing.
bool WriteFolderTitleCache(std::string_view folder, const std::vector<TitleRecord>& records);

}  // namespace vorn
