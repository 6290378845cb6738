// SPDX-License-Identifier: MIT
// Turning a play-list entry into an open source through the format registry.
#pragma once

#include <string>

#include "engine/sound_file.h"

namespace vorn {

struct SoundListEntry {
    std::string path;
    SoundInfo info{};  // size 0: never loaded, -1: load failed
    int loadCount = 0;
};

struct LoadContext {
    int rate = 44100;  // the play list's format, fixed at start
    int bits = 16;
    int channels = 2;
    int displayMode = 1;                   // last Control 513 value the play list keeps
    SoundListEntry* lastLoaded = nullptr;  // receives a copy of the entry on success
    // When set, the rate a source asks for is written here (0: none) and the
    // output is not restarted: the play list changes the rate at the switch.
    int* deferredRate = nullptr;
    // Set when the path was taken over by a source that already plays (see
    // NoteOpenTakenByPlayingSource): nothing opened, yet nothing failed.
    bool* takenByPlaying = nullptr;
};

// Called by an adapter's Open, on the loading thread, just before it answers
// false because a source that already plays took the path over (another
// track of the disc that source reads becomes a change of its track). The
// loader then leaves the entry unmarked and stops walking the registry.
void NoteOpenTakenByPlayingSource();

// Walks the registry in order and returns the first source whose Init and
// Open succeed, initialised and described in entry.info; the caller owns it.
// Every failed source is closed, deleted and logged ("LoadSoundFile error");
// the entry's size becomes -1. When no source opened the path, the selector is
// told to forget it. Returns null when nothing opened it.
XSoundFile* LoadSoundFile(SoundListEntry& entry, const LoadContext& ctx);

}  // namespace vorn
