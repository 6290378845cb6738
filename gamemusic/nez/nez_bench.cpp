// SPDX-License-Identifier: MIT
// Renders the same NSF, GBS and HES sub-songs through the chip-music source
// in desktop mode (plain stereo) and with the full-screen view shown (voice
// meters on; HES and GBS play on our own machines with meters read from their
// registers), and through bare libgme in its plain stereo and multi-channel
// modes. Besides the kit's one-note songs, a busy four-channel GBS keeps every
// Game Boy channel changing and a busy six-channel HES every PC-Engine one.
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
#include "tests/kit/open_bytes.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 4096;
constexpr int kBenchSeconds = 60;
constexpr int kRatioSeconds = 300;  // long enough that libgme's tone takes tens of ms
constexpr int kRounds = 7;

struct Song {
    const char* name;
    std::string image;
    int song;     // from 0
    double goal;  // vorn desktop time / libgme stereo time at most
};

// Six channels of different waveforms, noise on the sixth; a timer interrupt
// at about 240 Hz slides every channel's pitch and steps its volume.
const std::string& BusyHes() {
    static const std::string s = [] {
        constexpr int kOrigin = 0xE000;
        std::vector<uint8_t> c;
        const auto emit = [&](std::initializer_list<int> bytes) {
            for (int b : bytes) c.push_back(uint8_t(b));
        };
        const int base[6] = {254, 302, 381, 453, 508, 0x100};
        emit({0xD4, 0xA9, 0xFF, 0x8D, 0x01, 0x08});  // CSH; main balance full
        for (int ch = 0; ch < 6; ++ch) {
            emit({0xA9, ch, 0x8D, 0x00, 0x08, 0xA9, 0x40, 0x8D, 0x04, 0x08, 0x9C, 0x04, 0x08});
            for (int i = 0; i < 32; ++i) {
                const int v = ch == 0   ? i                              // saw
                              : ch == 1 ? (i < 16 ? 2 * i : 62 - 2 * i)  // triangle
                              : ch == 2 ? (i * 7 + ch) & 31              // jagged
                              : ch == 3 ? (i < 8 ? 31 : 4)               // pulse
                                        : (i * i) & 31;
                emit({0xA9, v, 0x8D, 0x06, 0x08});
            }
            emit({0xA9, base[ch] & 0xFF, 0x8D, 0x02, 0x08, 0xA9, base[ch] >> 8, 0x8D, 0x03, 0x08});
            emit({0xA9, ch % 2 ? 0xFA : 0xAF, 0x8D, 0x05, 0x08});
            if (ch == 5) emit({0xA9, 0x98, 0x8D, 0x07, 0x08});  // noise
            emit({0xA9, 0x9F, 0x8D, 0x04, 0x08});
        }
        emit({0xA9, 28, 0x8D, 0x00, 0x0C, 0xA9, 0x01, 0x8D, 0x01, 0x0C});  // timer: 29 x 1024
        emit({0x9C, 0x02, 0x14, 0x58, 0x60});  // every interrupt on; CLI; RTS
        const int timer = kOrigin + int(c.size());
        emit({0x48, 0xDA, 0x8D, 0x03, 0x14, 0xE6, 0x10, 0xA2, 0x05});  // save; ack; tick; X=5
        const size_t loop = c.size(), lo = loop + 9, hi = loop + 15;
        emit({0x8E, 0x00, 0x08, 0xA5, 0x10, 0x29, 0x3F, 0x18, 0x7D, 0, 0, 0x8D, 0x02, 0x08});
        emit({0xBD, 0, 0, 0x69, 0x00, 0x8D, 0x03, 0x08});  // pitch: base + tick % 64
        emit({0xA5, 0x10, 0x4A, 0x4A, 0x4A, 0x29, 0x0F, 0x09, 0x90, 0x8D, 0x04, 0x08});
        emit({0xCA});
        emit({0x10, int(loop) - int(c.size() + 2)});  // DEX; BPL
        emit({0xFA, 0x68, 0x40});                     // restore; RTI
        const int rti = kOrigin + int(c.size()) - 1;
        const int tables = kOrigin + int(c.size());
        for (int b : base) c.push_back(uint8_t(b));
        for (int b : base) c.push_back(uint8_t(b >> 8));
        c[lo] = uint8_t(tables), c[lo + 1] = uint8_t(tables >> 8);
        c[hi] = uint8_t(tables + 6), c[hi + 1] = uint8_t((tables + 6) >> 8);
        c.resize(0x2000, 0xEA);
        const int vectors[] = {rti, rti, timer, rti, kOrigin};  // $FFF6..$FFFE
        for (size_t i = 0; i < 5; ++i) {
            c[0x1FF6 + 2 * i] = uint8_t(vectors[i]);
            c[0x1FF7 + 2 * i] = uint8_t(vectors[i] >> 8);
        }
        return vorn::kit::MakeHes(c, kOrigin, {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}, 0);
    }();
    return s;
}

const std::vector<Song>& Songs() {
    static const std::vector<Song> songs = {
        {"nsf", vorn::kit::MakeSquareNsf({253, 226, 201, 190, 169, 150}), 4, 1.05},
        {"gbs", vorn::kit::MakeSquareGbs({1750, 1781, 1798, 1812, 1825, 1837}), 4, 1.00},
        {"gbs-busy", vorn::kit::MakeBusyGbs(), 0, 1.00},
        // A HES sub-song driven by the vertical blank would be silent in
        // libgme; the init-driven kit file plays in both.
        {"hes", vorn::kit::MakeToneHes({254, 226, 201, 190, 169, 150}), 4, 1.00},
        {"hes-busy", BusyHes(), 4, 1.00},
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
    vorn::kit::OpenBytes(f, s.image);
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

// --songs=gbs,gbs-busy: only those songs (benchmarks and ratios).
std::vector<std::string> g_songs;

bool Wanted(const Song& s) {
    return g_songs.empty() || std::find(g_songs.begin(), g_songs.end(), s.name) != g_songs.end();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--songs=", 0) != 0) continue;
        for (size_t at = 8; at <= arg.size();) {
            const size_t comma = std::min(arg.find(',', at), arg.size());
            g_songs.push_back(arg.substr(at, comma - at));
            at = comma + 1;
        }
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        break;
    }
    for (const Song& s : Songs())
        for (int mode = 0; mode < kModes && Wanted(s); ++mode)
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
        if (!Wanted(s)) continue;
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
            "screen = %.2f (goal: vorn desktop <= %.2f)\n",
            s.name, ratios(whole, kDesktop), ratios(whole, kFullScreen),
            ratios(whole, kLibgmeMulti), ratios(render, kDesktop), ratios(render, kFullScreen),
            s.goal);
    }
    printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
