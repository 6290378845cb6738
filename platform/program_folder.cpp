// SPDX-License-Identifier: MIT
#include "platform/program_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/files.h"

namespace vorn {

namespace {

std::mutex s_lock;
std::string s_folder;

std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

std::string DefaultFolder() {
    if (const char* h = getenv("VORN_HOME"); h && *h) return WithSlash(h);
    if (const char* x = getenv("XDG_DATA_HOME"); x && *x)
        return WithSlash(std::string(x) + "/vorn");
    const char* home = getenv("HOME");
    return WithSlash(std::string(home && *home ? home : "/tmp") + "/.local/share/vorn");
}

// The build tree holding the executable, with a trailing '/'; empty for an
// installed program.
std::string BuildTreeRoot() {
    static const std::string s_root = [] {
        std::string dir = ExecutableFolder();
        for (int up = 0; up <= 4 && !dir.empty(); ++up) {
            if (FileExists(dir + "/CMakeCache.txt") && IsDirectory(dir + "/assets"))
                return WithSlash(dir);
            size_t slash = dir.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            dir.resize(slash);
        }
        return std::string{};
    }();
    return s_root;
}

std::string Installed(const char* relative) {
    std::string exe = ExecutableFolder();
    return exe.empty() ? std::string{} : WithSlash(exe + "/" + relative);
}

}  // namespace

std::string ExecutableFolder() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    buf.resize(static_cast<size_t>(n));
    size_t slash = buf.rfind('/');
    return slash == std::string::npos ? std::string{} : buf.substr(0, slash);
}

std::string ModuleFolder() {
    std::string build = BuildTreeRoot();
    return build.empty() ? Installed(VORN_REL_MODULE_DIR) : build + "lib/vorn/";
}

std::string PluginFolder() {
    if (const char* d = getenv("VORN_DATA_DIR"); d && *d) return WithSlash(d) + "dsp/";
    std::string build = BuildTreeRoot();
    return build.empty() ? ModuleFolder() + "dsp/" : build + "assets/dsp/";
}

std::string ProgramFolder() {
    std::lock_guard<std::mutex> g(s_lock);
    if (s_folder.empty()) {
        s_folder = DefaultFolder();
        MakeFolders(s_folder);
    }
    return s_folder;
}

void SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(s_lock);
    s_folder = WithSlash(folder);
    MakeFolders(s_folder);
}

std::string DataFolder() {
    if (const char* d = getenv("VORN_DATA_DIR"); d && *d) return WithSlash(d);
    std::string build = BuildTreeRoot();
    return build.empty() ? Installed(VORN_REL_DATA_DIR) : build + "assets/";
}

std::string FindAsset(const std::string& relative) {
    for (const std::string& root : {ProgramFolder(), DataFolder()}) {
        std::string p = root + relative;
        if (FileExists(p) || IsDirectory(p)) return p;
    }
    return {};
}

}  // namespace vorn
