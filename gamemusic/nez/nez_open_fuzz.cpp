// SPDX-License-Identifier: MIT
// Any byte string, under any chip-music header, must open cleanly or be
// refused, and render a bounded stretch of several sub-songs with the view.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gamemusic/nez/nez_sound_file.h"
#include "tests/kit/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::NezSoundFile f;
    f.Init(44100, 16, 2);
    const std::string path = vorn::kit::WriteFuzzInput("x.nsf", data, size);
    if (path.empty() || !f.Open(path.c_str())) return 0;
    vorn::SoundInfo info{};
    f.GetInfo(&info);
    std::vector<int16_t> pcm(2 * 1024);
    std::array<vorn::ChipViewRow, vorn::kChipViewRows> rows{};
    for (int song : {1, 2, f.songCount()}) {
        f.Control(vorn::kSelectSong, song, 0);
        for (int i = 0; i < 8; ++i) {
            f.Render(pcm.data(), 4 * 1024);
            f.UpdateView(rows);
        }
    }
    return 0;
}
