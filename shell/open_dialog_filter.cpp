// SPDX-License-Identifier: MIT
#include "shell/open_dialog_filter.h"

#include <string_view>

#include "shell/registry/format_table.h"

namespace vorn {
namespace {

void Append(std::string& to, const std::string& patterns) {
    if (!to.empty()) to += ' ';
    to += patterns;
}

// The row's patterns; the MIDI row's come from the list its match uses.
std::string PatternsOf(const FormatRow& row) {
    if (row.dialogPatterns) return row.dialogPatterns;
    std::string out;
    if (row.index == kFormatMidi)
        for (const char* e : kMidiExtensions) Append(out, std::string("*.") + e);
    return out;
}

}  // namespace

std::vector<DialogFilter> OpenDialogFilters(const std::vector<SoundFormatEntry>& registry) {
    auto playable = [&](int format) {
        return format >= 0 && format < static_cast<int>(registry.size()) &&
               registry[static_cast<size_t>(format)].create != nullptr;
    };
    std::vector<DialogFilter> filters{{"All Media", ""}};
    for (const char* group : kDialogGroups) {
        DialogFilter filter{group, ""};
        for (const FormatRow& row : FormatTable()) {
            if (!row.dialogGroup || std::string_view(row.dialogGroup) != group) continue;
            if (!playable(row.index)) continue;
            Append(filter.patterns, PatternsOf(row));
        }
        if (filter.patterns.empty()) continue;
        Append(filters[0].patterns, filter.patterns);
        filters.push_back(std::move(filter));
    }
    return filters;
}

std::vector<std::string> OpenDialogFilterTexts(const std::vector<SoundFormatEntry>& registry) {
    std::vector<std::string> out;
    for (const DialogFilter& f : OpenDialogFilters(registry))
        out.push_back(f.name + " (" + f.patterns + ")");
    return out;
}

}  // namespace vorn
