// SPDX-License-Identifier: MIT
// Member lists of zip (also "*.zip.mp3") and RAR archives, read with the same
// libraries that open their members (vfile_zip.cpp, vfile_rar.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct ArchiveMember {
    std::string name;   // the stored path inside the archive
    uint64_t size = 0;  // unpacked
};

// False when the file is not an archive of that kind (or cannot be read).
bool ListZipMembers(const std::string& path, std::vector<ArchiveMember>* out);
bool ListRarMembers(const std::string& path, std::vector<ArchiveMember>* out);

}  // namespace vorn
