// SPDX-License-Identifier: MIT
#include "shell/registry/format_modules.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/io/debug_log.h"
#include "platform/dynamic_library.h"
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

// Where each module was found (loaded modules stay loaded until exit).
struct LoadedModule {
    std::once_flag once;
    std::string path;  // empty when no candidate exists
};
std::array<LoadedModule, kRoutes.size()> s_modules;

// One slot per module name (the first route naming it).
LoadedModule& ModuleSlot(const char* name) {
    for (size_t i = 0; i < kRoutes.size(); ++i)
        if (std::string_view(kRoutes[i].module) == name) return s_modules[i];
    return s_modules[0];
}

void Refuse(const char* name, const std::string& why) {
    std::string line =
        std::string("format module ") + name + ": " + why + "; its formats are refused\n";
    GlobalLog().Write(line);
    fputs(line.c_str(), stderr);
}

const SoundFormatEntry& Resolve(int index) {
    RoutedEntry& routed = s_routed[static_cast<size_t>(index)];
    std::call_once(routed.once, [&] {
        const char* name = FormatModuleName(index);
        LoadedModule& module = ModuleSlot(name);
        // One search and one "not found" per module, whichever format asks first.
        std::call_once(module.once, [&] {
            for (const std::string& path : ProgramModuleCandidates(name)) {
                if (access(path.c_str(), F_OK) == 0) {
                    module.path = path;
                    return;
                }
            }
            Refuse(name, "not found beside the program");
        });
        if (module.path.empty()) return;
        std::string why;
        if (!LoadFormatModuleEntry(module.path, index, &routed.entry, &why)) {
            routed.entry = {};
            Refuse(name, module.path + ": " + why);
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
    // Kept open for the life of the process: dlopen counts references, so a
    // second open of the same file is cheap and never unloads it.
    auto* lib = new DynamicLibrary;
    if (!lib->Open(path)) {
        *why = lib->Error();
        delete lib;
        return false;
    }
    auto fill = lib->Function<FormatModuleEntryFn>(kFormatModuleEntryName);
    SoundFormatEntry filled;
    if (!fill) {
        *why = std::string("no ") + kFormatModuleEntryName;
    } else if (!fill(index, &filled) || !filled.create) {
        *why = "does not serve format " + std::to_string(index);
    } else {
        entry->create = filled.create;
        entry->titleProbe = filled.titleProbe;
        // Never closed: sources made by the module may live until exit.
        static std::mutex s_keptLock;
        static auto* s_kept = new std::vector<DynamicLibrary*>;
        std::lock_guard<std::mutex> hold(s_keptLock);
        s_kept->push_back(lib);
        return true;
    }
    delete lib;
    return false;
}

void RouteFormatsToModules(std::vector<SoundFormatEntry>& entries) {
    RouteAll(entries, std::make_integer_sequence<int, kFormatCount>{});
}

}  // namespace vorn
