// SPDX-License-Identifier: MIT
// Closing and destroying play lists while their loader works: the walk over
// entries that cannot play stops between two loads, and a load stuck inside
// a library is left behind without a pointer into the list, which may go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_list.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::WaitUntil;

class SoundListCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::InstallSynthFormats();
        kit::ClearSynths();
    }
    kit::FakeHost host;  // counts the entries reported that cannot play
};

// Thousands of entries that cannot play (a list of missing files): the list
// is closed, or destroyed, while its loader steps over them. The loader
// stops at the next entry and is joined; nothing runs on in a freed list.
TEST_F(SoundListCloseTest, ClosingWhileTheLoaderStepsOverFailingEntries) {
    constexpr int kEntries = 20000;
    SynthConfig bad;
    bad.failOpen = true;
    for (bool destroy : {false, true}) {
        host.Clear();
        auto list = std::make_unique<SoundList>();
        list->Init(44100, 16, 2);
        for (int i = 0; i < kEntries; ++i) {
            const std::string path = "/t/missing" + std::to_string(i) + ".syn";
            kit::SetSynth(path, bad);
            ASSERT_GE(list->Add(path, nullptr, kAddEnqueueOnly), 0);
        }
        list->PlayIndex(0);
        std::vector<int16_t> block(2 * 441);
        ASSERT_TRUE(WaitUntil([&] {
            list->Render(block.data(), 441 * 4);
            return host.CannotPlayPaths().size() >= 20;
        }));
        if (destroy)
            list.reset();
        else
            list->Close();
        const size_t reported = host.CannotPlayPaths().size();
        EXPECT_LT(reported, size_t{kEntries}) << "the walk stopped between two entries";
        EXPECT_EQ(SoundList::LoadsLeftBehind(), 0);
        if (list) {
            EXPECT_EQ(list->Render(block.data(), 441 * 4), 441 * 4);
            EXPECT_EQ(list->GetCount(), kEntries) << "the entries stay";
        }
        list.reset();
        EXPECT_EQ(host.CannotPlayPaths().size(), reported) << "nothing more after the list went";
    }
}

// A load stuck inside a library call while the list is closed and freed:
// the load is left behind after the bounded wait, and when it returns at
// last it frees what it loaded and never reaches into the freed list.
TEST_F(SoundListCloseTest, StuckLoadOutlivesItsList) {
    static std::atomic<bool> hold{true};
    static std::atomic<int> opens{0};
    hold = true;
    opens = 0;
    for (bool failing : {false, true}) {
        const int before = opens.load();
        SynthConfig stuck;
        stuck.lengthMs = 1000;
        stuck.holdOpen = &hold;
        stuck.openCalls = &opens;
        stuck.failOpen = failing;
        const std::string path = std::string("/t/stuck") + (failing ? "-bad" : "") + ".syn";
        kit::SetSynth(path, stuck);
        auto list = std::make_unique<SoundList>();
        list->Init(44100, 16, 2);
        list->Add("/t/before.syn", nullptr, kAddEnqueueOnly);
        list->Add(path, nullptr, kAddEnqueueOnly);
        list->PlayIndex(1);
        ASSERT_TRUE(WaitUntil([&] { return opens.load() == before + 1; }));
        list.reset();
        EXPECT_EQ(SoundList::LoadsLeftBehind(), 1);
        hold = false;
        ASSERT_TRUE(WaitUntil([] { return SoundList::LoadsLeftBehind() == 0; }))
            << "the load returned and ended its thread";
        hold = true;
    }
    hold = false;
}

}  // namespace
}  // namespace vorn
