// SPDX-License-Identifier: MIT
#include "engine/io/unread_files.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "engine/io/debug_log.h"
#include "platform/files.h"

namespace vorn {

namespace {

std::mutex s_lock;
// The files noted unread, each with whether a refused save was logged yet
// (once: a list saved every few seconds would fill the log).
std::map<std::string, bool>& Unread() {
    static std::map<std::string, bool> s_unread;
    return s_unread;
}

// One name for one file however it was reached (links, "..", "//").
std::string Key(const std::string& path) {
    const std::string target = FollowLinks(path);
    const std::string named = target.empty() ? path : target;
    if (char* real = realpath(named.c_str(), nullptr)) {
        std::string out = real;
        free(real);
        return out;
    }
    return named;
}

}  // namespace

void NoteUnreadFile(const std::string& path, const std::string& why) {
    const std::string key = Key(path);
    {
        std::lock_guard<std::mutex> g(s_lock);
        Unread().emplace(key, false);
    }
    GlobalLog().Write(path + " was not read (" + why + "); it is kept as it is, not saved over\n");
}

void NoteFileRead(const std::string& path) {
    const std::string key = Key(path);
    std::lock_guard<std::mutex> g(s_lock);
    Unread().erase(key);
}

bool MaySaveOver(const std::string& path, const std::string& what) {
    const std::string key = Key(path);
    bool unread, said = true;
    {
        std::lock_guard<std::mutex> g(s_lock);
        const auto it = Unread().find(key);
        unread = it != Unread().end();
        if (unread) said = std::exchange(it->second, true);
    }
    if (!said)
        GlobalLog().Write(what + " not saved: " + path +
                          " could not be read at load and is left as it is\n");
    return !unread;
}

}  // namespace vorn
