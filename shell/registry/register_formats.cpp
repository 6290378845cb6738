// SPDX-License-Identifier: MIT
#include "shell/registry/register_formats.h"

#include "engine/sound_format_registry.h"
#include "shell/registry/format_modules.h"
#include "shell/registry/format_table.h"

namespace vorn {

int RegisterSoundFormats() {
    std::vector<SoundFormatEntry> entries = BuiltinFormatEntries();
    for (const FormatRow& row : FormatTable()) {
        SoundFormatEntry& e = entries[static_cast<size_t>(row.index)];
        if (row.module) continue;
        e.create = row.create;
        e.titleProbe = row.probe;
    }
    RouteFormatsToModules(entries);
    for (const SoundFormatEntry& e : entries) AddSoundFormat(e);
    return static_cast<int>(SoundFormatRegistry().size());
}

}  // namespace vorn
