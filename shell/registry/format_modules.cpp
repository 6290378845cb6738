// SPDX-License-Identifier: MIT
#include "shell/registry/format_modules.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "platform/lazy_library.h"
#include "shell/registry/format_table.h"

namespace vorn {
namespace {

const FormatRow* FindRoute(int index) {
    if (index < 0 || index >= kFormatCount) return nullptr;
    const FormatRow& row = FormatTable()[static_cast<size_t>(index)];
    return row.module ? &row : nullptr;
}

// The resolved entry of one format; filled once.
struct RoutedEntry {
    std::once_flag once;
    SoundFormatEntry entry;
};
std::array<RoutedEntry, kFormatCount> s_routed;

// What each module serves, asked once (loaded modules stay loaded until exit).
struct ModuleEntry {
    std::once_flag once;
    const FormatModule* served = nullptr;
};
std::array<ModuleEntry, kFormatCount> s_modules;

// One slot per module name (that of the first row naming it).
ModuleEntry& ModuleSlot(const char* name) {
    for (const FormatRow& row : FormatTable())
        if (row.module && std::string_view(row.module) == name)
            return s_modules[static_cast<size_t>(row.index)];
    return s_modules[0];
}

void Refuse(const std::string& why) {
    std::string line = "format module " + why + "; its formats are refused\n";
    GlobalLog().Write(line);
    fputs(line.c_str(), stderr);
}

// Loads module `name` (or the file at `path`) and tells it this program's
// build; null with the reason.
const FormatModule* Load(const char* name, const std::string& path, std::string* why) {
    auto entry = reinterpret_cast<FormatModuleEntryFn>(
        name ? ProgramModuleEntry(name, kFormatModuleEntryName, why)
             : ProgramModuleEntryAt(path, kFormatModuleEntryName, why));
    if (!entry) return nullptr;
    const FormatModule* served = entry(CoreBuildId());
    if (!served) *why = (name ? std::string(name) : path) + ": built for another program";
    return served;
}

// Fills `entry` from what a module serves; false with the reason.
bool Fill(const FormatModule& served, int index, SoundFormatEntry* entry, std::string* why) {
    SoundFormatEntry filled;
    if (!served.fill || !served.fill(index, &filled) || !filled.create) {
        *why = "does not serve format " + std::to_string(index);
        return false;
    }
    entry->create = filled.create;
    entry->titleProbe = filled.titleProbe;
    return true;
}

// What module `name` serves, loading it on the first ask; one search and
// one refusal per module, whichever caller asks first.
const FormatModule* Served(const char* name) {
    ModuleEntry& module = ModuleSlot(name);
    std::call_once(module.once, [&] {
        std::string why;
        module.served = Load(name, {}, &why);
        if (!module.served) Refuse(why);
    });
    return module.served;
}

const SoundFormatEntry& Resolve(int index) {
    RoutedEntry& routed = s_routed[static_cast<size_t>(index)];
    std::call_once(routed.once, [&] {
        const char* name = FormatModuleName(index);
        const FormatModule* served = Served(name);
        if (!served) return;
        std::string why;
        if (!Fill(*served, index, &routed.entry, &why)) {
            routed.entry = {};
            Refuse(std::string(name) + ": " + why);
        }
    });
    return routed.entry;
}

template <int Index>
XSoundFile* CreateThroughModule() {
    const SoundFormatEntry& e = Resolve(Index);
    return e.create ? e.create() : nullptr;
}

template <int Index>
bool ProbeTitleThroughModule(const char* fullPath, int reserved, char* title) {
    const SoundFormatEntry& e = Resolve(Index);
    return e.titleProbe && e.titleProbe(fullPath, reserved, title);
}

template <int Index>
void Route(std::vector<SoundFormatEntry>& entries) {
    const FormatRow* route = FindRoute(Index);
    if (!route || entries.size() <= static_cast<size_t>(Index)) return;
    entries[Index].create = &CreateThroughModule<Index>;
    entries[Index].titleProbe = route->moduleProbe ? &ProbeTitleThroughModule<Index> : nullptr;
}

template <int... Index>
void RouteAll(std::vector<SoundFormatEntry>& entries, std::integer_sequence<int, Index...>) {
    (Route<Index>(entries), ...);
}

}  // namespace

const char* FormatModuleName(int index) {
    const FormatRow* route = FindRoute(index);
    return route ? route->module : nullptr;
}

bool LoadFormatModuleEntry(const std::string& path, int index, SoundFormatEntry* entry,
                           std::string* why) {
    const FormatModule* served = Load(nullptr, path, why);
    return served && Fill(*served, index, entry, why);
}

bool ListDiscThroughModule(const std::string& source, std::vector<CdTrackRow>* rows) {
    // Decided without loading the module: every folder the selector lists is
    // asked, and most are no disc.
    if (!IsDiscSource(source)) return false;
    const FormatModule* served = Served(FormatModuleName(kFormatCdTrack));
    return served && served->listDisc && served->listDisc(source, rows);
}

std::vector<std::string> DiscDrivesThroughModule() {
    const FormatModule* served = Served(FormatModuleName(kFormatCdTrack));
    if (!served || !served->discDrives) return {};
    return served->discDrives();
}

void RouteFormatsToModules(std::vector<SoundFormatEntry>& entries) {
    RouteAll(entries, std::make_integer_sequence<int, kFormatCount>{});
}

}  // namespace vorn
