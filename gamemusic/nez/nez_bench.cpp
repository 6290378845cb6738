// SPDX-License-Identifier: MIT
// Renders 60 seconds of the same NSF, GBS and HES sub-song through the
// chip-music source in desktop mode (plain stereo emulator) and with the
// full-screen view shown (voice meters on; HES and GBS play on our own
// machines with meters read from their registers), and through bare libgme in
// its plain stereo and multi-channel modes, and prints each source mode's
// ratio to bare stereo. HES gets its own ratio line over ten minutes of the
// kit song and of a busy six-channel song (timer-driven pitch and volume on
// every channel, varied waveforms, noise), in alternating runs.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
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
const std::string& Gbs() {
    static const std::string s = vorn::kit::MakeSquareGbs({1750, 1781, 1798, 1812, 1825, 1837});
    return s;
}

void RenderOurs(const std::string& image, int displayMode, int seconds = kSeconds) {
    vorn::NezSoundFile f;
    f.Init(44100, 16, 2);
    f.OpenImage(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    f.Control(vorn::kSetDisplayMode, displayMode, 0);
    f.Control(vorn::kSelectSong, 5, 0);
    std::vector<int16_t> block(2 * kBlock);
    for (int64_t left = int64_t{44100} * seconds; left > 0; left -= kBlock)
        f.Render(block.data(), 4 * int(std::min<int64_t>(left, kBlock)));
    benchmark::DoNotOptimize(block.data());
}

void RenderLibgme(const std::string& image, bool multi, int seconds = kSeconds) {
    gme_type_t type = gme_identify_extension(gme_identify_header(image.data()));
    Music_Emu* emu = multi ? gme_new_emu_multi_channel(type, 44100) : gme_new_emu(type, 44100);
    if (!emu || gme_load_data(emu, image.data(), long(image.size()))) return;
    gme_ignore_silence(emu, 1);
    if (multi) gme_set_stereo_depth(emu, 1e-6);
    gme_start_track(emu, 4);
    const int width = multi ? 16 : 2;
    std::vector<int16_t> block(size_t(width) * kBlock);
    for (int64_t left = int64_t{44100} * seconds; left > 0; left -= kBlock)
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

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Our HES machine (through the source, desktop mode) against bare libgme
// stereo: processor time, the best of alternating runs.
void PrintHesRatio(const char* name, const std::string& image) {
    constexpr int kHesSeconds = 600;
    double ours = 1e9, theirs = 1e9;
    for (int i = 0; i < 5; ++i) {
        double t0 = CpuSeconds();
        RenderOurs(image, 1, kHesSeconds);
        ours = std::min(ours, CpuSeconds() - t0);
        t0 = CpuSeconds();
        RenderLibgme(image, false, kHesSeconds);
        theirs = std::min(theirs, CpuSeconds() - t0);
    }
    printf(
        "hes %s: %d s in %.3f s (vorn desktop), %.3f s (libgme stereo); vorn time / libgme "
        "time: %.2f (goal <= 1.00)\n",
        name, kHesSeconds, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
}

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
    PrintHesRatio("kit song", Hes());
    PrintHesRatio("busy six-channel song", BusyHes());
    return 0;
}
