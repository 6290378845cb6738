// SPDX-License-Identifier: MIT
// Libraries loaded on first use. Every library mapped at start costs start-up
// time (the render tool is meant to start in a few milliseconds) and most runs
// never meet a zip, an MP3 tag or a speed change.
//
// Every library the program loads at run time goes through here (and through
// DynamicLibrary beneath it, the one place that calls dlopen).
//
// LazyLibrary: a system C library by its soname, which the build takes from
// the library it compiled against (platform/library_names.h, generated). A
// "lazy_NAME.cpp" file
// defines each call the program makes under the library's own name, hidden
// from other shared objects, as a forwarder to the loaded library; callers
// include the library's header and call it as usual, and the library is not
// linked. When it does not load, its calls fail the way the library reports
// failure (a null handle, an error code) and the reason is said once on
// stderr.
//
// Program modules: our own shared objects ("NAME.so") that wrap a C++ library
// behind one C entry point; looked up beside the executable, then in the
// module folder (platform/program_folder.h; never the current folder or an
// environment path).
// Threads: any thread may call; each library loads once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace vorn {

class LazyLibrary {
public:
    explicit constexpr LazyLibrary(const char* soname) : m_soname(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The library's call `name`, loading the library on the first ask; null
    // when the library or the call is missing.
    void* Call(const char* name);
    // Loads the library on the first ask; false with the reason in `why`
    // when it does not load.
    bool Load(std::string* why = nullptr);

private:
    const char* m_soname;
    std::once_flag m_once;
    DynamicLibrary* m_library = nullptr;  // never unloaded
    std::string m_why;
};

// Defines the library call `name` (declared by its header) with parameters
// `params` as a forwarder passing `args`; returns `failure` when the call is
// missing. Hidden: other shared objects that link the library keep theirs.
#define VORN_LAZY_CALL(library, ret, name, params, args, failure)                            \
    __attribute__((visibility("hidden"))) ret name params {                                  \
        static const auto s_call = reinterpret_cast<decltype(&::name)>(library.Call(#name)); \
        if (!s_call) return failure;                                                         \
        return s_call args;                                                                  \
    }
#define VORN_LAZY_VOID_CALL(library, name, params, args)                                     \
    __attribute__((visibility("hidden"))) void name params {                                 \
        static const auto s_call = reinterpret_cast<decltype(&::name)>(library.Call(#name)); \
        if (s_call) s_call args;                                                             \
    }

// Where program module `name` is looked for, first match first.
std::vector<std::string> ProgramModuleCandidates(const char* name);

// The C entry point `entry` of program module `name`, loading it on the
// first ask (kept loaded until exit); null with the reason in `why` when the
// module is not found, does not load or lacks the entry.
void* ProgramModuleEntry(const char* name, const char* entry, std::string* why);

// The same for the module at `path` (tests, tools); loaded once per path.
void* ProgramModuleEntryAt(const std::string& path, const char* entry, std::string* why);

}  // namespace vorn
