// SPDX-License-Identifier: MIT
// The program folder: where everything kept "beside the program" lives
// (settings, lists, history, caches, logs, recordings). $VORN_HOME when set,
// else $XDG_DATA_HOME/vorn (default ~/.local/share/vorn). Read-only assets
// (parts/, www/, dsp/, default configuration) are looked up there first, then
// in the data folder of the build tree or of the installation.
//
// Build tree or installation: a program whose folder (or a folder up to four
// levels above it) holds "CMakeCache.txt" and "assets/" runs from its build
// tree; otherwise the installed folders are found relative to the executable
// (bin/ -> share/vorn, lib.../vorn as configured), so an installed tree can be
// moved or staged under DESTDIR and no build path is needed.
#pragma once

#include <string>

namespace vorn {

// The program folder with a trailing '/', created on first use. Fixed for the
// life of the process once asked, unless SetProgramFolder changes it. A copy:
// workers read it while a test may be changing it.
std::string ProgramFolder();
// For tests and the command line: use `folder` from now on (created).
void SetProgramFolder(const std::string& folder);

// The first existing path of `relative` under the program folder, then the
// data folders; empty when none exists.
std::string FindAsset(const std::string& relative);
// The read-only data folder (build tree assets or installed share/vorn), with
// a trailing '/'. $VORN_DATA_DIR overrides it.
std::string DataFolder();
// The folder of the running executable, without a trailing '/'; empty when
// it cannot be read.
std::string ExecutableFolder();
// The folder of the program modules ("build/lib/vorn/" in a build tree, the
// configured libdir's "vorn/" when installed), with a trailing '/'.
std::string ModuleFolder();
// The folder of the DSP plug-ins that come with the program (the build tree's
// "assets/dsp/", the installed module folder's "dsp/"), with a trailing '/';
// the data folder's "dsp/" when $VORN_DATA_DIR is set.
std::string PluginFolder();

}  // namespace vorn
