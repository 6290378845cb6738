// SPDX-License-Identifier: MIT
// MIDI and Recomposer files through FluidSynth.
#include "formats/midi/midi_sound_file.h"
#include "shell/registry/format_modules.h"

namespace {

bool Fill(int index, vorn::SoundFormatEntry* entry) {
    if (index != vorn::kFormatMidi) return false;
    entry->create = vorn::CreateMidiSoundFile;
    return true;
}

}  // namespace

VORN_FORMAT_MODULE({Fill})
