// SPDX-License-Identifier: MIT
// Tracker modules through libopenmpt.
#include "formats/module_sound_file.h"
#include "shell/registry/format_modules.h"

VORN_FORMAT_MODULE_ENTRY(index, entry) {
    if (index != vorn::kFormatModule) return false;
    entry->create = vorn::CreateModuleSoundFile;
    entry->titleProbe = vorn::ProbeModuleTitle;
    return true;
}
