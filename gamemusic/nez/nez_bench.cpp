// SPDX-License-Identifier: MIT
// Renders the same NSF, GBS and HES sub-songs through the chip-music source
// in desktop mode (plain stereo) and with the full-screen view shown (voice
// meters on; HES and GBS play on our own machines with meters read from their
// registers), and through bare libgme in its plain stereo and multi-channel
// modes. Besides the kit's one-note songs, a busy four-channel GBS keeps every
// Game Boy channel changing.
//
// The ratios at the end come from alternating runs of each source mode and
// bare libgme stereo (processor time of this thread, the median of several
// pairs), once for the whole (open, start and render) and once for the render
// loop alone, where the adapter's per-block cost shows. The machine's load
// average is printed with them.
#include <benchmark/benchmark.h>
#include <gme/gme.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gamemusic/nez/nez_sound_file.h"
#include "tests/kit/chip_builders.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 4096;
constexpr int kBenchSeconds = 60;
constexpr int kRatioSeconds = 300;  // long enough that libgme's tone takes tens of ms
constexpr int kRounds = 7;

struct Song {
    const char* name;
    std::string image;
    int song;  // from 0
};

const std::vector<Song>& Songs() {
    static const std::vector<Song> songs = {
        {"nsf", vorn::kit::MakeSquareNsf({253, 226, 201, 190, 169, 150}), 4},
        {"gbs", vorn::kit::MakeSquareGbs({1750, 1781, 1798, 1812, 1825, 1837}), 4},
        {"gbs-busy", vorn::kit::MakeBusyGbs(), 0},
        // A HES sub-song driven by the vertical blank would be silent in
        // libgme; the init-driven kit file plays in both.
        {"hes", vorn::kit::MakeToneHes({254, 226, 201, 190, 169, 150}), 4},
    };
    return songs;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor seconds of one run: the whole, and the render loop alone.
struct Cost {
    double whole = 0, render = 0;
};

Cost RenderOurs(const Song& s, int displayMode, int seconds) {
    const double t0 = ThreadSeconds();
    vorn::NezSoundFile f;
    f.Init(kRate, 16, 2);
    f.OpenImage(reinterpret_cast<const uint8_t*>(s.image.data()), s.image.size());
    f.Control(vorn::kSetDisplayMode, displayMode, 0);
    f.Control(vorn::kSelectSong, s.song + 1, 0);
    std::vector<int16_t> block(2 * kBlock);
    const double t1 = ThreadSeconds();
    for (int64_t left = int64_t{kRate} * seconds; left > 0; left -= kBlock)
        f.Render(block.data(), 4 * int(std::min<int64_t>(left, kBlock)));
    benchmark::DoNotOptimize(block.data());
    const double t2 = ThreadSeconds();
    return {t2 - t0, t2 - t1};
}

Cost RenderLibgme(const Song& s, bool multi, int seconds) {
    const double t0 = ThreadSeconds();
    gme_type_t type = gme_identify_extension(gme_identify_header(s.image.data()));
    Music_Emu* emu = multi ? gme_new_emu_multi_channel(type, kRate) : gme_new_emu(type, kRate);
    if (!emu || gme_load_data(emu, s.image.data(), long(s.image.size()))) return {};
    gme_ignore_silence(emu, 1);
    if (multi) gme_set_stereo_depth(emu, 1e-6);
    gme_start_track(emu, s.song);
    const int width = multi ? 16 : 2;
    std::vector<int16_t> block(size_t(width) * kBlock);
    const double t1 = ThreadSeconds();
    for (int64_t left = int64_t{kRate} * seconds; left > 0; left -= kBlock)
        gme_play(emu, width * int(std::min<int64_t>(left, kBlock)), block.data());
    benchmark::DoNotOptimize(block.data());
    const double t2 = ThreadSeconds();
    gme_delete(emu);
    return {t2 - t0, t2 - t1};
}

enum Mode { kDesktop, kFullScreen, kLibgmeStereo, kLibgmeMulti, kModes };
const char* const kModeNames[kModes] = {"VornDesktop", "VornFullScreen", "LibgmeStereo",
                                        "LibgmeMultiChannel"};

Cost Run(const Song& s, int mode, int seconds) {
    switch (mode) {
        case kDesktop:
            return RenderOurs(s, 1, seconds);
        case kFullScreen:
            return RenderOurs(s, 0, seconds);
        case kLibgmeStereo:
            return RenderLibgme(s, false, seconds);
        default:
            return RenderLibgme(s, true, seconds);
    }
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    for (const Song& s : Songs())
        for (int mode = 0; mode < kModes; ++mode)
            benchmark::RegisterBenchmark(
                (std::string("BM_") + s.name + "/" + kModeNames[mode]).c_str(),
                [&s, mode](benchmark::State& state) {
                    for (auto _ : state) Run(s, mode, kBenchSeconds);
                })
                ->Unit(benchmark::kMillisecond);
    // --no_ratios: the benchmarks alone (for a profiler).
    bool ratios = true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no_ratios") {
            ratios = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!ratios) return 0;

    printf("load average before the ratios: %s (8 cores)\n", LoadAverage().c_str());
    for (const Song& s : Songs()) {
        // Each round runs every mode once, bare stereo between the others, so
        // a change in the machine's load falls on both sides of a ratio.
        std::vector<double> whole[kModes], render[kModes];
        for (int round = 0; round < kRounds; ++round) {
            for (int mode : {kLibgmeStereo, kDesktop, kLibgmeStereo, kFullScreen, kLibgmeMulti}) {
                const Cost c = Run(s, mode, kRatioSeconds);
                whole[mode].push_back(c.whole);
                render[mode].push_back(c.render);
            }
        }
        auto ratios = [&](std::vector<double>* t, int mode) {
            // Stereo ran twice per round: pair each other mode with the nearer one.
            std::vector<double> r;
            for (int i = 0; i < kRounds; ++i) {
                const double peer = t[kLibgmeStereo][size_t(2 * i + (mode == kDesktop ? 0 : 1))];
                if (peer > 0) r.push_back(t[mode][size_t(i)] / peer);
            }
            return Median(r);
        };
        printf(
            "chip %s: %d s in %.4f s (vorn desktop), %.4f s (vorn full screen, meters on), %.4f s "
            "(libgme stereo), %.4f s (libgme multi-channel), processor time, medians of %d\n",
            s.name, kRatioSeconds, Median(whole[kDesktop]), Median(whole[kFullScreen]),
            Median(whole[kLibgmeStereo]), Median(whole[kLibgmeMulti]), kRounds);
        printf(
            "chip %s against libgme stereo, whole run: vorn desktop = %.2f, vorn full screen = "
            "%.2f, libgme multi-channel = %.2f; render loop alone: vorn desktop = %.2f, vorn full "
            "screen = %.2f\n",
            s.name, ratios(whole, kDesktop), ratios(whole, kFullScreen),
            ratios(whole, kLibgmeMulti), ratios(render, kDesktop), ratios(render, kFullScreen));
    }
    printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
