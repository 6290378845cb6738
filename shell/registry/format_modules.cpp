// SPDX-License-Identifier: MIT
#include "shell/registry/format_modules.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/io/debug_log.h"
#include "platform/lazy_library.h"

namespace vorn {
namespace {

// Which module serves which entry. FFmpeg also carries the MP4 reader of the
// AAC source, so both sit in one module. `probe`: the entry has a title probe.
struct ModuleRoute {
    int index;
    const char* module;
    bool probe;
};
constexpr std::array<ModuleRoute, 7> kRoutes{{
    {kFormatModule, "vorn_fmt_module", true},     // libopenmpt
    {kFormatCdTrack, "vorn_fmt_cd", true},        // libcdio
    {kFormatChipMusic, "vorn_fmt_chip", false},   // libgme
    {kFormatMedia, "vorn_fmt_media", false},      // FFmpeg
    {kFormatAacMp4, "vorn_fmt_media", false},     // FAAD2 + FFmpeg's demuxer
    {kFormatMidi, "vorn_fmt_midi", false},        // FluidSynth
    {kFormatGameList, "vorn_fmt_arcade", false},  // pugixml, minizip, libarchive, the boards
}};

const ModuleRoute* FindRoute(int index) {
    for (const ModuleRoute& r : kRoutes)
        if (r.index == index) return &r;
    return nullptr;
}

// The resolved entry of one format; filled once.
struct RoutedEntry {
    std::once_flag once;
    SoundFormatEntry entry;
};
std::array<RoutedEntry, kFormatCount> s_routed;

// Each module's entry, asked once (loaded modules stay loaded until exit).
struct ModuleEntry {
    std::once_flag once;
    FormatModuleEntryFn fill = nullptr;
};
std::array<ModuleEntry, kRoutes.size()> s_modules;

// One slot per module name (the first route naming it).
ModuleEntry& ModuleSlot(const char* name) {
    for (size_t i = 0; i < kRoutes.size(); ++i)
        if (std::string_view(kRoutes[i].module) == name) return s_modules[i];
    return s_modules[0];
}

void Refuse(const std::string& why) {
    std::string line = "format module " + why + "; its formats are refused\n";
    GlobalLog().Write(line);
    fputs(line.c_str(), stderr);
}

// Fills `entry` from a module's entry function; false with the reason.
bool Fill(FormatModuleEntryFn fill, int index, SoundFormatEntry* entry, std::string* why) {
    SoundFormatEntry filled;
    if (!fill(index, &filled) || !filled.create) {
        *why = "does not serve format " + std::to_string(index);
        return false;
    }
    entry->create = filled.create;
    entry->titleProbe = filled.titleProbe;
    return true;
}

const SoundFormatEntry& Resolve(int index) {
    RoutedEntry& routed = s_routed[static_cast<size_t>(index)];
    std::call_once(routed.once, [&] {
        const char* name = FormatModuleName(index);
        ModuleEntry& module = ModuleSlot(name);
        // One search and one refusal per module, whichever format asks first.
        std::call_once(module.once, [&] {
            std::string why;
            module.fill = reinterpret_cast<FormatModuleEntryFn>(
                ProgramModuleEntry(name, kFormatModuleEntryName, &why));
            if (!module.fill) Refuse(why);
        });
        if (!module.fill) return;
        std::string why;
        if (!Fill(module.fill, index, &routed.entry, &why)) {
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
    const ModuleRoute* route = FindRoute(Index);
    if (!route || entries.size() <= static_cast<size_t>(Index)) return;
    entries[Index].create = &CreateThroughModule<Index>;
    entries[Index].titleProbe = route->probe ? &ProbeTitleThroughModule<Index> : nullptr;
}

template <int... Index>
void RouteAll(std::vector<SoundFormatEntry>& entries, std::integer_sequence<int, Index...>) {
    (Route<Index>(entries), ...);
}

}  // namespace

const char* FormatModuleName(int index) {
    const ModuleRoute* route = FindRoute(index);
    return route ? route->module : nullptr;
}

bool LoadFormatModuleEntry(const std::string& path, int index, SoundFormatEntry* entry,
                           std::string* why) {
    auto fill = reinterpret_cast<FormatModuleEntryFn>(
        ProgramModuleEntryAt(path, kFormatModuleEntryName, why));
    return fill && Fill(fill, index, entry, why);
}

void RouteFormatsToModules(std::vector<SoundFormatEntry>& entries) {
    RouteAll(entries, std::make_integer_sequence<int, kFormatCount>{});
}

}  // namespace vorn
