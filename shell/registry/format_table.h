// SPDX-License-Identifier: MIT
// The formats in one table: one row per registry entry, in the registry's
// order, saying where its source comes from (built in, or the module that
// serves it) and how the Open dialog offers it. The start-up's registration,
// the routing to the modules and the dialog's filters are all made from it.
//
// Match and query are the engine's (BuiltinFormatEntries), by the row's
// index: the engine, the selector and the adapters' tests build the registry
// from them without the shell.
//
// A format is added by one row here (and the engine's match), plus, for a
// heavy library, one module folder entry (modules/).
#pragma once

#include <array>

#include "engine/sound_format_registry.h"

namespace vorn {

struct FormatRow {
    int index;
    // The module serving the entry ("vorn_fmt_NAME"); null: built in.
    const char* module;
    // Built in: the adapter's create and title probe. A module row leaves
    // them null; `moduleProbe` says whether the module has a title probe.
    SoundFormatCreate create;
    SoundFormatTitleProbe probe;
    bool moduleProbe;
    // The Open dialog's group ("Mp3", "Media", "Mod", "Etc") and the name
    // patterns it offers, each one the entry's match accepts; null: not offered.
    const char* dialogGroup;
    const char* dialogPatterns;
};

// The rows, row i for registry index i.
const std::array<FormatRow, kFormatCount>& FormatTable();

// The dialog's groups in the order it lists them.
inline constexpr const char* kDialogGroups[] = {"Mp3", "Media", "Mod", "Etc"};

}  // namespace vorn
