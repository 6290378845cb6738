// SPDX-License-Identifier: MIT
// Renders the same five-minute SPC through our adapter and through libgme and
// prints the speed ratio (make bench). The song asks what busy songs ask of
// the DSP: eight voices of a BRR sample that uses every filter, pitch
// modulation, noise, echo with a full FIR and the longest delay, moving
// envelopes and a key-on every 8 ms. libgme streams a second at a time, as a
// plain player loop that writes its WAV would; our adapter renders the
// sound thread's blocks. Before timing, both renderings are checked to be
// audible on all eight voices, so the figure is never the speed of silence.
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

constexpr int kFrames = 300 * 44100;
constexpr int kBlock = 1024;
constexpr int kPeerBlock = 44100;

std::string MakeBusySpc() {
    using vorn::kit::BrrBlock;
    vorn::kit::SpcBuilder spc;
    spc.SongTitle("Busy").GameTitle("Vorn Tests");
    spc.Ram(0x0800, {0x00, 0x09, 0x00, 0x09});
    // Eight blocks through the four BRR filters and several ranges, looping.
    const uint8_t headers[8] = {0xB0, 0xA4, 0x98, 0x8C, 0xA4, 0x98, 0x8C, 0xB7};
    std::vector<uint8_t> brr;
    for (int b = 0; b < 8; ++b) {
        std::vector<int> nibbles(16);
        for (int i = 0; i < 16; ++i) nibbles[size_t(i)] = ((i * (b + 3)) % 15) - 7;
        const std::vector<uint8_t> block = BrrBlock(headers[b], nibbles);
        brr.insert(brr.end(), block.begin(), block.end());
    }
    spc.Ram(0x0900, brr);
    vorn::kit::SpcAsm a(0x0200);
    a.WriteDsp(0x6C, 0x1A)  // echo writes on, noise clock 0x1A
        .WriteDsp(0x5D, 0x08)
        .WriteDsp(0x0C, 0x40)
        .WriteDsp(0x1C, 0x40)
        .WriteDsp(0x2C, 0x30)
        .WriteDsp(0x3C, 0x30)
        .WriteDsp(0x0D, 0x50)   // EFB
        .WriteDsp(0x4D, 0xFF)   // EON
        .WriteDsp(0x2D, 0xFE)   // PMON: each voice modulated by the one below
        .WriteDsp(0x3D, 0x80)   // NON: voice 7 plays noise
        .WriteDsp(0x6D, 0x80)   // ESA
        .WriteDsp(0x7D, 0x0F);  // EDL: the longest delay
    const uint8_t fir[8] = {0x40, 0x20, 0x10, 0x08, 0xF8, 0x04, 0xF0, 0x08};
    for (int t = 0; t < 8; ++t) a.WriteDsp(static_cast<uint8_t>(t * 0x10 + 0x0F), fir[t]);
    for (int v = 0; v < 8; ++v) {
        const uint8_t base = static_cast<uint8_t>(v * 0x10);
        a.WriteDsp(base, v % 2 ? 0x10 : 0x20).WriteDsp(base + 1, v % 2 ? 0x20 : 0x10);
        a.WriteDsp(base + 2, static_cast<uint8_t>(0x40 * v)).WriteDsp(base + 3, 0x06 + v);
        a.WriteDsp(base + 4, 0x00).WriteDsp(base + 5, 0xBE).WriteDsp(base + 6, 0xC8);
    }
    a.MovDpImm(0xFA, 0x10).MovDpImm(0xF1, 0x01);  // timer 0: 2 ms
    const uint16_t loop = a.Here();
    for (int i = 0; i < 8; ++i) {
        a.WriteDsp(0x4C, static_cast<uint8_t>(1 << i | 1 << ((i + 5) & 7)));
        a.WriteDsp(static_cast<uint8_t>(i * 0x10 + 3), static_cast<uint8_t>(0x05 + ((i * 3) & 7)));
        a.WaitTimer0(4);
    }
    a.Bra(loop);
    if (a.origin() + a.code().size() > 0x0800) return {};  // would overwrite the directory
    spc.Ram(a.origin(), a.code());
    return spc.bytes();
}

const std::string& Snapshot() {
    static const std::string s = MakeBusySpc();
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
    std::vector<int16_t> pcm(2 * kPeerBlock);
    for (auto _ : state) {
        Music_Emu* emu = nullptr;
        if (gme_open_data(Snapshot().data(), static_cast<long>(Snapshot().size()), &emu, 44100))
            break;
        gme_ignore_silence(emu, 1);
        gme_start_track(emu, 0);
        for (int done = 0; done < kFrames; done += kPeerBlock)
            gme_play(emu, 2 * kPeerBlock, pcm.data());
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
            fprintf(stderr, "spc_render_bench: our adapter did not open the song\n");
            ok = false;
        } else {
            spc.Render(ours.data(), static_cast<int>(ours.size() * 2));
            for (int v = 0; v < 8; ++v) {
                if (spc.voices()[v].level == 0 || (spc.voices()[v].flags & vorn::kVoiceInactive)) {
                    fprintf(stderr, "spc_render_bench: voice %d of the song is silent\n", v);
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
        fprintf(stderr, "spc_render_bench: the song renders silent (ours %d, libgme %d)\n",
                vorn::kit::IsSilent(ours, 1000), vorn::kit::IsSilent(theirs, 1000));
        ok = false;
    }
    return ok;
}

BENCHMARK(SpcAdapter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Libgme)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!BothAudible()) return 1;
    vorn::kit::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto cpu = [&](const std::string& prefix) {
        for (const auto& [name, t] : reporter.cpuTimes)
            if (name.rfind(prefix, 0) == 0) return t;
        return 0.0;
    };
    double ours = reporter.Time("SpcAdapter"), theirs = reporter.Time("Libgme");
    double oursCpu = cpu("SpcAdapter"), theirsCpu = cpu("Libgme");
    // Processor time is the steadier figure on a shared machine; both are printed.
    if (ours > 0 && theirs > 0 && oursCpu > 0 && theirsCpu > 0)
        printf(
            "SpcAdapter speed / libgme speed: %.3f (processor time), %.3f (wall clock); goal >= "
            "1.5\n",
            theirsCpu / oursCpu, theirs / ours);
    return 0;
}
