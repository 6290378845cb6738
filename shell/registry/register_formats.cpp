// SPDX-License-Identifier: MIT
#include "shell/registry/register_formats.h"

#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "formats/mdx/mdx_sound_file.h"
#include "formats/mp3_sound_file.h"
#include "formats/ogg_sound_file.h"
#include "formats/stream_sound_file.h"
#include "gamemusic/gym/gym_sound_file.h"
#include "gamemusic/psx/psf_sound_file.h"
#include "gamemusic/spc/spc_sound_file.h"
#include "shell/registry/format_modules.h"

namespace vorn {

int RegisterSoundFormats() {
    std::vector<SoundFormatEntry> entries = BuiltinFormatEntries();
    // Adapters fill their entries here, one line each, by index.
    entries[kFormatPlayList].create = CreateSoundList;
    entries[kFormatMp3].create = CreateMp3SoundFile, entries[kFormatMp3].titleProbe = ProbeMp3Title;
    entries[kFormatOgg].create = CreateOggSoundFile;
    // Every "http://" path; the MP3 entry (earlier) takes URLs ending ".mp3" first.
    entries[kFormatHttpStream].create = CreateStreamSoundFile;
    entries[kFormatMdx].create = CreateMdxSoundFile, entries[kFormatMdx].titleProbe = ProbeMdxTitle;
    entries[kFormatGym] = {entries[kFormatGym].match, CreateGymSoundFile, ProbeGymTitle, nullptr};
    entries[kFormatSpc] = {entries[kFormatSpc].match, CreateSpcSoundFile, ProbeSpcTitle, nullptr};
    entries[kFormatPsf].create = CreatePsfSoundFile;
    // Module, CD, chip music, media, AAC/MP4, MIDI and game lists load their module on first use.
    RouteFormatsToModules(entries);
    for (const SoundFormatEntry& e : entries) AddSoundFormat(e);
    return static_cast<int>(SoundFormatRegistry().size());
}

}  // namespace vorn
