// SPDX-License-Identifier: MIT
// One pass of the sound thread (50 ms of output at 44100 Hz): play list
// render, DSP chain, time-stretch and volume, into the null device. The
// "allocs/pass" counter counts heap allocations per pass in the steady state.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/audio_output.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/synth_format.h"

namespace {
std::atomic<long> s_allocations{0};
}

void* operator new(std::size_t n) {
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vorn;

void FillPass(benchmark::State& state) {
    const bool stretch = state.range(0) != 0;
    const bool effects = state.range(1) != 0;
    SoundList list;
    kit::OutputRig rig;
    // Nothing played is kept: a pass allocates nothing.
    if (!rig.Open(list, false)) {
        rig.Close();
        state.SkipWithError("no output");
        return;
    }
    kit::SynthConfig tone;
    tone.frequency = 440;
    tone.lengthMs = 0;  // endless
    kit::SetSynth("/bench/tone.syn", tone);
    list.Add("/bench/tone.syn", nullptr, 0);
    list.WaitIdle();
    ResetDspRegistry();
    if (effects) {
        AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 2);  // Echo
        AssignDspEffect(DspSlotCode(kDspBusFinal, 1), 3);  // Flanger
    }
    SetSpeed(stretch ? 6144 : 4096);
    SetVolume(200);
    AudioOutputDevice* dev = kit::OutputRig::Device();
    // Warm up: fill the buffer, grow every scratch block once.
    SoundOutputPass();
    for (int i = 0; i < 40; ++i) {
        dev->AdvanceClock(2205);
        SoundOutputPass();
    }
    long before = s_allocations.load();
    for (auto _ : state) {
        dev->AdvanceClock(2205);
        SoundOutputPass();
    }
    state.counters["allocs/pass"] =
        benchmark::Counter(static_cast<double>(s_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
    state.counters["x realtime"] = benchmark::Counter(
        0.05 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    rig.Close();
    InstalledDspBuses()->Configure(44100);
}

BENCHMARK(FillPass)
    ->ArgNames({"stretch1.5", "final2fx"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
