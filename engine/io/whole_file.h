// SPDX-License-Identifier: MIT
// Reading a whole file through the file layer (local files, archive members,
// URLs) into memory, for sources that parse an image at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Reads every byte of `path` (any path the file layer opens) into `out`. False when the file cannot
// be opened, its size is unknown, below `minBytes` or above `maxBytes`, memory runs out, or a read
// comes up short (the file is not whole); then `why`, when given, says which ("cannot open", "too
// small", "too large", "out of memory", "cannot read").
bool ReadWholeVFile(const std::string& path, size_t minBytes, size_t maxBytes,
                    std::vector<uint8_t>* out, std::string* why = nullptr);

// Reads up to `size` bytes from the start of `path` into `dst` (title probes
// and headers): the count read, fewer at the end of a short file, or -1 when
// the file cannot be opened.
long ReadFilePrefix(const std::string& path, void* dst, size_t size);

}  // namespace vorn
