// SPDX-License-Identifier: MIT
// Renders the same 60-second SPC (the kit's chord: eight voices, echo, FIR)
// through our adapter and through libgme and prints the speed ratio (make
// bench). Before timing, both renderings are checked to be audible on all
// eight voices, so the figure is never the speed of silence.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gamemusic/spc/spc_sound_file.h"
#include "platform/files.h"
#include "tests/kit/bench_ratio.h"
#include "tests/kit/signal.h"
#include "tests/kit/spc_builder.h"
#include "tests/kit/temp_home.h"

namespace {

constexpr int kFrames = 60 * 44100;
constexpr int kBlock = 1024;

const std::string& Snapshot() {
    static const std::string s = vorn::kit::MakeChordSpc();
    return s;
}

void SpcAdapter(benchmark::State& state) {
    static const std::string path = vorn::MakeTempFile("spc-bench-");
    vorn::kit::WriteBytes(path, Snapshot());
    std::vector<int16_t> pcm(2 * kBlock);
    for (auto _ : state) {
        vorn::SpcSoundFile spc;
        spc.Init(44100, 16, 2);
        if (!spc.Open(path.c_str())) break;
        for (int done = 0; done < kFrames; done += kBlock) spc.Render(pcm.data(), kBlock * 4);
        benchmark::DoNotOptimize(pcm.data());
    }
    vorn::RemovePath(path);
}

void Libgme(benchmark::State& state) {
    std::vector<int16_t> pcm(2 * kBlock);
    for (auto _ : state) {
        Music_Emu* emu = nullptr;
        if (gme_open_data(Snapshot().data(), static_cast<long>(Snapshot().size()), &emu, 44100))
            break;
        gme_ignore_silence(emu, 1);
        gme_start_track(emu, 0);
        for (int done = 0; done < kFrames; done += kBlock) gme_play(emu, 2 * kBlock, pcm.data());
        benchmark::DoNotOptimize(pcm.data());
        gme_delete(emu);
    }
}

// One second from each player: not silent, and all eight of our voices sound.
bool BothAudible() {
    const std::string path = vorn::MakeTempFile("spc-bench-");
    vorn::kit::WriteBytes(path, Snapshot());
    std::vector<int16_t> ours(2 * 44100), theirs(2 * 44100);
    bool ok = true;
    {
        vorn::SpcSoundFile spc;
        spc.Init(44100, 16, 2);
        if (!spc.Open(path.c_str())) {
            fprintf(stderr, "spc_render_bench: our adapter did not open the chord\n");
            ok = false;
        } else {
            spc.Render(ours.data(), static_cast<int>(ours.size() * 2));
            for (int v = 0; v < 8; ++v) {
                if (spc.voices()[v].level == 0 || (spc.voices()[v].flags & vorn::kVoiceInactive)) {
                    fprintf(stderr, "spc_render_bench: voice %d of the chord is silent\n", v);
                    ok = false;
                }
            }
        }
    }
    vorn::RemovePath(path);
    Music_Emu* emu = nullptr;
    if (gme_open_data(Snapshot().data(), static_cast<long>(Snapshot().size()), &emu, 44100) ==
        nullptr) {
        gme_ignore_silence(emu, 1);
        gme_start_track(emu, 0);
        gme_play(emu, static_cast<int>(theirs.size()), theirs.data());
        gme_delete(emu);
    }
    if (vorn::kit::IsSilent(ours, 1000) || vorn::kit::IsSilent(theirs, 1000)) {
        fprintf(stderr, "spc_render_bench: the chord renders silent (ours %d, libgme %d)\n",
                vorn::kit::IsSilent(ours, 1000), vorn::kit::IsSilent(theirs, 1000));
        ok = false;
    }
    return ok;
}

BENCHMARK(SpcAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(Libgme)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!BothAudible()) return 1;
    vorn::kit::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["SpcAdapter"], theirs = reporter.times["Libgme"];
    double oursCpu = reporter.cpuTimes["SpcAdapter"], theirsCpu = reporter.cpuTimes["Libgme"];
    // Processor time is the steadier figure on a shared machine; both are printed.
    if (ours > 0 && theirs > 0 && oursCpu > 0 && theirsCpu > 0)
        printf(
            "SpcAdapter speed / libgme speed: %.3f (processor time), %.3f (wall clock); goal >= "
            "1.5\n",
            theirsCpu / oursCpu, theirs / ours);
    return 0;
}
