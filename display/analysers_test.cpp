// SPDX-License-Identifier: MIT
#include "display/analysers.h"

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "display/panel_draw.h"

namespace vorn {
namespace {

using testing::DisplayTest;
using testing::FillRingWithSine;
using testing::World;

class AnalysersTest : public DisplayTest {
protected:
    void Analyse() {
        const OutputRingView ring = ReadOutputRing();
        ComputeSpectrum(ring.samples, ring.readPosBytes, ring.sizeBytes, -1);
    }
};

TEST_F(AnalysersTest, SinePeaksInItsBin) {
    // Zoom z takes every z-th frame: the transform sees 44100 / z Hz, and a
    // cosine of f Hz peaks at bin 2 * 1024 * f / (44100 / z) - 1/2. The
    // window's main lobe is flat over a few bins: take the centre of the bins
    // within 6 units (one bit) of the top; the lobe is some 16 bins wide.
    for (int zoom : {6, 2}) {
        for (double hz : {440.0, 1000.0, 2500.0}) {
            if (hz * zoom * 2 >= 44100) continue;
            SetSpectrumZoom(zoom);
            FillRingWithSine(hz, 12000);
            testing::AdvanceRing(4 * int(hz));  // a new position each time
            Analyse();
            float top = 0;
            for (int i = 0; i < 1024; ++i) top = std::max(top, GetSpectrumValue(i));
            double sum = 0, weight = 0;
            for (int i = 0; i < 1024; ++i)
                if (GetSpectrumValue(i) > top - 6) {
                    sum += i * double(GetSpectrumValue(i));
                    weight += GetSpectrumValue(i);
                }
            const double want = 2.0 * 1024 * hz / (44100.0 / zoom) - 0.5;
            EXPECT_NEAR(sum / weight, want, 3.0) << hz << " Hz at zoom " << zoom;
        }
    }
    EXPECT_GT(ChannelLevel(0), ChannelLevel(1));  // the right channel is half as loud
}

TEST_F(AnalysersTest, SamePositionReusesTheSpectrumAndWritesNoRow) {
    FillRingWithSine(1000, 8000);
    Analyse();
    ASSERT_TRUE(SpectrumReady());
    const int pos = WaterfallPosition();
    WriteWaterfallRow(-1);
    EXPECT_EQ(WaterfallPosition(), pos + 1);
    const float before = GetSpectrumValue(278);
    testing::RingSamples()[100] = 5000;  // changed samples, same read position
    Analyse();
    EXPECT_EQ(GetSpectrumValue(278), before);
    WriteWaterfallRow(-1);
    EXPECT_EQ(WaterfallPosition(), pos + 1);
}

TEST_F(AnalysersTest, WaterfallWrapsByItsHalves) {
    struct Case {
        int mask, writes, wantPos;
    } cases[] = {
        {3, 1024, 0},  // both halves: wraps at 1024
        {3, 600, 600},
        {1, 600, 600 - 512},  // the left half alone wraps at 512
    };
    for (const Case& c : cases) {
        ClearWaterfall();
        SetAllowedWaterfallHalves(c.mask);
        for (int i = 0; i < c.writes; ++i) {
            testing::SetRingReadPos(4 * (i + 1));
            Analyse();
            WriteWaterfallRow(-1);
        }
        // With one half the position is reduced at the next write.
        if (c.mask != 3) {
            testing::SetRingReadPos(7);
            Analyse();
            WriteWaterfallRow(-1);
            EXPECT_EQ(WaterfallPosition(), c.wantPos + 1) << c.mask;
        } else {
            EXPECT_EQ(WaterfallPosition(), c.wantPos) << c.mask;
        }
    }
}

TEST_F(AnalysersTest, VisualModesWrapAndPlasmaTakesTheWaterfall) {
    SetVisualMode(-1);
    EXPECT_EQ(GetVisualMode(), 5);
    SetVisualMode(-7);
    EXPECT_EQ(GetVisualMode(), 0);
    SetVisualMode(13);
    EXPECT_EQ(GetVisualMode(), 1);
    SetAllowedWaterfallHalves(3);
    SetVisualMode(4);
    EXPECT_EQ(EffectiveWaterfallMask(), 0);
    WriteWaterfallRow(-1);  // the display thread paints the plasma
    const Surface& t = *Textures().waterfall[0].Get();
    EXPECT_EQ(t.At(0, 0),
              0xFF000000u | 0u << 16 | 0u << 8 | uint32_t(255 * std::pow(std::sin(0.3), 8)));
    // A source cannot bring the waterfall back over the plasma.
    LimitWaterfallHalves(1);
    EXPECT_EQ(EffectiveWaterfallMask(), 0);
    SetVisualMode(0);
    SetAllowedWaterfallHalves(3);
    EXPECT_EQ(EffectiveWaterfallMask(), 3);
    LimitWaterfallHalves(2);
    EXPECT_EQ(EffectiveWaterfallMask(), 2);
}

TEST_F(AnalysersTest, PalettesComeFromTheSkinRows) {
    const Surface& skin = *Textures().parts.Get();
    for (int row : {0, 3, 9}) {
        SetPaletteRow(row);
        for (int i : {0, 17, 128, 255}) {
            EXPECT_EQ(PaletteA(i), skin.At(256 + i, row + 80)) << row << " " << i;
            EXPECT_EQ(PaletteB(255 - i), skin.At(256 + i, row + 96) | 0xFF000000u)
                << row << " " << i;
        }
    }
    SetPaletteRow(42);  // clamped to the last row
    EXPECT_EQ(PaletteA(200), skin.At(256 + 200, 9 + 80));
}

TEST_F(AnalysersTest, ZoomAndScaleLabelsRespondToClicks) {
    SetSpectrumZoom(1);
    testing::Pointer(452, 640 + 111 + 2, false, true);  // right: zoom out
    FillRingWithSine(500, 5000);
    Analyse();
    DrawSpectrum(0, 640, 0, false);
    EXPECT_EQ(SpectrumZoom(), 2);
    for (int i = 0; i < 10; ++i) {
        testing::Pointer(450, 640 + 111 + 2, false, true);
        DrawSpectrum(0, 640, 0, false);
    }
    EXPECT_EQ(SpectrumZoom(), 8);
    for (int i = 0; i < 10; ++i) {
        testing::Pointer(450, 640 + 111 + 2, true);
        DrawSpectrum(0, 640, 0, false);
    }
    EXPECT_EQ(SpectrumZoom(), 1);
    BuildSpectrumBands(2);
    testing::Pointer(470, 640 + 122, true);  // the scale label cycles 2 -> 0
    DrawSpectrum(0, 640, 0, false);
    EXPECT_EQ(SpectrumScaleType(), 0);
}

TEST_F(AnalysersTest, PeakFallAndRangeLabels) {
    EXPECT_NEAR(PeakFallFactor(40), 0.32f, 1e-6);  // a flat line keeps 96 % per frame
    EXPECT_FLOAT_EQ(PeakFallFactor(0), 0.333f);
    char label[32];
    FormatRangeLabel(label, sizeof label, 44100, 1, 0);
    EXPECT_STREQ(label, "MAX22050Hz");
    FormatRangeLabel(label, sizeof label, 44100, 1, 1);
    EXPECT_STREQ(label, "MAX44100Hz");
    FormatRangeLabel(label, sizeof label, 44100, 6, 2);
    EXPECT_STREQ(label, "MAX 7350Hz");
}

TEST_F(AnalysersTest, GoldenBottomStripOfAFixedSignal) {
    FillRingWithSine(1234.5, 9000);
    int16_t* ring = testing::RingSamples();
    for (size_t i = 0; i < testing::RingSampleCount(); i += 2)
        ring[i] += int16_t((i * 37) % 2001) - 1000;
    Display().fps.store(60);
    ClearBack();
    DrawVisualizer(0, 108, -1);
    EXPECT_EQ(EffectiveWaterfallMask(), 0);  // no waterfall half for the rest of the frame
    EXPECT_TRUE(testing::MatchesGolden(Back(), "bottom_strip", 0, 640, 1024, 128));
}

TEST_F(AnalysersTest, GoldenLargeScopesAndMesh) {
    FillRingWithSine(330, 20000);
    Display().fps.store(60);
    ClearBack();
    SetAllowedWaterfallHalves(3);
    DrawVisualizer(0, 108, 1);  // two large scopes over the view area
    EXPECT_TRUE(testing::MatchesGolden(Back(), "large_scopes", 0, 128, 1024, 512));
    ClearBack();
    SetVisualMode(4);  // plasma mesh
    WriteWaterfallRow(-1);
    SetAllowedWaterfallHalves(3);
    testing::AdvanceRing(64);
    DrawVisualizer(0, 108, -2);
    EXPECT_TRUE(testing::MatchesGolden(Back(), "plasma_mesh", 0, 128, 1024, 512));
}

}  // namespace
}  // namespace vorn
