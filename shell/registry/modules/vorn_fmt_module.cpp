// SPDX-License-Identifier: MIT
// Tracker modules through libopenmpt.
#include "formats/module_sound_file.h"
#include "shell/registry/format_modules.h"

namespace {

bool Fill(int index, vorn::SoundFormatEntry* entry) {
    if (index != vorn::kFormatModule) return false;
    entry->create = vorn::CreateModuleSoundFile;
    entry->titleProbe = vorn::ProbeModuleTitle;
    return true;
}

}  // namespace

VORN_FORMAT_MODULE({Fill})
