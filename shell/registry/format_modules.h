// SPDX-License-Identifier: MIT
// Decoder families whose libraries are heavy (FFmpeg, FluidSynth, ...) are
// shared modules loaded the first time their registry entry is asked to open
// a file, so a program that never meets such a file never loads them.
//
// A module is a program module "NAME.so" (platform/lazy_library.h says where
// it is looked for). It exports one C function, kFormatModuleEntryName, of
// type FormatModuleEntryFn. Its vorn code resolves against the executable's
// own (the executables export their symbols), so both share one log, one
// settings object and one font engine.
//
// A module that is missing or cannot load is logged ("format module NAME:
// why", to the global log and stderr, once per format) and its formats are
// refused; it is never retried.
// Threads: any thread may call; the first load is done once under a flag.
#pragma once

#include <string>

#include "engine/sound_format_registry.h"

namespace vorn {

// Fills `entry`'s create and title probe for format `index`; false when the
// module does not serve that index.
using FormatModuleEntryFn = bool (*)(int index, SoundFormatEntry* entry);
inline constexpr const char kFormatModuleEntryName[] = "VornFormatModuleEntry";
// Defines a module's entry function: VORN_FORMAT_MODULE_ENTRY(index, entry) { ... }
#define VORN_FORMAT_MODULE_ENTRY(index, entry)                                    \
    extern "C" __attribute__((visibility("default"))) bool VornFormatModuleEntry( \
        int index, vorn::SoundFormatEntry* entry)

// The module serving format `index`, or null when it is built in.
const char* FormatModuleName(int index);

// Replaces the create and title probe of every entry served by a module
// with ones that load the module on first use and then call into it.
void RouteFormatsToModules(std::vector<SoundFormatEntry>& entries);

// Loads the module file at `path` and asks it for `index`'s entry. False with
// the reason in `why` when the file does not load, exports no entry function
// or does not serve `index`. The library stays loaded on success.
bool LoadFormatModuleEntry(const std::string& path, int index, SoundFormatEntry* entry,
                           std::string* why);

}  // namespace vorn
