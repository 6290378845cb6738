// SPDX-License-Identifier: MIT
#include "platform/version.h"

#include <cstring>

namespace vorn {

const char* ProgramVersion() { return VORN_VERSION; }

const char* CoreBuildId() { return VORN_BUILD_ID; }

bool IsCoreBuild(const char* build) { return build && std::strcmp(build, VORN_BUILD_ID) == 0; }

}  // namespace vorn
