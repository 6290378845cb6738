// SPDX-License-Identifier: MIT
// Renders a three-minute song of eight busy OPM channels (two carriers each,
// pitch LFO on half of them) and prints how many times faster than real time
// it runs, against the 200x the player needs to spare the sound thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "formats/mdx/mdx_sound_file.h"
#include "tests/kit/mdx_builder.h"

namespace {

constexpr int kSeconds = 180;

const std::string& Song() {
    static const std::string s_song = [] {
        std::vector<vorn::kit::MdxTrack> tracks;
        std::vector<vorn::kit::MdxVoice> voices;
        for (int c = 0; c < 8; ++c) {
            vorn::kit::MdxVoice v;
            v.number = c;
            v.flCon = 0x38 | 4;  // feedback 7, two pairs
            v.tl = {30, 127, 0, 0};
            v.tl[1] = 20;
            v.dt1Mul = {2, 1, 1, 3};
            v.ameD1r = {5, 5, 8, 8};
            v.d1lRr = {0x25, 0x25, 0x25, 0x25};
            voices.push_back(v);
            vorn::kit::MdxTrack t;
            t.Voice(c).Volume(12).Pan(c % 3 + 1);
            if (c % 2) t.PitchLfo(2, 8, 64);
            t.LoopPoint().LoopStart(250);
            for (int n = 0; n < 4; ++n) t.Note(30 + c * 3 + n * 4, 12);
            t.LoopEnd().End();
            tracks.push_back(t);
        }
        tracks.push_back(vorn::kit::MdxTrack().End());
        return vorn::kit::BuildMdx("bench", "", tracks, voices);
    }();
    return s_song;
}

void Render() {
    vorn::MdxSoundFile f;
    f.Init(44100, 16, 2);
    f.OpenImage(reinterpret_cast<const uint8_t*>(Song().data()), Song().size(), "");
    std::vector<int16_t> block(2 * 4096);
    for (int64_t left = int64_t{44100} * kSeconds; left > 0; left -= 4096) {
        const int n = static_cast<int>(std::min<int64_t>(left, 4096));
        f.Render(block.data(), 4 * n);
    }
    benchmark::DoNotOptimize(block.data());
}

void BM_Mdx3Minutes(benchmark::State& state) {
    for (auto _ : state) Render();
}
BENCHMARK(BM_Mdx3Minutes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Processor time: the loop is single-threaded and the machine may be shared.
    double seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        Render();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        seconds = std::min(seconds,
                           double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec));
    }
    const double speed = seconds > 0 ? kSeconds / seconds : 0;
    printf(
        "mdx: %d s of 8 OPM channels rendered in %.3f s of processor time: %.0fx real time "
        "(%.2f x the 200x needed)\n",
        kSeconds, seconds, speed, speed / 200);
    return 0;
}
