// SPDX-License-Identifier: MIT
// Any byte string under the HES tag must open cleanly or be refused, and run
// a bounded stretch of several sub-songs whatever its program does. The
// input is tried as it stands and as the data of a well-formed header
// (usual mapping, init at $E000), so the fuzzer reaches the CPU quickly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gamemusic/nez/hes_player.h"

namespace {

void Run(const uint8_t* data, size_t size) {
    auto p = vorn::HesPlayer::Open(data, size, nullptr);
    if (!p) return;
    std::vector<int16_t> pcm(2 * 1024);
    for (int song : {0, 255}) {
        p->Start(song);
        p->Render(pcm.data(), 1024);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run(data, size);
    static const uint8_t kHeader[0x20] = {'H', 'E', 'S', 'M', 0, 0,   0x00, 0xE0, 0xFF, 0xF8, 0,
                                          0,   0,   0,   0,   0, 'D', 'A',  'T',  'A',  0,    0x20,
                                          0,   0,   0,   0,   0, 0,   0,    0,    0,    0};
    std::vector<uint8_t> image(kHeader, kHeader + sizeof kHeader);
    image.insert(image.end(), data, data + std::min<size_t>(size, 0x2000));
    Run(image.data(), image.size());
    return 0;
}
