// SPDX-License-Identifier: MIT
// The DSP registry: every effect type the user can choose, built-ins first,
// then the effects of the plug-ins found in the "dsp" folders.
//
// A registry index names an effect type everywhere (slots, editor,
// commands). Index 0 is always the built-in "NULL" entry, whose factory
// returns null, so assigning index 0 empties a slot.
//
// Threads: the registry is changed on the main thread (start-up and command
// 166) and read from any thread; one mutex guards it. The sound thread never
// touches the registry: a slot keeps the factory it was given. Lock order:
// registry, then a bus. The registry prints through a printer its user
// installs (the message log); it knows nothing of the engine above it.
#pragma once

#include <string>

#include "engine/dsp/xdsp.h"

namespace vorn {

// Where the registry's status lines go (line, 0xRRGGBB colour); null: nowhere.
// Set at start, before plug-ins are scanned.
using DspPrinter = void (*)(const std::string& line, unsigned colour);
void SetDspRegistryPrinter(DspPrinter print);

// Empties the registry and appends the eight built-ins: "NULL", "RLC", "Echo",
// "Flanger", "Scratch", "Delay", "Retrig", "Dist". Answers the count.
int ResetDspRegistry();
// -1 for null, a record without names or factory, or one named "NULL".
// A record whose effect name is registered replaces that entry (searched
// from the last backwards) and answers its index; else it is appended and
// the answer is 0. `library` is the plug-in the record comes from (null for
// records of the program itself).
int RegisterDspEffect(const XDspInformation* info, const void* library = nullptr);
// Mode 0: loads every "*.so" of the "dsp" folder of the program folder (then
// of the data folder, for file names not already seen) and registers its
// records, printing "file::effect...loaded|reloaded|failed". Mode 1: releases
// every loaded plug-in that no slot uses, printing "file...Release". Answers
// the number of files found.
int ScanDspPlugins(int mode);
// Empties every slot that holds or awaits an effect; only when all were
// already empty, releases the plug-ins and resets the registry.
void UnloadDspPlugins();
// For index -1 "MIXER", "FIR-VOL", "IIR-VOL"; else the entry's texts, or null.
const char* GetDspEffectName(int index);
const char* GetDspParam1Name(int index);
const char* GetDspParam2Name(int index);
int GetDspEffectCount();

}  // namespace vorn
