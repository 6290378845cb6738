// SPDX-License-Identifier: MIT
// Renders 60 seconds of the same NSF, GBS and HES sub-song through the
// chip-music source in desktop mode (plain stereo emulator) and with the
// full-screen view shown (voice meters on; HES and GBS play on our own
// machines with meters read from their registers), and through bare libgme in
// its plain stereo and multi-channel modes, and prints each source mode's
// ratio to bare stereo.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gamemusic/nez/nez_sound_file.h"
#include "tests/kit/bench_timing.h"
#include "tests/kit/chip_builders.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kBlock = 4096;

const std::string& Nsf() {
    static const std::string s = vorn::kit::MakeSquareNsf({253, 226, 201, 190, 169, 150});
    return s;
}
// A HES sub-song driven by the vertical blank would be silent in libgme; the
// init-driven kit file plays in both.
const std::string& Hes() {
    static const std::string s = vorn::kit::MakeToneHes({254, 226, 201, 190, 169, 150});
    return s;
}
const std::string& Gbs() {
    static const std::string s = vorn::kit::MakeSquareGbs({1750, 1781, 1798, 1812, 1825, 1837});
    return s;
}

void RenderOurs(const std::string& image, int displayMode) {
    vorn::NezSoundFile f;
    f.Init(44100, 16, 2);
    f.OpenImage(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    f.Control(vorn::kSetDisplayMode, displayMode, 0);
    f.Control(vorn::kSelectSong, 5, 0);
    std::vector<int16_t> block(2 * kBlock);
    for (int64_t left = int64_t{44100} * kSeconds; left > 0; left -= kBlock)
        f.Render(block.data(), 4 * int(std::min<int64_t>(left, kBlock)));
    benchmark::DoNotOptimize(block.data());
}

void RenderLibgme(const std::string& image, bool multi) {
    gme_type_t type = gme_identify_extension(gme_identify_header(image.data()));
    Music_Emu* emu = multi ? gme_new_emu_multi_channel(type, 44100) : gme_new_emu(type, 44100);
    if (!emu || gme_load_data(emu, image.data(), long(image.size()))) return;
    gme_ignore_silence(emu, 1);
    if (multi) gme_set_stereo_depth(emu, 1e-6);
    gme_start_track(emu, 4);
    const int width = multi ? 16 : 2;
    std::vector<int16_t> block(size_t(width) * kBlock);
    for (int64_t left = int64_t{44100} * kSeconds; left > 0; left -= kBlock)
        gme_play(emu, width * int(std::min<int64_t>(left, kBlock)), block.data());
    benchmark::DoNotOptimize(block.data());
    gme_delete(emu);
}

void BM_NsfVornDesktop(benchmark::State& state) {
    for (auto _ : state) RenderOurs(Nsf(), 1);
}
void BM_NsfVornFullScreen(benchmark::State& state) {
    for (auto _ : state) RenderOurs(Nsf(), 0);
}
void BM_NsfLibgmeStereo(benchmark::State& state) {
    for (auto _ : state) RenderLibgme(Nsf(), false);
}
void BM_NsfLibgmeMultiChannel(benchmark::State& state) {
    for (auto _ : state) RenderLibgme(Nsf(), true);
}
BENCHMARK(BM_NsfVornDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NsfVornFullScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NsfLibgmeStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NsfLibgmeMultiChannel)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, image] :
         {std::pair{"nsf", &Nsf()}, std::pair{"gbs", &Gbs()}, std::pair{"hes", &Hes()}}) {
        const std::string& img = *image;
        const double desktop = vorn::kit::BestSeconds([&] { RenderOurs(img, 1); });
        const double full = vorn::kit::BestSeconds([&] { RenderOurs(img, 0); });
        const double stereo = vorn::kit::BestSeconds([&] { RenderLibgme(img, false); });
        const double multi = vorn::kit::BestSeconds([&] { RenderLibgme(img, true); });
        const auto ratio = [&](double t) { return stereo > 0 ? t / stereo : 0.0; };
        printf(
            "chip %s: %d s in %.3f s (vorn desktop), %.3f s (vorn full screen, meters on), "
            "%.3f s (libgme stereo), %.3f s (libgme multi-channel); against libgme stereo: "
            "vorn desktop = %.2f, vorn full screen = %.2f, libgme multi-channel = %.2f\n",
            name, kSeconds, desktop, full, stereo, multi, ratio(desktop), ratio(full),
            ratio(multi));
    }
    return 0;
}
