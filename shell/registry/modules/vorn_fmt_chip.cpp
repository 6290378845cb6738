// SPDX-License-Identifier: MIT
// Chip music (NSF, KSS, HES, GBS, AY, ...) through Game_Music_Emu.
#include "gamemusic/nez/nez_sound_file.h"
#include "shell/registry/format_modules.h"

namespace {

bool Fill(int index, vorn::SoundFormatEntry* entry) {
    if (index != vorn::kFormatChipMusic) return false;
    entry->create = vorn::CreateNezSoundFile;
    return true;
}

}  // namespace

VORN_FORMAT_MODULE({Fill})
