// SPDX-License-Identifier: MIT
// Any byte string under the GBS tag must open cleanly or be refused, and run
// a bounded stretch of several sub-songs whatever its program does. The
// input is tried as it stands and as the code of a well-formed header (load,
// init at $0400, play at $0410, the timer or the vertical blank from the
// input's first byte), so the fuzzer reaches the CPU and the sound unit
// quickly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gamemusic/nez/gbs_player.h"

namespace {

void Run(const uint8_t* data, size_t size) {
    auto p = vorn::GbsPlayer::Open(data, size, nullptr);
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
    std::vector<uint8_t> image(vorn::GbsPlayer::kHeaderSize, 0);
    const uint8_t header[16] = {
        'G',  'B',  'S',  1,    4,    1,    0x00, 0x04,
        0x00, 0x04, 0x10, 0x04, 0xFE, 0xFF, 0x00, uint8_t(size ? data[0] : 0)};
    std::copy(header, header + sizeof header, image.begin());
    image.insert(image.end(), data, data + std::min<size_t>(size, 0x8000));
    Run(image.data(), image.size());
    return 0;
}
