// SPDX-License-Identifier: MIT
#include "platform/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "platform/program_folder.h"

namespace vorn {

void* LazyLibrary::Call(const char* name) {
    std::call_once(m_once, [this] {
        m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* why = dlerror();
            fprintf(stderr, "vorn: %s does not load (%s); what needs it fails\n", m_soname,
                    why ? why : "?");
        }
    });
    if (!m_handle) return nullptr;
    void* call = dlsym(m_handle, name);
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

void* ProgramModuleEntry(const char* name, const char* entry, std::string* why) {
    struct Module {
        void* handle = nullptr;
        std::string why;
    };
    static std::mutex s_lock;
    static auto* s_modules = new std::map<std::string, Module>;  // never unloaded
    std::lock_guard<std::mutex> hold(s_lock);
    auto [it, fresh] = s_modules->try_emplace(name);
    Module& m = it->second;
    if (fresh) {
        m.why = std::string(name) + ": not found beside the program";
        for (const std::string& path : ProgramModuleCandidates(name)) {
            if (access(path.c_str(), F_OK) != 0) continue;
            m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!m.handle) {
                const char* e = dlerror();
                m.why = path + ": " + (e ? e : "does not load");
            }
            break;
        }
    }
    void* call = m.handle ? dlsym(m.handle, entry) : nullptr;
    if (!call && why) *why = m.handle ? std::string(name) + " lacks " + entry : m.why;
    return call;
}

}  // namespace vorn
