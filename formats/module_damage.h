// SPDX-License-Identifier: MIT
// Whether a tracker module is cut short: the module library plays what it
// finds and says nothing about XM and MOD files that end early, so the sizes
// their headers declare are walked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// True when an XM or MOD image ends before the patterns and samples its
// headers declare; false for whole files and for other formats.
bool ModuleImageTruncated(const uint8_t* data, size_t size);

// True when a line the module library logged while loading says the file
// is truncated, damaged or corrupt.
bool ModuleLogSaysDamaged(const std::string& log);

}  // namespace vorn
