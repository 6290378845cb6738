// SPDX-License-Identifier: MIT
#include "shell/registry/format_table.h"

#include "engine/sound_list.h"
#include "formats/mdx/mdx_sound_file.h"
#include "formats/mp3_sound_file.h"
#include "formats/ogg_sound_file.h"
#include "formats/stream_sound_file.h"
#include "gamemusic/gym/gym_sound_file.h"
#include "gamemusic/psx/psf_sound_file.h"
#include "gamemusic/spc/spc_sound_file.h"

namespace vorn {
namespace {

// Module, CD, chip music, media, AAC/MP4, MIDI and game lists load their
// module on first use. FFmpeg decodes the AAC source and reads its MP4,
// so both sit in one module. The MIDI patterns come from kMidiExtensions.
constexpr std::array<FormatRow, kFormatCount> kRows{{
    {kFormatArchive, nullptr, BrowseOnlySource, nullptr, false, nullptr, nullptr},
    {kFormatModule, "vorn_fmt_module", nullptr, nullptr, true, "Mod",  // libopenmpt
     "*.mod *.s3m *.xm *.it *.mtm *.med *.669 *.ult *.stm *.far *.amf *.ams *.dsm *.mdl *.okt "
     "*.dmf *.ptm *.dbm *.mt2 *.psm *.j2b *.umx mod.*"},
    {kFormatMdx, nullptr, CreateMdxSoundFile, ProbeMdxTitle, false, "Etc", "*.mdx *.mdc"},
    {kFormatGym, nullptr, CreateGymSoundFile, ProbeGymTitle, false, "Etc", "*.gym *.ssl"},
    {kFormatSpc, nullptr, CreateSpcSoundFile, ProbeSpcTitle, false, "Etc", "*.spc"},
    {kFormatMp3, nullptr, CreateMp3SoundFile, ProbeMp3Title, false, "Mp3", "*.mp3"},
    // pugixml, minizip, libarchive and the boards.
    {kFormatGameList, "vorn_fmt_arcade", nullptr, nullptr, false, "Etc", "hoot*.xml"},
    {kFormatPlayList, nullptr, CreateSoundList, nullptr, false, "Etc", "*.pls *.m3u"},
    {kFormatCdTrack, "vorn_fmt_cd", nullptr, nullptr, true, nullptr, nullptr},  // libcdio
    {kFormatChipMusic, "vorn_fmt_chip", nullptr, nullptr, false, "Etc",         // libgme
     "*.nsf *.nsfe *.kss *.hes *.gbs *.gbr *.ay"},
    {kFormatMedia, "vorn_fmt_media", nullptr, nullptr, false, "Media",  // FFmpeg
     "*.wma *.asf *.wmv *.avi *.mpg *.mpeg *.wav"},
    {kFormatOgg, nullptr, CreateOggSoundFile, nullptr, false, "Mp3", "*.ogg"},
    {kFormatAacMp4, "vorn_fmt_media", nullptr, nullptr, false, "Mp3",  // FFmpeg
     "*.m4a *.mp4 *.aac"},
    {kFormatMidi, "vorn_fmt_midi", nullptr, nullptr, false, "Etc", nullptr},  // FluidSynth
    // Every "http://" path; the MP3 entry (earlier) takes URLs ending ".mp3" first.
    {kFormatHttpStream, nullptr, CreateStreamSoundFile, nullptr, false, nullptr, nullptr},
    {kFormatPsf, nullptr, CreatePsfSoundFile, nullptr, false, "Etc", "*.psf *.minipsf"},
}};

constexpr bool InRegistryOrder() {
    for (int i = 0; i < kFormatCount; ++i)
        if (kRows[static_cast<size_t>(i)].index != i) return false;
    return true;
}
static_assert(InRegistryOrder(), "row i is registry entry i");

}  // namespace

const std::array<FormatRow, kFormatCount>& FormatTable() { return kRows; }

}  // namespace vorn
