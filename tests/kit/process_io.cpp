// SPDX-License-Identifier: MIT
#include "tests/kit/process_io.h"

#include <fstream>
#include <string>

namespace vorn::kit {

int64_t BytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace vorn::kit
