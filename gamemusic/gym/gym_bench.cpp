// SPDX-License-Identifier: MIT
// Renders the same 60-second GYM log through our player and through libgme,
// and opens the same 5.4 MB log file through both (a long log of sampled
// drums), and prints how long ours takes relative to libgme's for each.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gamemusic/gym/gym_sound_file.h"
#include "tests/kit/bench_timing.h"
#include "tests/kit/gym_builder.h"
#include "tests/kit/open_bytes.h"
#include "tests/kit/temp_home.h"

namespace {

constexpr int kSeconds = 60;

// Six FM voices and three PSG tones changing notes every 15 frames, with a
// DAC drum every half second: a busy but ordinary log.
const std::string& Song() {
    static const std::string s_song = [] {
        vorn::kit::GymBuilder b;
        b.Title("Bench", "vorn");
        const double notes[] = {220, 247, 262, 294, 330, 349, 392, 440};
        for (int f = 0; f < kSeconds * 60; f += 15) {
            for (int c = 0; c < 6; ++c)
                b.YmKeyOff(c).YmTone(c, notes[(f / 15 + c) % 8] * (1 + c % 3));
            for (int c = 0; c < 3; ++c) b.PsgTone(c, notes[(f / 15 + 2 * c) % 8] * 2, 4);
            for (int k = 0; k < 15; ++k) {
                if ((f + k) % 30 == 0) {
                    b.Ym(0, 0x2B, 0x80);
                    for (int i = 0; i < 220; ++i) b.Ym(0, 0x2A, 0x80 + ((i * 37) & 0x3F) - 0x20);
                }
                b.Frames(1);
            }
        }
        return b.End().Build();
    }();
    return s_song;
}

void RenderOurs() {
    vorn::GymSoundFile f;
    f.Init(44100, 16, 2);
    vorn::kit::OpenBytes(f, Song());
    std::vector<int16_t> block(2 * 4096);
    int64_t left = int64_t{44100} * kSeconds;
    while (left > 0) {
        const int n = static_cast<int>(std::min<int64_t>(left, 4096));
        if (f.Render(block.data(), 4 * n) < 4 * n) break;
        left -= n;
    }
    benchmark::DoNotOptimize(block.data());
}

void RenderLibgme() {
    Music_Emu* emu = nullptr;
    if (gme_open_data(Song().data(), static_cast<long>(Song().size()), &emu, 44100) || !emu) return;
    gme_start_track(emu, 0);
    std::vector<int16_t> block(2 * 4096);
    for (int64_t left = int64_t{44100} * kSeconds; left > 0; left -= 4096)
        gme_play(emu, static_cast<int>(2 * std::min<int64_t>(left, 4096)), block.data());
    benchmark::DoNotOptimize(block.data());
    gme_delete(emu);
}

// A log of about 5.4 MB: 2400 frames, each with a full frame of DAC samples.
const std::string& BigLogPath() {
    static vorn::kit::TempHome s_home;
    static const std::string s_path = [] {
        vorn::kit::GymBuilder b;
        b.Title("Big", "vorn");
        b.YmTone(0, 220).Ym(0, 0x2B, 0x80);
        for (int f = 0; f < 2400; ++f) {
            for (int i = 0; i < 735; ++i) b.Ym(0, 0x2A, 0x80 + ((i * 37 + f) & 0x3F) - 0x20);
            b.Frames(1);
        }
        return s_home.write("big.gym", b.End().Build());
    }();
    return s_path;
}

void OpenOurs() {
    vorn::GymSoundFile f;
    f.Init(44100, 16, 2);
    if (!f.Open(BigLogPath().c_str())) std::abort();
    vorn::SoundInfo info{};
    f.GetInfo(&info);  // the length, as the play list asks for it
    benchmark::DoNotOptimize(info.lengthMs);
}

void OpenLibgme() {
    Music_Emu* emu = nullptr;
    if (gme_open_file(BigLogPath().c_str(), &emu, 44100) || !emu) std::abort();
    gme_info_t* info = nullptr;
    if (!gme_track_info(emu, &info, 0) && info) {
        benchmark::DoNotOptimize(info->length);
        gme_free_info(info);
    }
    gme_delete(emu);
}

void BM_GymOpenVorn(benchmark::State& state) {
    for (auto _ : state) OpenOurs();
}
void BM_GymOpenLibgme(benchmark::State& state) {
    for (auto _ : state) OpenLibgme();
}
BENCHMARK(BM_GymOpenVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GymOpenLibgme)->Unit(benchmark::kMillisecond);

void BM_GymVorn(benchmark::State& state) {
    for (auto _ : state) RenderOurs();
}
void BM_GymLibgme(benchmark::State& state) {
    for (auto _ : state) RenderLibgme();
}
BENCHMARK(BM_GymVorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GymLibgme)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ours = vorn::kit::BestSeconds(RenderOurs);
    const double theirs = vorn::kit::BestSeconds(RenderLibgme);
    printf("gym: %d s rendered in %.3f s (vorn) and %.3f s (libgme); vorn / libgme time = %.2f\n",
           kSeconds, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    const double openOurs = vorn::kit::BestSeconds(OpenOurs, 5);
    const double openTheirs = vorn::kit::BestSeconds(OpenLibgme, 5);
    printf(
        "gym: a %.1f MB log opened in %.4f s (vorn) and %.4f s (libgme); vorn / libgme time = "
        "%.2f\n",
        std::filesystem::file_size(BigLogPath()) / 1e6, openOurs, openTheirs,
        openTheirs > 0 ? openOurs / openTheirs : 0.0);
    return 0;
}
