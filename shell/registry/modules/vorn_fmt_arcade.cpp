// SPDX-License-Identifier: MIT
// Arcade game lists: XML lists (pugixml), ROM archives (minizip, libarchive),
// the Z80 and 68000 sound boards and their drivers.
#include "gamemusic/arcade/game_list_sound_file.h"
#include "shell/registry/format_modules.h"

namespace {

bool Fill(int index, vorn::SoundFormatEntry* entry) {
    if (index != vorn::kFormatGameList) return false;
    entry->create = vorn::CreateGameListSoundFile;
    return true;
}

}  // namespace

VORN_FORMAT_MODULE({Fill})
