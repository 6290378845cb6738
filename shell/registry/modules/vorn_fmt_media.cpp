// SPDX-License-Identifier: MIT
// The FFmpeg family: media with video, and AAC/MP4 (its MP4 reader sits on
// FFmpeg's demuxer).
#include "formats/aac_sound_file.h"
#include "formats/media_stream_sound_file.h"
#include "shell/registry/format_modules.h"

namespace {

bool Fill(int index, vorn::SoundFormatEntry* entry) {
    if (index == vorn::kFormatMedia) return entry->create = vorn::CreateMediaStreamSoundFile, true;
    if (index == vorn::kFormatAacMp4) return entry->create = vorn::CreateAacSoundFile, true;
    return false;
}

}  // namespace

VORN_FORMAT_MODULE({Fill})
