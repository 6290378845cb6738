// SPDX-License-Identifier: MIT
#include "engine/save_report.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "platform/files.h"

namespace vorn {

namespace {

// Guards only the failing set below; it is held just around that set's update, never around the
// write or the reporting.
std::mutex s_lock;
// The files whose last save failed and was said.
std::set<std::string>& Failing() {
    static std::set<std::string> s_failing;
    return s_failing;
}

// Gives the reason text: for ENOENT on a path whose followed target differs and cannot be
// lstat'ed, it names that target; otherwise it is the system message, with EIO's message when the
// error is 0.
std::string Why(const std::string& path, int error) {
    // A link whose file is missing (or lies in a missing folder) makes nothing.
    const std::string target = FollowLinks(path);
    struct stat st {};
    if (error == ENOENT && !target.empty() && target != path && lstat(target.c_str(), &st) != 0)
        return "its link names " + target + ", which does not exist (not made)";
    return std::system_category().message(error != 0 ? error : EIO);
}

}  // namespace

bool SaveAndSay(const std::string& path, const void* data, size_t size, unsigned mode,
                const std::string& what) {
    // Cleared so that a failure which sets no errno reads as 0, which Why turns into EIO's
    // message.
    errno = 0;
    const bool saved = WriteFileAtomic(path, data, size, mode);
    const int error = errno;
    bool say;
    {
        std::lock_guard<std::mutex> g(s_lock);
        // insert's second is true only on the first failure since the last success, so a file that
        // keeps failing is said once; a success erases it, so its next failure is said again.
        say = saved ? (Failing().erase(path), false) : Failing().insert(path).second;
    }
    if (!say) return saved;
    const std::string line = what + " not saved: " + path + ": " + Why(path, error);
    GlobalLog().Write(line + "\n");
    fprintf(stderr, "vorn: %s\n", line.c_str());
    TheHost().ReportFailure(line + "\n");
    return saved;
}

}  // namespace vorn
