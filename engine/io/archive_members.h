// SPDX-License-Identifier: MIT
// Member lists of zip (also "*.zip.mp3") and RAR archives, read with the same
// libraries that open their members (vfile_zip.cpp, vfile_rar.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

struct ArchiveMember {
    std::string name;   // the stored path inside the archive
    uint64_t size = 0;  // unpacked
};

// A listing's bounds: it stops after `maxMembers` members or `maxNameBytes`
// bytes of their names, or once `stop` (asked every few members) answers
// true; `cut` tells that it stopped before the archive's end.
struct ArchiveListBounds {
    size_t maxMembers = SIZE_MAX;
    size_t maxNameBytes = SIZE_MAX;
    std::function<bool()> stop;
    bool cut = false;
    // Whether `out` may take one more member of `nameBytes` (raises `cut`).
    bool Admit(const std::vector<ArchiveMember>& out, size_t nameBytes);

private:
    size_t m_nameBytes = 0;
};

// The members of a RAR archive within `bounds`; false when the file is not
// one (or cannot be read). A cut list is still a list: true.
bool ListRarMembers(const std::string& path, std::vector<ArchiveMember>* out,
                    ArchiveListBounds* bounds);

}  // namespace vorn
