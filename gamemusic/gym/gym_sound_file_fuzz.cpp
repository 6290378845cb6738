// SPDX-License-Identifier: MIT
// Any byte string must open cleanly or be refused, and play to its end or
// for a bounded stretch without reading outside the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gamemusic/gym/gym_sound_file.h"
#include "tests/kit/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::GymSoundFile f;
    f.Init(44100, 16, 2);
    const std::string path = vorn::kit::WriteFuzzInput("x.gym", data, size);
    if (path.empty() || !f.Open(path.c_str())) return 0;
    vorn::SoundInfo info{};
    f.GetInfo(&info);
    std::vector<int16_t> pcm(2 * 1024);
    vorn::GymPanel panel;
    // Two seconds at most: looping files never end by themselves.
    for (int i = 0; i < 86; ++i) {
        f.UpdatePanel(panel);
        if (f.Render(pcm.data(), 4 * 1024) < 4 * 1024) break;
    }
    f.Control(vorn::kGetPosition, 0, 0);
    return 0;
}
