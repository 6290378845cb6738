// SPDX-License-Identifier: MIT
// Renders 30 s of the NeoGeo board playing the test program's FM note and
// ADPCM-A sample with timer B interrupting, and prints the multiple of real
// time; the YM2610 alone with the same note is the peer measured beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "gamemusic/arcade/neogeo_driver.h"
#include "gamemusic/arcade/neogeo_test_support.h"
#include "tests/kit/bench_timing.h"

namespace {

// Each benchmark pass renders this many seconds at 44100 frames a second, and the printed multiple
// of real time divides it by the best pass.
constexpr int kSeconds = 30;
// These are frames per Render call. 1323000 frames is not a multiple of 1024, so the loop's last
// pass still renders a whole block: 1292 blocks, or 1323008 frames in all.
constexpr int kBlock = 1024;

// A fresh board is built, loaded and started on each call, so loading and machine start are timed
// along with the rendering.
void RenderBoard() {
    vorn::NeoGeoDriver d;
    d.Init(44100, 16, 2);
    vorn::testing::LoadNeoGeoRoms(d, vorn::testing::NeoGeoProgram(),
                                  vorn::testing::NeoGeoSampleRom());
    d.Control(vorn::kSelectSong, vorn::testing::kCodeBoth, 0);
    std::vector<int16_t> block(2 * kBlock);
    for (int64_t left = int64_t{44100} * kSeconds; left > 0; left -= kBlock)
        d.Render(block.data(), 4 * kBlock);
    // This keeps the rendered block observable so the render loop cannot be optimised away.
    benchmark::DoNotOptimize(block.data());
}

void RenderChip() {
    vorn::chips::Ym2610 ym;
    // No sample ROMs and no handlers are given and no Z80 runs, which is what the printed board /
    // chip ratio separates out.
    ym.Init(8000000, 44100, nullptr, 0, nullptr, 0, {});
    const int regs[][2] = {{0xB1, 7},    {0xB5, 0xC0}, {0x31, 1},    {0x35, 1},    {0x39, 1},
                           {0x3D, 1},    {0x41, 0x7F}, {0x45, 0x7F}, {0x49, 0x7F}, {0x4D, 0},
                           {0x51, 0x1F}, {0x55, 0x1F}, {0x59, 0x1F}, {0x5D, 0x1F}, {0xA5, 0x24},
                           {0xA1, 0x0E}, {0x28, 0xF1}};
    // Each pair goes in as the register number on port 0, then its value on port 1.
    for (const auto& r : regs) {
        ym.Write(0, r[0]);
        ym.Write(1, r[1]);
    }
    std::vector<int32_t> stereo(2 * kBlock);
    // The chip renders the same frame count as the board, but into 32-bit stereo with no clamping
    // to 16 bits.
    for (int64_t left = int64_t{44100} * kSeconds; left > 0; left -= kBlock)
        ym.Render(stereo.data(), kBlock);
    benchmark::DoNotOptimize(stereo.data());
}

void BM_NeoGeoBoard(benchmark::State& state) {
    for (auto _ : state) RenderBoard();
}
void BM_Ym2610Alone(benchmark::State& state) {
    for (auto _ : state) RenderChip();
}
BENCHMARK(BM_NeoGeoBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ym2610Alone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both renders are timed again outside the benchmark library with the kit's best-of timing,
    // and these two values feed the printed line.
    const double board = vorn::kit::BestSeconds(RenderBoard);
    const double chip = vorn::kit::BestSeconds(RenderChip);
    // Both quotients are guarded so that a zero timing prints 0 instead of dividing by zero.
    printf("neogeo: %d s rendered in %.3f s: %.0fx real time; board / YM2610 alone time = %.2f\n",
           kSeconds, board, board > 0 ? kSeconds / board : 0.0, chip > 0 ? board / chip : 0.0);
    return 0;
}
