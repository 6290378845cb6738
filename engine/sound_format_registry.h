// SPDX-License-Identifier: MIT
// The ordered format registry: which source class handles a path.
//
// Sixteen entries in a fixed order; the index is what the selector stores as
// a file's format index. The order decides ties: "song.zip.mp3" is an archive
// (0) before it is an MP3 (5), and an "http://" URL ending ".mp3" is offered
// to the MP3 source (5) before the stream source (14).
//
// The registry is filled once at start (before any thread that reads it
// starts) and read without a lock afterwards.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/sound_file.h"

namespace vorn {

// `names` holds the file name, its NUL, then the full path and its NUL.
using SoundFormatMatch = bool (*)(const char* names);
using SoundFormatCreate = XSoundFile* (*)();
using SoundFormatTitleProbe = bool (*)(const char* fullPath, int reserved, char* title /*256*/);
using SoundFormatQuery = int (*)(int what, int* out);

// create() may return this for archive types the selector browses like folders.
inline XSoundFile* BrowseOnlySource() { return reinterpret_cast<XSoundFile*>(~uintptr_t{0}); }

struct SoundFormatEntry {
    SoundFormatMatch match = nullptr;
    SoundFormatCreate create = nullptr;  // null result: no source, try the next entry
    SoundFormatTitleProbe titleProbe = nullptr;
    SoundFormatQuery query = nullptr;
};

enum SoundFormatIndex : int {
    kFormatArchive = 0,
    kFormatModule,
    kFormatMdx,
    kFormatGym,
    kFormatSpc,
    kFormatMp3,
    kFormatGameList,
    kFormatPlayList,
    kFormatCdTrack,
    kFormatChipMusic,
    kFormatMedia,
    kFormatOgg,
    kFormatAacMp4,
    kFormatMidi,
    kFormatHttpStream,
    kFormatPsf,
    kFormatCount
};

// Query questions.
constexpr int kQueryAttributes = 1;
constexpr int kQueryListColour = 2;  // 0x00BBGGRR

std::vector<SoundFormatEntry>& SoundFormatRegistry();
void AddSoundFormat(const SoundFormatEntry& entry);
// The value the entry's query writes; 0 for a bad index, no query, or a
// negative answer.
int QuerySoundFormat(int index, int what);
// Index of the first entry whose match accepts `names` (see above), or -1.
int ProbeSoundFormat(const char* names);
// Builds the name buffer (name, NUL, full path, NUL) for match functions.
std::string MakeMatchNames(const std::string& name, const std::string& fullPath = {});

// The sixteen entries with their match and query functions; create and
// title probe are left null for the start-up to fill from the adapters.
std::vector<SoundFormatEntry> BuiltinFormatEntries();

// Entry 0's own functions.
bool MatchArchiveFile(const char* names);
int QueryArchiveFormat(int what, int* out);

// Name endings of MIDI and Recomposer songs: the MIDI entry's match and the
// Open dialog's filter both come from this list.
inline constexpr const char* kMidiExtensions[] = {"mid", "midi", "smf", "rcp", "r36"};

// True when `name` (>= 3 bytes) ends with `ext` ignoring ASCII case (no dot
// needed), or, with allowPrefix, begins with ext followed by '.'.
bool NameHasExtension(const char* name, const char* ext, bool allowPrefix = false);
bool NameHasAnyExtension(const char* name, std::initializer_list<const char*> exts,
                         bool allowPrefix = false);

}  // namespace vorn
