// SPDX-License-Identifier: MIT
// Text through real fonts (offscreen Qt), the title strip's layout, and the
// display's own engine hook. Font text never enters a golden image: these tests look at
// measurements and at whether pixels were drawn.
#include "display/text_canvas.h"

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "display/display_test_fixture.h"
#include "display/qt_text/qt_text_painter.h"
#include "engine/engine_hooks.h"
#include "engine/output_rate.h"
#include "engine/settings.h"

namespace vorn {
namespace {

QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "vorn_display_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(argc, argv);
    InstallQtTextPainter();
    return app;
}

using testing::LitPixels;

TEST(TextCanvas, DrawsAndMeasuresWithTheMappedFaces) {
    EXPECT_EQ(MapFontFace("MS UI Gothic"), "IPAGothic");
    EXPECT_EQ(MapFontFace("MS ゴシック"), "IPAGothic");
    EXPECT_EQ(MapFontFace("Lucida Console"), "DejaVu Sans Mono");
    TextureRecord tex(256, 64, 1);
    tex.surface = std::make_shared<Surface>(256, 64, 0xFF000000u);
    {
        TextCanvas off(tex);  // no application yet: nothing drawn, nothing measured
        EXPECT_EQ(off.MeasureText("abc"), -1);
    }
    App();
    SetTextCanvasEnabled(true);
    TextCanvas c(tex);
    ASSERT_NE(c.MeasureText("x"), -1);
    c.SetFont({"Lucida Console", 12, true});
    c.SetTextColor(0xFFC0C0);
    const int w = c.MeasureText("now playing");
    EXPECT_GT(w, 40);
    EXPECT_LT(w, 160);
    EXPECT_EQ(c.DrawText(2, 2, "now playing"), w);
    c.SetFont({"MS UI Gothic", 14, true});
    EXPECT_GT(c.MeasureText("日本語のタイトル"), 40);
    c.DrawText(2, 30, "日本語のタイトル");
    EXPECT_GT(LitPixels(*tex.Get(), 0, 0, 256, 20), 20);
    EXPECT_GT(LitPixels(*tex.Get(), 0, 28, 256, 20), 20);
}

// A font of height h keeps its whole cell, descenders and underscores
// included, inside the h rows from y: rows of 12 pixels laid one under the
// other never cut the bottom of a name ("jp_tag.mp3", "/tmp/gq").
TEST(TextCanvas, TextStaysInsideItsCellHeight) {
    App();
    SetTextCanvasEnabled(true);
    for (const char* face : {"MS UI Gothic", "Lucida Console"}) {
        TextureRecord tex(128, 32, 1);
        tex.surface = std::make_shared<Surface>(128, 32, 0xFF000000u);
        {
            TextCanvas c(tex);
            ASSERT_NE(c.MeasureText("x"), -1);
            c.SetFont({face, 12, false});
            c.SetTextColor(0xFFFFFF);
            c.DrawText(0, 0, "jp_tag gq");
            // Clipped: a long text stops at its column.
            c.SetClip(0, 16, 40, 12);
            c.DrawText(0, 16, "a_very_long_name_that_runs_on.mp3");
            c.ClearClip();
        }
        EXPECT_EQ(LitPixels(*tex.Get(), 0, 12, 128, 4), 0) << face << ": below the 12-pixel cell";
        EXPECT_GT(LitPixels(*tex.Get(), 0, 8, 128, 4), 0)
            << face << ": the underscore and the tails";
        EXPECT_EQ(LitPixels(*tex.Get(), 40, 16, 88, 12), 0) << face << ": past the clip";
        EXPECT_GT(LitPixels(*tex.Get(), 0, 16, 40, 12), 0) << face;
    }
}

class TitleStripTest : public testing::DisplayTest {};

TEST_F(TitleStripTest, LongTitlesShortenTheNameAndStayInTheStrip) {
    App();
    SetTextCanvasEnabled(true);
    DrawStaticPanel();  // the labels now really land in the skin
    struct Case {
        const char* title;
        const char* name;
    } cases[] = {
        {"short", "a.mp3"},
        {"a very long title that goes on and on and on, far beyond the width of the strip",
         "x.mp3"},
        {"tune", "an extremely long file name that alone takes most of the strip - remastered.mp3"},
        {"日本語のとても長いタイトルがここに入ります、そしてまだまだ続きます。さらに続きます。",
         "曲.mp3"},
    };
    for (const Case& c : cases) {
        testing::FillInfo(c.title, 1000);
        std::strncpy(testing::World().info.name, c.name, sizeof testing::World().info.name - 1);
        SoundInfo info = testing::World().info;
        const PlayPosition pos{0, 0};
        DrawMainPanel(0, 0, &info, &pos);
        EXPECT_GE(TitleOffset(), 0) << c.title;
        EXPECT_LE(TitleOffset(), 272) << c.title;
        EXPECT_EQ(std::memcmp(&SoundInfoCopy(), &info, sizeof info), 0);
        EXPECT_GT(LitPixels(*Textures().title.Get(), 0, 40, 512, 16), 10) << c.title;
    }
}

TEST_F(TitleStripTest, TheCurrentListIsShownAndDrawsTheVisualizerWithoutASound) {
    SetShownList(nullptr);                    // the engine's current list
    EXPECT_FALSE(ShownList().CurrentInfo());  // nothing loaded
    EXPECT_EQ(ShownList().Count(), 0);
    // The display's start-up alone gives the list its visualizer.
    ASSERT_NE(Hooks().drawVisualizer, nullptr);
    testing::FillRingWithSine(440, 12000);
    Display().fps.store(60);
    ClearBack();
    ShownList().Draw();
    EXPECT_GT(LitPixels(Back(), 0, 640, 1024, 128), 1000);
    SetVisualMode(3);
    EXPECT_EQ(Settings().visualMode, 3);
}

}  // namespace
}  // namespace vorn
