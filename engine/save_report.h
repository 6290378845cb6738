// SPDX-License-Identifier: MIT
// Saves of the files the user keeps (the settings, the play lists): one that
// fails is said in the debug log, on standard error and to the host (shown
// where the user looks), once until a save of that file succeeds again (a
// list is saved again every few seconds while it differs). Any thread but the
// sound thread (one short lock, taken around no other call).
#pragma once

#include <string>

namespace vorn {

// Writes `data` to `path` through WriteFileAtomic (platform/files.h) and
// says a failure, naming `what` and why. True when saved.
bool SaveAndSay(const std::string& path, const void* data, size_t size, unsigned mode,
                const std::string& what);
inline bool SaveAndSay(const std::string& path, const std::string& data, const std::string& what) {
    return SaveAndSay(path, data.data(), data.size(), 0644, what);
}

}  // namespace vorn
