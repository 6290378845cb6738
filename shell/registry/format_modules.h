// SPDX-License-Identifier: MIT
// Decoder families whose libraries are heavy (FFmpeg, FluidSynth, ...) are
// shared modules loaded the first time their registry entry is asked to open
// a file or read its title, so a program that never meets such a file never
// loads them. The CD module is also loaded when the selector lists a disc (a
// drive or a ".cue", ".nrg" or ".toc" image) or the page of drives, for
// which it is asked what drives the machine has.
//
// A module is a program module "NAME.so" (platform/lazy_library.h says where
// it is looked for). It exports one C function, kFormatModuleEntryName, of
// type FormatModuleEntryFn, and nothing else. The vorn code it calls is the
// shared core's (libvorn_core.so, beside it), the program's own, so the module
// writes to the program's log, reads its settings, draws with its renderer and
// fonts.
//
// A module that is missing or cannot load is logged ("format module NAME:
// why", to the global log and stderr, once per format) and its formats are
// refused; it is never retried.
// Threads: any thread may call; the first load is done once under a flag.
#pragma once

#include <string>
#include <vector>

#include "engine/sound_format_registry.h"
#include "formats/cd_audio_sound_file.h"
#include "platform/version.h"

namespace vorn {

// What a module serves.
struct FormatModule {
    // Fills `entry`'s create and title probe for format `index`; false when
    // the module does not serve that index.
    bool (*fill)(int index, SoundFormatEntry* entry) = nullptr;
    // Disc sources as folders of their tracks (the CD module; null elsewhere).
    bool (*listDisc)(const std::string& source, std::vector<CdTrackRow>* rows) = nullptr;
    std::vector<std::string> (*discDrives)() = nullptr;
};

// The entry: answers what the module serves; null when the loading program
// (its CoreBuildId() in `build`) or the core the module met is of another
// build than the module (VORN_BUILD_ID, set by the build).
using FormatModuleEntryFn = const FormatModule* (*)(const char* build);
inline constexpr const char kFormatModuleEntryName[] = "VornFormatModuleEntry";
// Defines a module's entry from a FormatModule initialiser:
// VORN_FORMAT_MODULE({Fill}) or VORN_FORMAT_MODULE({Fill, ListDisc, Drives}).
#define VORN_FORMAT_MODULE(...)                                                                    \
    extern "C" __attribute__((visibility("default"))) const vorn::FormatModule*                    \
    VornFormatModuleEntry(const char* build) {                                                     \
        static const vorn::FormatModule s_module __VA_ARGS__;                                      \
        return vorn::IsCoreBuild(build) && vorn::IsCoreBuild(VORN_BUILD_ID) ? &s_module : nullptr; \
    }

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

// The CD module's disc services, loading it on first use: the tracks of a
// drive or disc image (false when `source` is none or the module is missing;
// only a block device or a ".cue", ".nrg" or ".toc" file is handed to the
// module, so listing a plain folder never loads it) and the drives on this
// machine.
bool ListDiscThroughModule(const std::string& source, std::vector<CdTrackRow>* rows);
std::vector<std::string> DiscDrivesThroughModule();

}  // namespace vorn
