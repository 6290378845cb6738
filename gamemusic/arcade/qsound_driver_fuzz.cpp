// SPDX-License-Identifier: MIT
// Random program and sample ROM blocks, sound codes and shared-RAM addresses
// for the QSound board, and random register writes straight to the chip: every
// input plays a bounded stretch without reading outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chips/qsound.h"
#include "gamemusic/arcade/qsound_driver.h"
#include "gamemusic/arcade/rom_block.h"

namespace {

void Send(vorn::QSoundDriver& d, int32_t type, uint32_t offset, const uint8_t* data, size_t size) {
    vorn::RomBlock b;
    b.type = type;
    b.size = static_cast<uint32_t>(size);
    b.offset = offset;
    b.data = data;
    vorn::RomBlockTicket ticket(b);
    d.Control(vorn::kRomBlock, ticket.id(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const int sampleBytes = (data[0] | data[1] << 8) * 64;
    const uint32_t programOffset = static_cast<uint32_t>(data[2]) << 12;
    const uint32_t sampleOffset = static_cast<uint32_t>(data[3]) << 8;
    const uint8_t* body = data + 8;
    const size_t rest = size - 8, half = rest / 2;

    vorn::QSoundDriver d;
    d.Init(44100, 16, 2);
    d.Control(vorn::kRomBegin, vorn::kRomSample, sampleBytes);
    Send(d, vorn::kRomProgram, programOffset, body, half);
    Send(d, vorn::kRomSample, sampleOffset, body + half, rest - half);
    d.Control(vorn::kRomEnd, 0, 0);
    std::vector<int16_t> pcm(2 * 1024);
    for (int i = 0; i < 12; ++i) {
        const size_t at = (4 * static_cast<size_t>(i)) % rest;
        const int code = static_cast<int8_t>(data[4]) * 0x1000 + body[at];
        const int address = (data[5] << 8 | data[6]) - 0x100;
        if (data[7] & (1 << (i & 7))) d.Control(vorn::kSelectSong, code, address);
        d.Render(pcm.data(), 4 * 1024);
    }

    std::vector<int32_t> mix(2 * 1024);
    vorn::chips::QSound chip(44100);
    chip.Start(body + half, rest - half, 4000000);
    for (size_t i = 0; i + 3 <= half; i += 3) {
        chip.Write(body[i], static_cast<uint16_t>(body[i + 1] << 8 | body[i + 2]));
        if (i % 48 == 0) chip.Render(mix.data(), 256);
    }
    chip.Render(mix.data(), 1024);
    return 0;
}
