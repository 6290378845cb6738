// SPDX-License-Identifier: MIT
// Audio CD tracks and disc images through libcdio.
#include "formats/cd_audio_sound_file.h"
#include "formats/cd_disc.h"
#include "shell/registry/format_modules.h"

namespace {

bool Fill(int index, vorn::SoundFormatEntry* entry) {
    if (index != vorn::kFormatCdTrack) return false;
    entry->create = vorn::CreateCdAudioSoundFile;
    entry->titleProbe = vorn::ProbeCdTrackTitle;
    return true;
}

}  // namespace

// The selector lists drives and disc images as folders of their tracks.
VORN_FORMAT_MODULE({Fill, vorn::ListCdSource, vorn::ListCdDrives})
