// SPDX-License-Identifier: MIT
// The sound thread allocates nothing in its steady state: the play list's
// Render (plain play, cross-fades longer than the scratch block, fade-outs,
// cuts, gapless joins and song ends), and the output's whole pass around it
// (effects, stretcher, capture, the recording's and the stream's feeds, the
// asks it carries out). A program of its own, since it replaces the global
// operator new to count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/engine_hooks.h"
#include "engine/io/pcm_pump.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/audio_capture.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Out of line: inlined into code that pairs new and delete, free() looks
// mismatched to the compiler.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::Tone;
using kit::WaitUntil;

// Allocations made by one Render of `frames` frames on this thread.
long CountedRender(SoundList& list, std::vector<int16_t>& block, int frames) {
    block.resize(static_cast<size_t>(frames) * 2);  // outside the count
    t_allocations = 0;
    t_counting = true;
    list.Render(block.data(), frames * 4);
    t_counting = false;
    return t_allocations;
}

TEST(RenderAllocationTest, NoBlockOfAnySongChangeAllocates) {
    kit::InstallSynthFormats();
    kit::ClearSynths();
    struct Case {
        const char* what;
        SwitchMode mode;
        bool overlap;
        int songMs;
        int blockFrames;
    } cases[] = {
        {"cross-fade, blocks past the scratch", SwitchMode::CrossFade, true, 60000, 9000},
        {"cross-fade, the largest device block", SwitchMode::CrossFade, true, 60000, 144000},
        {"fade-out", SwitchMode::FadeOut, true, 60000, 4410},
        {"cross-fade falling back to a fade-out", SwitchMode::CrossFade, false, 60000, 4410},
        {"cut", SwitchMode::Cut, true, 60000, 4410},
        {"gapless joins of short songs", SwitchMode::CrossFade, true, 300, 4410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* p : {"/r/a.syn", "/r/b.syn", "/r/c.syn"})
            kit::SetSynth(p, Tone(440, c.songMs, c.overlap));
        SoundList list;
        list.Init(44100, 16, 2);
        list.SetSwitchMode(static_cast<int>(c.mode));
        list.SetFadeTime(500);
        for (const char* p : {"/r/a.syn", "/r/b.syn", "/r/c.syn"})
            ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        std::vector<int16_t> block;
        long total = 0;
        int changes = 0;
        for (int i = 0; i < 40; ++i) {
            total += CountedRender(list, block, c.blockFrames);
            list.WaitIdle();
            if (c.songMs > 1000 && i % 8 == 2 && list.PlayRelative(1)) {
                ++changes;
                list.WaitIdle();
            }
        }
        EXPECT_EQ(total, 0);
        EXPECT_TRUE(changes > 0 || list.GetCurrentIndex() != 0) << "songs changed";
        list.Close();
    }
}

// The stream's side of the caster feed: the copy into the pump's ring is
// what the sound thread does for a running caster.
PcmPump& CastPump() {
    static PcmPump s_pump;
    return s_pump;
}
std::atomic<long> s_castFrames{0};

FakeCaptureDevice* s_capture = nullptr;
int s_inputPeak = 0;  // the loudest capture input a pass mixed in
std::unique_ptr<AudioCaptureDevice> MakeCapture() {
    auto d = std::make_unique<FakeCaptureDevice>();
    s_capture = d.get();
    return d;
}

// Allocations made on this thread by `passes` passes of 50 ms, the capture
// device delivering as the clock goes.
long CountedPasses(int passes) {
    static const std::vector<int16_t> s_input(2205 * 2, 1000);
    long total = 0;
    for (int i = 0; i < passes; ++i) {
        if (s_capture) s_capture->Push(s_input.data(), 2205);
        kit::OutputRig::Device()->AdvanceClock(2205);
        t_allocations = 0;
        t_counting = true;
        SoundOutputPass();
        t_counting = false;
        total += t_allocations;
        int peaks[2] = {0, 0};
        GetInputPeaks(peaks);
        s_inputPeak = std::max(s_inputPeak, peaks[0]);
        // Faster than real time: the recording's writer is given the time
        // it would have had, so its ring never fills.
        if (i % 10 == 9) WaitRecordingWrittenForTest(2000);
    }
    return total;
}

TEST(OutputPassAllocationTest, NoPassOfTheSoundThreadAllocates) {
    kit::TempHome home;
    SetCaptureDeviceFactory(&MakeCapture);
    Settings().captureBufferMs = 100;
    Settings().recordFormat = 0;
    SoundList list;
    kit::OutputRig rig;
    // Nothing played is kept by the device: keeping it allocates.
    ASSERT_TRUE(rig.Open(list, false));
    for (const char* p : {"/p/a.syn", "/p/b.syn"}) {
        kit::SetSynth(p, Tone(440, 0));  // endless
        ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
    }
    list.PlayIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
    list.WaitIdle();
    ResetDspRegistry();
    AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 2);   // Echo
    AssignDspEffect(DspSlotCode(kDspBusFinal, 1), 3);   // Flanger
    AssignDspEffect(DspSlotCode(kDspBusMainA, 0), 5);   // Delay
    AssignDspEffect(DspSlotCode(kDspBusLineIn, 0), 1);  // RLC
    ASSERT_TRUE(CastPump().Start(
        1 << 20, [](const int16_t*, int frames, int) { s_castFrames += frames; }, [] {}));
    InstallCasterFeed(
        [](const void* region, int bytes, int rate) { CastPump().Push(region, bytes, rate); });
    ASSERT_TRUE(StartCapture());
    ASSERT_TRUE(StartRecording());
    // Warm up: the buffer filled, every scratch block grown once, the
    // stretcher loaded and left.
    CountedPasses(40);
    SetSpeed(6144);
    CountedPasses(20);
    ASSERT_NE(OutputTimeStretch(), nullptr) << "the stretcher is there";
    SetSpeed(kUnitySpeed);
    CountedPasses(20);

    struct Case {
        const char* what;
        std::function<void()> event;
    } cases[] = {
        {"plain play, every path on", [] {}},
        {"speed and pitch through the stretcher",
         [] {
             SetSpeed(6144);
             SetPitch(5000);
         }},
        {"back to the direct sound",
         [] {
             SetSpeed(kUnitySpeed);
             SetPitch(kUnitySpeed);
         }},
        {"volume and mute",
         [] {
             SetVolume(100);
             SetMute(-1);
         }},
        {"unmuted", [] { SetMute(-1); }},
        {"a seek", [&list] { list.Control(kSeek, 20000, 0); }},
        {"pause", [] { RequestPlayState(PlayState::kPaused); }},
        {"resume", [] { RequestPlayState(PlayState::kPaused); }},
        {"an effect replaced", [] { AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 6); }},
        {"the next song", [&list] { list.PlayRelative(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.event();
        list.WaitIdle();
        EXPECT_EQ(CountedPasses(30), 0);
    }
    // Every path was fed: the capture mixed in, the recording and the stream.
    EXPECT_GT(s_inputPeak, 0);
    EXPECT_TRUE(IsRecording());
    EXPECT_TRUE(WaitUntil([] { return s_castFrames.load() > 0; }));
    EXPECT_TRUE(WaitUntil([&] { return list.GetCurrentIndex() == 1; })) << "the next song";

    StopRecording();
    StopCapture();
    InstallCasterFeed(nullptr);
    CastPump().Stop();
    SetCaptureDeviceFactory(nullptr);
    s_capture = nullptr;
    rig.Close();
    UnloadDspPlugins();  // empties the slots the cases filled
}

}  // namespace
}  // namespace vorn
