// SPDX-License-Identifier: MIT
// The DSP registry and the plug-in host.
//
// One mutex (s_mutex) guards the registry entries and the list of loaded
// plug-ins. It is taken by the main thread (start-up, the plug-ins command), the
// display thread (names, assignments) and the shell; never by the sound
// thread. While holding it a thread may take one bus lock at a time (to hand
// over an assignment or to see which libraries the slots use), never the
// other way round. No plug-in code runs under it: an assigned effect is made
// and opened while it is free (its library marked as in use meanwhile), and
// the buses' retired effects are deleted (Reap) only while it is free.
//
// A plug-in library stays loaded while any slot holds one of its effects or
// awaits one of its factories, or one of its effects waits to be deleted; its
// release only happens on request (command plug-ins command with 1) and skips
// libraries still in use.
#include "engine/dsp/dsp_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/dsp/builtin_effects.h"
#include "engine/dsp/dsp_bus.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/program_folder.h"

namespace vorn {

namespace {

constexpr unsigned kPluginColour = 0xF000;
// A plug-in whose record list never ends is read no further than this.
constexpr int kMaxRecordsPerPlugin = 4096;

struct Entry {
    XDspInformation info;
    const void* library;  // null for the program's own records
};

struct Plugin {
    std::string fileName;
    std::string path;
    std::unique_ptr<DynamicLibrary> library;
};

std::mutex s_mutex;
std::vector<Entry> s_entries;
// Never destroyed: at exit the buses may still delete plug-in effects, so
// their code must stay mapped until the process ends.
std::vector<Plugin>& s_plugins = *new std::vector<Plugin>;

std::atomic<DspPrinter> s_print{nullptr};

void Print(const std::string& line) {
    if (auto print = s_print.load()) print(line, kPluginColour);
}

const char* NameAt(const char* names, int which) {
    if (!names) return nullptr;
    const char* p = names;
    for (int i = 0; i < which; ++i) {
        if (*p == '\0') return nullptr;  // an empty text ends the block
        p += std::strlen(p) + 1;
    }
    return p;
}

int RegisterLocked(const XDspInformation* info, const void* library) {
    if (!info || !info->factory || !info->names) return -1;
    // Index 0 must stay the built-in empty entry: a record named "NULL"
    // would otherwise replace it and make every "empty" slot create effects.
    if (std::strcmp(info->names, "NULL") == 0) return -1;
    for (size_t i = s_entries.size(); i-- > 0;) {
        const char* name = s_entries[i].info.names;
        if (name && std::strcmp(name, info->names) == 0) {
            s_entries[i] = Entry{*info, library};
            return static_cast<int>(i);
        }
    }
    s_entries.push_back(Entry{*info, library});
    return 0;
}

void ResetLocked() {
    s_entries.clear();
    const XDspInformation* builtins = BuiltinDspEffects();
    for (int i = 0; i < kBuiltinDspCount; ++i) s_entries.push_back(Entry{builtins[i], nullptr});
}

const void* FindLibraryLocked(XDspFactory factory) {
    if (!factory) return nullptr;
    for (const Entry& e : s_entries)
        if (e.info.factory == factory) return e.library;
    return nullptr;
}

// Libraries an effect is being made from, with their counts (s_mutex).
std::multiset<const void*> s_making;

// Makes the effect on the calling thread with s_mutex free, then hands it to
// the slot. `resolve` (under s_mutex) gives the factory; false: nothing to do.
template <class Resolve>
bool SetSlot(int code, int registryIndex, Resolve&& resolve) {
    if (code < 0) return false;
    const int bus = DspCodeBus(code);
    if (bus >= kDspBusCount) return false;
    const int slot = DspCodeSlot(code);
    DspBuses* buses = InstalledDspBuses();
    if (!buses) return false;
    DspBus& target = buses->Bus(bus);
    // A code beyond the bus's slots (the mixer included) changes nothing.
    if (slot >= target.SlotCount()) return true;
    XDspFactory factory = nullptr;
    const void* library = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        if (!resolve(&factory)) return false;
        library = FindLibraryLocked(factory);
        s_making.insert(library);  // not released while its code runs below
    }
    int rate = 0;
    XDsp* made = registryIndex != 0 ? target.MakeEffect(factory, &rate) : nullptr;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        target.HandMade(slot, registryIndex, made, rate, library, factory);
        s_making.erase(s_making.find(library));
    }
    return true;
}

// Deletes the effects the buses have finished with; never under s_mutex, as
// it runs plug-in code (Close and destructors).
void ReapBuses() {
    DspBuses* buses = InstalledDspBuses();
    for (int b = 0; buses && b < kDspBusCount; ++b) buses->Bus(b).Reap();
}

struct PluginFile {
    std::string name;
    std::string path;
};

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// "*.so" of the program folder's "dsp" folder, then of the data folder's for
// names not seen yet; each folder in name order.
std::vector<PluginFile> ListPluginFiles() {
    std::vector<PluginFile> files;
    std::set<std::string> seen;
    std::vector<std::string> roots = {ProgramFolder() + "dsp/"};
    std::string data = PluginFolder();
    if (data != roots[0]) roots.push_back(data);
    for (const std::string& root : roots) {
        auto listing = ListDirectory(root);
        if (!listing) continue;
        std::vector<std::string> names;
        for (const DirEntry& e : *listing)
            if (!e.isDirectory() && EndsWith(e.name, ".so")) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names)
            if (seen.insert(n).second) files.push_back(PluginFile{n, root + n});
    }
    return files;
}

Plugin* FindPlugin(const std::string& path) {
    for (Plugin& p : s_plugins)
        if (p.path == path) return &p;
    return nullptr;
}

void LoadPlugin(const PluginFile& file) {
    Plugin* plugin = FindPlugin(file.path);
    bool fresh = plugin == nullptr;
    Plugin loaded;
    if (fresh) {
        loaded.fileName = file.name;
        loaded.path = file.path;
        loaded.library = std::make_unique<DynamicLibrary>();
        if (!loaded.library->Open(file.path)) return;  // not a loadable library: skipped
        plugin = &loaded;
    }
    auto get = plugin->library->Function<GetXDspInformationFn>(kGetXDspInformationName);
    if (!get) return;  // a library without the export is skipped (and closed when new)
    const void* handle = plugin->library.get();
    if (fresh) {
        s_plugins.push_back(std::move(loaded));
        plugin = &s_plugins.back();
    }
    XDspInformation* records = nullptr;
    try {
        records = get(0);
    } catch (...) {
        records = nullptr;  // nothing of a throwing plug-in is registered
    }
    if (!records) return;
    for (int i = 0; i < kMaxRecordsPerPlugin && records[i].factory; ++i) {
        const XDspInformation& record = records[i];
        int index = RegisterLocked(&record, handle);
        const char* status = index < 0 ? "failed" : index > 0 ? "reloaded" : "loaded";
        Print(plugin->fileName + "::" + (record.names ? record.names : "") + "..." + status + "\n");
    }
}

std::set<const void*> LibrariesInUse() {
    std::set<const void*> used;
    DspBuses* buses = InstalledDspBuses();
    for (int b = 0; buses && b < kDspBusCount; ++b)
        buses->Bus(b).ForEachLibrary([&](const void* lib) { used.insert(lib); });
    used.insert(s_making.begin(), s_making.end());
    return used;
}

void ReleasePluginsLocked() {
    std::set<const void*> used = LibrariesInUse();
    for (auto it = s_plugins.begin(); it != s_plugins.end();) {
        const void* handle = it->library.get();
        if (used.count(handle)) {
            ++it;
            continue;
        }
        // Its records must not outlive its code.
        s_entries.erase(std::remove_if(s_entries.begin(), s_entries.end(),
                                       [&](const Entry& e) { return e.library == handle; }),
                        s_entries.end());
        std::string name = it->fileName;
        it = s_plugins.erase(it);
        Print(name + "...Release\n");
    }
}

}  // namespace

void SetDspRegistryPrinter(DspPrinter print) { s_print.store(print); }

int ResetDspRegistry() {
    std::lock_guard<std::mutex> hold(s_mutex);
    ResetLocked();
    return static_cast<int>(s_entries.size());
}

int RegisterDspEffect(const XDspInformation* info, const void* library) {
    std::lock_guard<std::mutex> hold(s_mutex);
    return RegisterLocked(info, library);
}

int ScanDspPlugins(int mode) {
    // An effect retired after this keeps its library until the next release.
    if (mode == 1) ReapBuses();
    std::lock_guard<std::mutex> hold(s_mutex);
    std::vector<PluginFile> files = ListPluginFiles();
    if (mode == 0) {
        for (const PluginFile& f : files) LoadPlugin(f);
    } else if (mode == 1) {
        ReleasePluginsLocked();
    }
    return static_cast<int>(files.size());
}

void UnloadDspPlugins() {
    bool emptied = false;
    DspBuses* buses = InstalledDspBuses();
    for (int b = 0; buses && b < kDspBusCount; ++b) {
        DspBus& bus = buses->Bus(b);
        for (int slot = 0; slot < bus.SlotCount(); ++slot) {
            if (!bus.SlotInUse(slot)) continue;
            SetDspSlotEffect(DspSlotCode(b, slot), 0, nullptr);
            emptied = true;
        }
    }
    if (emptied) return;
    ScanDspPlugins(1);
    ResetDspRegistry();
}

const char* GetDspEffectName(int index) {
    if (index == -1) return "MIXER";
    std::lock_guard<std::mutex> hold(s_mutex);
    if (index < 0 || index >= static_cast<int>(s_entries.size())) return nullptr;
    return NameAt(s_entries[static_cast<size_t>(index)].info.names, 0);
}

const char* GetDspParam1Name(int index) {
    if (index == -1) return "FIR-VOL";
    std::lock_guard<std::mutex> hold(s_mutex);
    if (index < 0 || index >= static_cast<int>(s_entries.size())) return nullptr;
    return NameAt(s_entries[static_cast<size_t>(index)].info.names, 1);
}

const char* GetDspParam2Name(int index) {
    if (index == -1) return "IIR-VOL";
    std::lock_guard<std::mutex> hold(s_mutex);
    if (index < 0 || index >= static_cast<int>(s_entries.size())) return nullptr;
    return NameAt(s_entries[static_cast<size_t>(index)].info.names, 2);
}

int GetDspEffectCount() {
    std::lock_guard<std::mutex> hold(s_mutex);
    return static_cast<int>(s_entries.size());
}

bool SetDspSlotEffect(int code, int registryIndex, XDspFactory factory) {
    const bool done = SetSlot(code, registryIndex, [&](XDspFactory* f) {
        *f = factory;
        return true;
    });
    ReapBuses();
    return done;
}

void AssignDspEffect(int code, int registryIndex) {
    if (code == -1) code = GetSelectedDspCode();
    SetSlot(code, registryIndex, [&](XDspFactory* f) {
        if (registryIndex < 0 || registryIndex >= static_cast<int>(s_entries.size())) return false;
        *f = s_entries[static_cast<size_t>(registryIndex)].info.factory;
        return true;
    });
    ReapBuses();
}

}  // namespace vorn
