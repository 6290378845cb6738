// SPDX-License-Identifier: MIT
// The SPC voice view drawn headless on the software renderer.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "display/panel_draw.h"
#include "gamemusic/spc/spc_sound_file.h"
#include "platform/sync.h"
#include "tests/kit/spc_builder.h"

namespace vorn {
namespace {

using testing::LitPixels;

class SpcPanelTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        UseGoldensIn(kit::SourcePath("gamemusic/spc/testdata"));
    }
    std::unique_ptr<SpcSoundFile> Open(const std::string& bytes) {
        const std::string path = home.file("song.spc");
        EXPECT_TRUE(kit::WriteBytes(path, bytes));
        auto f = std::make_unique<SpcSoundFile>();
        EXPECT_TRUE(f->Init(44100, 16, 2));
        if (!f->Open(path.c_str())) return nullptr;
        return f;
    }
};

TEST_F(SpcPanelTest, NoRowsBeforeASnapshotIsLoaded) {
    SpcSoundFile f;
    DrawFrame(f);  // not even initialised
    EXPECT_EQ(LitPixels(Back(), 0, 32, 1024, 96), 0);
    ASSERT_TRUE(f.Init(44100, 16, 2));
    DrawFrame(f);  // initialised, nothing loaded
    EXPECT_EQ(LitPixels(Back(), 0, 32, 1024, 96), 0);
    // A failed load leaves the emulator as it was; the view still draws safely.
    EXPECT_FALSE(f.Open(home.file("missing.spc").c_str()));
    DrawFrame(f);
}

TEST_F(SpcPanelTest, EightVoicesNineFramesLate) {
    auto f = Open(kit::MakeChordSpc());
    ASSERT_TRUE(f);
    for (int i = 0; i < 12; ++i) {
        RenderDisplayFrame(*f);
        f->Draw();
    }
    RenderDisplayFrame(*f);
    DrawFrame(*f);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "spc_voices", 0, 32, 1024, 96));
    bool covered = false;
    for (const ScreenRect& r : DirtyRects().Rects())
        covered |= r.left == 0 && r.top <= 32 && r.right == 1024 && r.bottom >= 128;
    EXPECT_TRUE(covered);
    // Voices 0-3 on the left, 4-7 on the right, four rows each.
    for (int v = 0; v < 8; ++v)
        EXPECT_GT(LitPixels(Back(), 512 * (v / 4), 32 + 24 * (v % 4), 512, 24), 0) << v;
    // Peaks are taken by the view.
    for (int v = 0; v < 8; ++v) EXPECT_EQ(f->voices()[v].peakL | f->voices()[v].peakR, 0) << v;
}

TEST_F(SpcPanelTest, BusyEmulatorRepeatsTheLastFrame) {
    auto f = Open(kit::MakeToneSpc());
    ASSERT_TRUE(f);
    for (int i = 0; i < 10; ++i) {
        RenderDisplayFrame(*f);
        f->Draw();
    }
    RenderDisplayFrame(*f);
    DrawFrame(*f);
    const Surface shown = Back();
    RenderDisplayFrame(*f);
    ASSERT_NE(f->voices()[0].peakL | f->voices()[0].peakR, 0);
    const int index = f->delayLines()[4].Index();

    // Another thread holds the emulator: the view neither waits nor touches
    // the records, and draws what it drew before.
    std::promise<void> held, release;
    std::thread holder([&] {
        NamedMutex("MutexSPC").lock();
        held.set_value();
        release.get_future().wait();
        NamedMutex("MutexSPC").unlock();
    });
    held.get_future().wait();
    DrawFrame(*f);
    EXPECT_NE(f->voices()[0].peakL | f->voices()[0].peakR, 0);
    EXPECT_EQ(f->delayLines()[4].Index(), index);
    int differ = 0;
    for (int y = 32; y < 128; ++y)
        for (int x = 0; x < 1024; ++x) differ += Back().At(x, y) != shown.At(x, y);
    EXPECT_EQ(differ, 0);
    release.set_value();
    holder.join();

    DrawFrame(*f);
    EXPECT_EQ(f->voices()[0].peakL | f->voices()[0].peakR, 0);
    EXPECT_EQ(f->delayLines()[4].Index(), (index + 1) & 15);
}

}  // namespace
}  // namespace vorn
