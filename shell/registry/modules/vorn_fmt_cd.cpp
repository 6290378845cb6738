// SPDX-License-Identifier: MIT
// Audio CD tracks and disc images through libcdio.
#include "formats/cd_audio_sound_file.h"
#include "shell/registry/format_modules.h"

VORN_FORMAT_MODULE_ENTRY(index, entry) {
    if (index != vorn::kFormatCdTrack) return false;
    entry->create = vorn::CreateCdAudioSoundFile;
    entry->titleProbe = vorn::ProbeCdTrackTitle;
    return true;
}
