// SPDX-License-Identifier: MIT
#include "platform/program_folder.h"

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

}  // namespace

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
    if (IsDirectory(VORN_BUILD_DATA_DIR)) return WithSlash(VORN_BUILD_DATA_DIR);
    return WithSlash(VORN_INSTALL_DATA_DIR);
}

std::string FindAsset(const std::string& relative) {
    for (const std::string& root : {ProgramFolder(), DataFolder()}) {
        std::string p = root + relative;
        if (FileExists(p) || IsDirectory(p)) return p;
    }
    return {};
}

}  // namespace vorn
