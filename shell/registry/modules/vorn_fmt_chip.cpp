// SPDX-License-Identifier: MIT
// Chip music (NSF, KSS, HES, GBS, AY, ...) through Game_Music_Emu.
#include "gamemusic/nez/nez_sound_file.h"
#include "shell/registry/format_modules.h"

VORN_FORMAT_MODULE_ENTRY(index, entry) {
    if (index != vorn::kFormatChipMusic) return false;
    entry->create = vorn::CreateNezSoundFile;
    return true;
}
