// SPDX-License-Identifier: MIT
#include "platform/version.h"

namespace vorn {

const char* ProgramVersion() { return VORN_VERSION; }

}  // namespace vorn
