// SPDX-License-Identifier: MIT
// The program's version, one string set by the build (CMake's project version).
#pragma once

namespace vorn {

const char* ProgramVersion();

// Which build this core is (version and build tree), and whether `build`
// names it; a module compares its own with it.
const char* CoreBuildId();
bool IsCoreBuild(const char* build);

}  // namespace vorn
