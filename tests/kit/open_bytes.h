// SPDX-License-Identifier: MIT
// Opens a source on bytes through its own Open, as the player does: the bytes
// go to a temporary file, removed once the source has read it.
#pragma once

#include <string>

#include "engine/sound_file.h"
#include "platform/files.h"
#include "tests/kit/temp_home.h"

namespace vorn::kit {

inline bool OpenBytes(XSoundFile& source, const std::string& bytes) {
    const std::string path = MakeTempFile("vorn-song");
    if (path.empty()) return false;
    const bool opened = WriteBytes(path, bytes) && source.Open(path.c_str());
    RemovePath(path);
    return opened;
}

}  // namespace vorn::kit
