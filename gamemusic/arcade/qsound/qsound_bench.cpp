// SPDX-License-Identifier: MIT
// The QSound board (Z80 program and chip) against the bare chip core playing
// the same 16 voices: one minute of sound per iteration (make bench).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "gamemusic/arcade/qsound_driver.h"
#include "gamemusic/arcade/rom_block.h"
#include "tests/kit/bench_ratio.h"
#include "tests/kit/qsound_builder.h"

namespace {

constexpr int kFrames = 60 * 44100;
constexpr int kBlock = 1024;
constexpr int kCode = 0x90;  // the test program keys all 16 voices at pitch 0x9000

const std::vector<uint8_t>& Samples() {
    static const std::vector<uint8_t> s = vorn::kit::SineSampleRom(0x10000, 0, 64, 16);
    return s;
}

void Send(vorn::QSoundDriver& d, int32_t type, const std::vector<uint8_t>& data) {
    vorn::RomBlock b;
    b.type = type;
    b.size = static_cast<uint32_t>(data.size());
    b.data = data.data();
    vorn::RomBlockTicket ticket(b);
    d.Control(vorn::kRomBlock, ticket.id(), 0);
}

void Board(benchmark::State& state) {
    std::ifstream in(VORN_QSOUND_CODE_PLAYER, std::ios::binary);
    const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
    std::vector<int16_t> pcm(2 * kBlock);
    for (auto _ : state) {
        vorn::QSoundDriver d;
        d.Init(44100, 16, 2);
        d.Control(vorn::kRomBegin, vorn::kRomSample, static_cast<int>(Samples().size()));
        Send(d, vorn::kRomProgram, program);
        Send(d, vorn::kRomSample, Samples());
        d.Control(vorn::kRomEnd, 0, 0);
        d.Control(vorn::kSelectSong, kCode, 0);
        for (int done = 0; done < kFrames; done += kBlock) d.Render(pcm.data(), 4 * kBlock);
        benchmark::DoNotOptimize(pcm.data());
    }
}

void BareChip(benchmark::State& state) {
    std::vector<int32_t> pcm(2 * kBlock);
    for (auto _ : state) {
        vorn::chips::QSound q(44100);
        q.Start(Samples().data(), Samples().size(), 4000000);
        for (int v = 0; v < 16; ++v) {
            q.Write(v * 8 + 2, kCode << 8);
            q.Write(v * 8 + 4, 1024);
            q.Write(v * 8 + 5, 1024);
            q.Write(v * 8 + 6, 0x400);
            q.Write(v * 8 + 1, 0);
        }
        for (int done = 0; done < kFrames; done += kBlock) q.Render(pcm.data(), kBlock);
        benchmark::DoNotOptimize(pcm.data());
    }
}

BENCHMARK(Board)->Unit(benchmark::kMillisecond);
BENCHMARK(BareChip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vorn::kit::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double board = reporter.cpuTimes["Board"], chip = reporter.cpuTimes["BareChip"];
    if (board > 0) std::printf("QSound board: %.0f x real time on one core\n", 60.0 / board);
    if (board > 0 && chip > 0)
        std::printf("QSound board speed / bare chip speed: %.3f\n", chip / board);
    return 0;
}
