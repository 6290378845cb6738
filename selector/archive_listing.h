// SPDX-License-Identifier: MIT
// Member lists of zip (also "*.zip.mp3") and RAR archives.
#pragma once

#include <cstddef>

#include "engine/io/archive_members.h"

namespace vorn {

// An archive page shows at most this many members (and names of at most the
// second bound in all); the console says where it stopped.
constexpr size_t kMaxArchiveMembers = 65536;
constexpr size_t kMaxArchiveNameBytes = 16u << 20;

// A zip's members within `bounds`; false when it is no zip.
bool ListZipMembersWithin(const std::string& path, std::vector<ArchiveMember>* out,
                          ArchiveListBounds* bounds);

}  // namespace vorn
