// SPDX-License-Identifier: MIT
// The name filters of the Open dialog, built from the format table
// (shell/registry/format_table.h): a format shows up only when the registry
// has a source to play it.
#pragma once

#include <string>
#include <vector>

#include "engine/sound_format_registry.h"

namespace vorn {

struct DialogFilter {
    std::string name;      // "All Media", "Mp3", ...
    std::string patterns;  // "*.mp3 *.ogg ..."
};

// "All Media" first, then one filter per group that has a playable format.
std::vector<DialogFilter> OpenDialogFilters(const std::vector<SoundFormatEntry>& registry);

// The filters in the "Name (patterns)" form a file dialog takes.
std::vector<std::string> OpenDialogFilterTexts(const std::vector<SoundFormatEntry>& registry);

}  // namespace vorn
