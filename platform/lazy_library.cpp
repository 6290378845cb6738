// SPDX-License-Identifier: MIT
#include "platform/lazy_library.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/program_folder.h"

namespace vorn {

bool LazyLibrary::Load(std::string* why) {
    std::call_once(m_once, [this] {
        auto* library = new DynamicLibrary;
        if (library->Open(m_soname)) {
            m_library = library;
            return;
        }
        m_why = std::string(m_soname) + " does not load (" + library->Error() + ")";
        fprintf(stderr, "vorn: %s; what needs it fails\n", m_why.c_str());
        delete library;
    });
    if (!m_library && why) *why = m_why;
    return m_library != nullptr;
}

void* LazyLibrary::Call(const char* name) {
    if (!Load()) return nullptr;
    void* call = m_library->Symbol(name);
    if (!call) fprintf(stderr, "vorn: %s lacks %s\n", m_soname, name);
    return call;
}

std::vector<std::string> ProgramModuleCandidates(const char* name) {
    std::vector<std::string> paths;
    std::string file = std::string(name) + ".so";
    std::string dir = ExecutableFolder();
    if (!dir.empty()) {
        paths.push_back(dir + "/" + file);
        paths.push_back(ModuleFolder() + file);
    }
    return paths;
}

namespace {

struct Module {
    DynamicLibrary library;
    std::string why;
};
std::mutex s_modulesLock;

// Modules stay loaded until exit: what they made may live that long.
Module& LoadedModule(std::map<std::string, Module>& cache, const std::string& key,
                     const std::string& path) {
    auto [it, fresh] = cache.try_emplace(key);
    Module& m = it->second;
    if (fresh && !path.empty() && !m.library.Open(path)) m.why = path + ": " + m.library.Error();
    return m;
}

void* EntryOf(const Module& m, const std::string& name, const char* entry, std::string* why) {
    void* call = m.library.IsOpen() ? m.library.Symbol(entry) : nullptr;
    if (!call && why) *why = m.library.IsOpen() ? name + " lacks " + entry : m.why;
    return call;
}

}  // namespace

void* ProgramModuleEntry(const char* name, const char* entry, std::string* why) {
    static auto* s_byName = new std::map<std::string, Module>;
    std::lock_guard<std::mutex> hold(s_modulesLock);
    std::string path;
    if (s_byName->find(name) == s_byName->end()) {
        for (const std::string& candidate : ProgramModuleCandidates(name)) {
            if (access(candidate.c_str(), F_OK) == 0) {
                path = candidate;
                break;
            }
        }
    }
    Module& m = LoadedModule(*s_byName, name, path);
    if (m.why.empty() && !m.library.IsOpen())
        m.why = std::string(name) + ": not found beside the program";
    return EntryOf(m, name, entry, why);
}

void* ProgramModuleEntryAt(const std::string& path, const char* entry, std::string* why) {
    static auto* s_byPath = new std::map<std::string, Module>;
    std::lock_guard<std::mutex> hold(s_modulesLock);
    return EntryOf(LoadedModule(*s_byPath, path, path), path, entry, why);
}

}  // namespace vorn
