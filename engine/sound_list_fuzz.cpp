// SPDX-License-Identifier: MIT
// Any play-list file (M3U, PLS, own list) must read without harm, and a list
// saved afterwards must read back to the same entries. No formats are
// registered, so the song that a read starts loads nothing.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/sound_list.h"
#include "platform/files.h"
#include "tests/kit/list_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string s_folder = vorn::MakeTempFolder("vorn-fuzz-");
    const std::string path = s_folder + "/in.m3u";
    const std::string saved = s_folder + "/saved.m3u";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    vorn::SoundList list;
    list.Init(44100, 16, 2);
    if (!list.Open(path.c_str())) return 0;
    for (int i = 0; i < list.GetCount(); ++i) {
        std::string entry;
        if (!list.GetEntryPath(i, entry) || entry.empty()) __builtin_trap();
    }
    std::vector<std::string> paths = vorn::kit::EntryPaths(list);
    bool roundTrip = true;
    // Own lists keep only paths that exist (no formats are registered here).
    for (const std::string& p : paths)
        roundTrip &=
            p.size() <= 1024 && p.find_first_of("\r\n") == std::string::npos && vorn::FileExists(p);
    if (roundTrip && list.Save(saved)) {
        vorn::SoundList back;
        back.Init(44100, 16, 2);
        if (!back.Open(saved.c_str())) __builtin_trap();
        if (vorn::kit::EntryPaths(back) != paths) __builtin_trap();
    }
    return 0;
}
