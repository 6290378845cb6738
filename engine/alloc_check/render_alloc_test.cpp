// SPDX-License-Identifier: MIT
// The play list's Render allocates nothing on the thread that calls it (the
// sound thread): plain play, cross-fades longer than the scratch block,
// fade-outs, cuts, gapless joins and song ends. A program of its own, since
// it replaces the global operator new to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/sound_list.h"
#include "tests/kit/synth_format.h"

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

}  // namespace
}  // namespace vorn
