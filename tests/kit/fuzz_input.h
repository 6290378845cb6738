// SPDX-License-Identifier: MIT
// Fuzzers of file readers hand each input over as a file of this process's own.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorn::kit {

// Writes the input to `name` (made unique per process) in TMPDIR: its path, or "".
inline std::string WriteFuzzInput(const std::string& name, const void* data, size_t size) {
    const char* tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-fuzz-" +
                             std::to_string(getpid()) + "-" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    const bool whole = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && whole ? path : "";
}

}  // namespace vorn::kit
