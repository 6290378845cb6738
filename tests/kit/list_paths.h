// SPDX-License-Identifier: MIT
// Every entry path of a play list, read one entry at a time as its callers do.
#pragma once

#include <string>
#include <vector>

#include "engine/sound_list.h"

namespace vorn::kit {

inline std::vector<std::string> EntryPaths(const SoundList& list) {
    std::vector<std::string> paths;
    std::string path;
    for (int i = 0; list.GetEntryPath(i, path); ++i) paths.push_back(path);
    return paths;
}

}  // namespace vorn::kit
