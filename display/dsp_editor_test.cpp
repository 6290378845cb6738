// SPDX-License-Identifier: MIT
#include "display/dsp_editor.h"

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/dsp/test_buses.h"

namespace vorn {
namespace {

using testing::Pointer;
using testing_dsp::ConfigureDspBuses;
using testing_dsp::GetDspBus;

class DspEditorTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        ResetDspEditor();
        ResetDspRegistry();
        ConfigureDspBuses(44100);
        SetSelectedDspCode(0);
    }
    // The small editor at its place on the screen.
    void Frame() { DrawDspEditor(0, 832, 640, 128, 120); }
    // Lets the sound thread's side bring in pending effects (a block longer
    // than a slot's cross-fade, so the next change is not kept waiting).
    void ProcessBuses() {
        static int16_t block[2 * 1024];
        for (int bus = 0; bus < 4; ++bus)
            GetDspBus(bus).Process(block, sizeof block, block, sizeof block);
    }
};

TEST_F(DspEditorTest, BusBoxStepsTheSelectedCode) {
    Pointer(840, 640 + 120 + 4, false, true);  // right release on the bus box
    Frame();
    EXPECT_EQ(GetSelectedDspCode(), -1);  // shown as "---:255"
    Pointer(840, 764, true);
    Frame();
    Pointer(840, 764, true);
    Frame();
    EXPECT_EQ(GetSelectedDspCode(), 1);
}

TEST_F(DspEditorTest, MixerPadMovesTheBusGainsOnlyWhileDragging) {
    const int mixer = DspSlotCode(0, 255);
    SetSelectedDspCode(mixer);
    int out[2] = {};
    // Moving over the pad with dragging off changes nothing.
    Pointer(832 + 32, 640 + 30);
    FrameInput().moved = true;
    Frame();
    GetDspSlotParam(mixer, 0, out);
    EXPECT_EQ(out[0], 0x8000);  // bus gain 4096
    EXPECT_EQ(out[1], 0x4000);  // ring gain 2048
    EXPECT_FALSE(DspEditorDragging());
    // A click starts dragging; the next movement sets both gains.
    Pointer(832 + 32, 640 + 30, true);
    Frame();
    EXPECT_TRUE(DspEditorDragging());
    Pointer(832 + 96, 640 + 90);
    FrameInput().moved = true;
    Frame();
    GetDspSlotParam(mixer, 0, out);
    EXPECT_EQ(out[0], 96 * 0x10000 / 128);
    EXPECT_EQ(out[1], 90 * 0x10000 / 120);
    // The effect box of the mixer assigns nothing.
    Pointer(832 + 64 + 10, 764, true);
    Frame();
    EXPECT_EQ(GetDspSlotEffect(mixer), -1);
}

TEST_F(DspEditorTest, EffectBoxAssignsAndWraps) {
    SetSelectedDspCode(DspSlotCode(0, 0));
    Pointer(832 + 64 + 10, 764, true);
    Frame();
    ProcessBuses();
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(0, 0)), 1);  // "RLC"
    Pointer(832 + 64 + 10, 764, false, true);
    Frame();
    ProcessBuses();
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(0, 0)), 0);
    Pointer(832 + 64 + 10, 764, false, true);  // below 0: the last entry
    Frame();
    ProcessBuses();
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(0, 0)), GetDspEffectCount() - 1);
}

TEST_F(DspEditorTest, GoldenLargeEditorAndGrid) {
    // Echo in insert 0 and Delay in send 5 of FINAL; the mixer selected.
    AssignDspEffect(DspSlotCode(0, 0), 2);
    AssignDspEffect(DspSlotCode(0, 5), 5);
    ProcessBuses();
    SetSelectedDspCode(DspSlotCode(0, 255));
    ClearBack();
    Pointer(700, 400);  // a cross-hair over the large pad
    DrawDspGrid(0, 0, 640);
    DrawDspEditor(0, 510, 128, 512, 512);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "dsp_editor", 0, 120, 1024, 648));
}

}  // namespace
}  // namespace vorn
