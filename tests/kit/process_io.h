// SPDX-License-Identifier: MIT
// What this process has read: a bound on reads is checked in bytes, not time.
#pragma once

#include <cstdint>

namespace vorn::kit {

// Bytes every read of this process has returned so far (all threads); -1
// when the system does not say.
int64_t BytesReadByThisProcess();

}  // namespace vorn::kit
