// SPDX-License-Identifier: MIT
// The program's version, one string set by the build (CMake's project version).
#pragma once

namespace vorn {

const char* ProgramVersion();

}  // namespace vorn
