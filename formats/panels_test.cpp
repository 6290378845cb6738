// SPDX-License-Identifier: MIT
// The information strips of the MP3, Ogg Vorbis, AAC and radio stream
// adapters, drawn headless on the software renderer.
#include <QGuiApplication>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "display/display_test_fixture.h"
#include "display/panel_draw.h"
#include "display/qt_text/qt_text_painter.h"
#include "formats/aac_sound_file.h"
#include "formats/mp3_sound_file.h"
#include "formats/ogg_sound_file.h"
#include "formats/panel_common.h"
#include "formats/stream_sound_file.h"
#include "tests/kit/aac_builder.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/mp3_builder.h"
#include "tests/kit/ogg_builder.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

using testing::LitPixels;

bool Covered(const DirtyRectList& list, ScreenRect want) {
    for (const ScreenRect& r : list.Rects())
        if (r.left <= want.left && r.top <= want.top && r.right >= want.right &&
            r.bottom >= want.bottom)
            return true;
    return false;
}

struct Adapter {
    const char* name;
    std::function<std::unique_ptr<XSoundFile>()> make;
    std::function<bool(const std::string& path)> build;  // writes a short song
    bool wide;                                           // two strips side by side
    int drawView;                                        // what DrawView answers
};

const Adapter kAdapters[] = {
    {"song.mp3", [] { return std::make_unique<Mp3SoundFile>(); },
     [](const std::string& p) { return kit::WriteBytes(p, kit::MakeMp3({.seconds = 0.3})); }, true,
     1},
    {"song.ogg", [] { return std::make_unique<OggSoundFile>(); },
     [](const std::string& p) {
         return kit::WriteBytes(p, kit::MakeOgg({.seconds = 0.3, .comments = {{"TITLE", "t"}}}));
     },
     false, 0},
    {"song.aac", [] { return std::make_unique<AacSoundFile>(); },
     [](const std::string& p) {
         return kit::MakeAacFile(p, {kit::AacTrack{.seconds = 0.3, .expression = {}}}, "adts");
     },
     false, 0},
};

class FormatPanelTest : public testing::DisplayTest {
protected:
    Surface& Info() { return *GetInfoTexture().Get(); }
    void Frame(XSoundFile& f) {
        ClearBack();
        DirtyRects().Clear();
        f.Draw();
    }
};

TEST_F(FormatPanelTest, StripShowsTheInfoTextureAndRepaintsOnlyWhenAsked) {
    ASSERT_NE(GetInfoTexture().Get(), nullptr);
    for (const Adapter& a : kAdapters) {
        SCOPED_TRACE(a.name);
        const std::string path = home.file(a.name);
        ASSERT_TRUE(a.build(path));
        auto f = a.make();
        ASSERT_TRUE(f->Init(44100, 16, 2));
        ASSERT_TRUE(f->Open(path.c_str()));

        // Nothing played yet: the texture is shown as it is, not repainted.
        Info().Fill(kWhite);
        Frame(*f);
        EXPECT_EQ(Back().At(10, 40), kWhite);
        EXPECT_EQ(Back().At(511, 129), kWhite);
        EXPECT_EQ(Back().At(10, 33), 0xFF000000u);     // the top bar row above is left alone
        EXPECT_EQ(Back().At(10, 130) & 0xFFFFFF, 0u);  // and so is the row below the strip
        EXPECT_EQ(Back().At(700, 40), a.wide ? kWhite : 0xFF000000u);
        EXPECT_TRUE(Covered(DirtyRects(), {0, 34, a.wide ? 1024 : 512, 130}));
        EXPECT_EQ(f->DrawView(0) != 0, a.drawView != 0);

        // After some sound the redraw flag repaints it (black: no fonts here).
        std::vector<int16_t> pcm(2 * 2048);
        ASSERT_GT(f->Render(pcm.data(), int(pcm.size() * 2)), 0);
        Frame(*f);
        EXPECT_EQ(LitPixels(Back(), 0, 34, 1024, 96), 0);

        // Once repainted it stays as it is until asked again.
        Info().Fill(kWhite);
        Frame(*f);
        EXPECT_EQ(Back().At(10, 40), kWhite);
        EXPECT_EQ(f->Control(kRedraw, 0, 0), 0);
        Frame(*f);
        EXPECT_EQ(Back().At(10, 40), 0xFF000000u);
        f->Close();
    }
}

TEST_F(FormatPanelTest, SourcesThatNeverOpenedDrawWithoutCrashing) {
    for (const Adapter& a : kAdapters) {
        SCOPED_TRACE(a.name);
        auto unopened = a.make();
        ASSERT_TRUE(unopened->Init(44100, 16, 2));
        Info().Fill(kWhite);
        Frame(*unopened);
        EXPECT_EQ(Back().At(10, 40), kWhite);  // not repainted: nothing played
        auto failed = a.make();
        ASSERT_TRUE(failed->Init(44100, 16, 2));
        EXPECT_FALSE(failed->Open(home.file("missing").c_str()));
        Frame(*failed);
        failed->DrawView(0);
    }
}

// The text canvas needs one GUI application per process.
void EnsureGuiApp() {
    static int argc = 1;
    static char name[] = "vorn_formats_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(argc, argv);
    InstallQtTextPainter();
}

TEST_F(FormatPanelTest, LabelsAreWrittenWithRealFonts) {
    EnsureGuiApp();
    SetTextCanvasEnabled(true);
    if (!TextCanvasAvailable()) GTEST_SKIP() << "no text canvas";
    const std::string path = home.file("tagged.mp3");
    ASSERT_TRUE(kit::WriteBytes(
        path, kit::MakeId3v2({{"TIT2", "Panel song"}}) + kit::MakeMp3({.seconds = 0.3})));
    Mp3SoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open(path.c_str()));
    std::vector<int16_t> pcm(2 * 1024);
    ASSERT_GT(f.Render(pcm.data(), int(pcm.size() * 2)), 0);
    Frame(f);
    SetTextCanvasEnabled(false);
    // "Title:" at (0, 4) and "bitrate:" at (0, 64) of the texture; rows 96 on are empty.
    EXPECT_GT(LitPixels(Info(), 0, 4, 40, 12), 0);
    EXPECT_GT(LitPixels(Info(), 0, 64, 40, 12), 0);
    EXPECT_EQ(LitPixels(Info(), 0, 96, 512, 96), 0);
    EXPECT_GT(LitPixels(Back(), 0, 38, 40, 12), 0);  // on screen at y 34 + 4
}

// The station strip: stream figures in the first half, the icy-* texts in
// the second (texture rows 96 on, shown at screen (512, 34)).
TEST_F(FormatPanelTest, StreamStripShowsTheStationInItsSecondHalf) {
    EnsureGuiApp();
    SetTextCanvasEnabled(true);
    if (!TextCanvasAvailable()) GTEST_SKIP() << "no text canvas";
    kit::HttpTestServer server;
    server.Serve("/live", kit::HttpScript().Send("ICY 200 OK\r\nicy-name:Panel Radio\r\n\r\n" +
                                                 kit::MakeMp3({.seconds = 2.0})));
    StreamSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open(server.Url("/live").c_str()));
    std::vector<int16_t> pcm(2 * 1024);
    ASSERT_GT(f.Render(pcm.data(), int(pcm.size() * 2)), 0);
    Frame(f);
    SetTextCanvasEnabled(false);
    EXPECT_GT(LitPixels(Info(), 0, 4, 40, 12), 0);    // "Title:"
    EXPECT_GT(LitPixels(Info(), 0, 96, 80, 12), 0);   // "icy-name:"
    EXPECT_GT(LitPixels(Info(), 0, 168, 40, 12), 0);  // "buf:"
    EXPECT_GT(LitPixels(Back(), 512, 34, 80, 12), 0);
    EXPECT_TRUE(Covered(DirtyRects(), {0, 34, 1024, 130}));
    EXPECT_EQ(f.DrawView(0), 1);
    f.Close();
}

// The worker reads a song's tags again (GetInfo) while the display thread
// draws them: the panel reads one consistent copy (ThreadSanitizer checks it).
TEST_F(FormatPanelTest, TagsAreReadAgainWhileThePanelDrawsThem) {
    const std::string mp3 = home.file("tags.mp3");
    ASSERT_TRUE(kit::WriteBytes(mp3, kit::MakeId3v2({{"TIT2", "Panel song"}, {"TPE1", "Artist"}}) +
                                         kit::MakeMp3({.seconds = 0.3})));
    const std::string ogg = home.file("tags.ogg");
    ASSERT_TRUE(kit::WriteBytes(
        ogg, kit::MakeOgg({.seconds = 0.3, .comments = {{"TITLE", "t"}, {"ARTIST", "a"}}})));
    for (const Adapter& a : kAdapters) {
        const std::string path = std::string(a.name) == "song.mp3"   ? mp3
                                 : std::string(a.name) == "song.ogg" ? ogg
                                                                     : "";
        if (path.empty()) continue;
        SCOPED_TRACE(a.name);
        auto f = a.make();
        ASSERT_TRUE(f->Init(44100, 16, 2));
        ASSERT_TRUE(f->Open(path.c_str()));
        std::vector<int16_t> pcm(2 * 1024);
        ASSERT_GT(f->Render(pcm.data(), int(pcm.size() * 2)), 0);
        std::thread worker([&] {
            for (int i = 0; i < 100; ++i) {
                SoundInfo info{};
                f->GetInfo(&info);
            }
        });
        for (int i = 0; i < 100; ++i) {
            f->Control(kRedraw, 0, 0);
            f->Draw();
        }
        worker.join();
        f->Close();
    }
}

TEST(PanelFormat, FormatsNumbers) {
    EXPECT_EQ(formats::PanelFormat("%d", 128), "128");
    EXPECT_EQ(formats::PanelFormat("%llxh", 0x1a2bULL), "1a2bh");
}

}  // namespace
}  // namespace vorn
