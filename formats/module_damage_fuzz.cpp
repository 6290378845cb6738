// SPDX-License-Identifier: MIT
// Any image: the truncation check reads only inside it and answers.
#include <cstddef>
#include <cstdint>

#include "formats/module_damage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::ModuleImageTruncated(data, size);
    return 0;
}
