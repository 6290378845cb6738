// SPDX-License-Identifier: MIT
#include "display/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "display/glyph_font.h"
#include "tests/kit/fifo.h"

namespace vorn {
namespace {

using F = SurfaceFormat;

TEST(Renderer, ChoosesTextureFormatsInListingOrder) {
    struct Case {
        std::vector<F> listed;
        std::array<F, 4> want;
    } cases[] = {
        // No R8G8B8: R5G6B5 serves choice 0; R5G6B5 wins choice 1 even after A8R8G8B8.
        {{F::A8R8G8B8, F::R5G6B5}, {F::R5G6B5, F::R5G6B5, F::A8R8G8B8, F::A8R8G8B8}},
        {{F::R5G6B5, F::R5G5B5}, {F::R5G6B5, F::R5G6B5, F::Unknown, F::R5G6B5}},
        {{F::R8G8B8, F::A4R4G4B4, F::A8R8G8B8}, {F::R8G8B8, F::A4R4G4B4, F::A8R8G8B8, F::A8R8G8B8}},
        {{F::Other, F::A1R5G5B5}, {F::Unknown, F::Unknown, F::Unknown, F::Unknown}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTextureFormats(c.listed.data(), int(c.listed.size())), c.want);
    EXPECT_STREQ(SurfaceFormatName(F::Unknown), "UNKNOWN");
    EXPECT_STREQ(SurfaceFormatName(F::R5G6B5), "  R5G6B5");
}

TEST(Renderer, CachesStatesAndTextureBinds) {
    D3DRenderer r;
    ASSERT_TRUE(r.Init(true, 32));
    const int before = r.DeviceStateCalls();
    r.SetRenderStateCached(kRsColorKeyEnable, 1);
    r.SetRenderStateCached(kRsColorKeyEnable, 1);
    EXPECT_EQ(r.DeviceStateCalls(), before + 1);
    r.SetRenderStateCached(300, 1);  // out of the cache: ignored
    EXPECT_EQ(r.DeviceStateCalls(), before + 1);
    // After Init every state is sent once again.
    r.Destroy();
    ASSERT_TRUE(r.Init(true, 32));
    const int after = r.DeviceStateCalls();
    r.SetRenderStateCached(kRsColorKeyEnable, 1);
    EXPECT_EQ(r.DeviceStateCalls(), after + 1);

    Surface a(4, 4);
    const int binds = r.TextureBindCalls();
    r.SetTexture(&a, 0);
    r.SetTexture(&a, 1);  // same surface, other stage: no bind
    EXPECT_EQ(r.TextureBindCalls(), binds + 1);
    EXPECT_EQ(r.BoundTexture(1), nullptr);

    // A record bound past the cache is still unbound by the next fill.
    TextureRecord rec(8, 8, 1);
    ASSERT_TRUE(r.LoadTexture(rec));
    r.SetTexture(nullptr, 0);
    r.BindTextureRecord(&rec, 0);
    r.FillRect(0, 0, 2, 2, 0xFF123456);
    EXPECT_EQ(r.BoundTexture(0), nullptr);
    EXPECT_EQ(r.BackBuffer().At(1, 1), 0xFF123456u);
}

TEST(Renderer, BuildsFontsAndDrawsGlyphText) {
    D3DRenderer r;
    ASSERT_TRUE(r.Init(true, 32));
    TextureRecord font(0, 0, 0);
    r.BuildFont(font, 6, 8, "Lucida Console", 0);
    ASSERT_NE(font.Get(), nullptr);
    EXPECT_EQ(font.width, 112);
    EXPECT_EQ(font.height, 144);
    EXPECT_EQ(font.advance, 7);
    EXPECT_EQ(font.glyphHeight, 8);
    EXPECT_FLOAT_EQ(font.uStep, 1.0f / 16);
    EXPECT_FLOAT_EQ(font.vStep, 1.0f / 16);
    // Cell of 0xC1 is column 1 of row 12; blank codes stay black.
    EXPECT_EQ(font.Get()->At(1 * 7 + 2, 12 * 9 + 3), 0xFF000000u);

    // "A B": two glyphs, three cells of advance; additive over black shows the
    // glyph bits exactly, and the blank cell stays empty.
    r.SetClearColor(0, 0, 0, 1);
    r.Clear();
    r.BlendAdditive();
    r.SetTextureStageState(0, kTssColorOp, kOpModulate);
    r.DrawText(font, 10, 20, 0xFFFFFFFF, "A B");
    for (int cell = 0; cell < 3; ++cell) {
        const unsigned char c = "A B"[cell];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool on = GlyphRow(c, y) & (0x20 >> x);
                EXPECT_EQ(r.BackBuffer().At(10 + 7 * cell + x, 20 + y),
                          on ? 0xFFFFFFFFu : 0xFF000000u)
                    << cell << " " << x << "," << y;
            }
    }
    r.DrawText(font, 0, 0, 0xFFFFFFFF, nullptr);  // draws nothing, no crash
}

TEST(Renderer, LoadsTexturesFromBmpAndReportsBadFiles) {
    D3DRenderer r;
    ASSERT_TRUE(r.Init(true, 32));
    Surface img(4, 2);
    img.pixels = {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C,
                  0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    const std::string path = ::testing::TempDir() + "/vorn_tex_test.bmp";
    ASSERT_TRUE(SaveBmp(path, img));
    Surface back;
    ASSERT_TRUE(LoadBmp(path, back));
    EXPECT_EQ(back.pixels, img.pixels);

    TextureRecord rec(8, 4, 1);
    rec.fileName = path;
    ASSERT_TRUE(r.LoadTexture(rec));
    EXPECT_EQ(rec.Get()->At(7, 3), 0xFFFFFFFFu);  // scaled 2x by point sampling
    EXPECT_EQ(rec.Get()->At(0, 0), 0xFF010203u);

    // Truncated and malformed headers fail cleanly.
    std::vector<unsigned char> bytes(60, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Surface out;
    std::string why;
    EXPECT_FALSE(DecodeBmp(bytes.data(), bytes.size(), out, &why));
    EXPECT_FALSE(why.empty());
    rec.fileName = path + ".missing";
    EXPECT_FALSE(r.LoadTexture(rec));

    // A FIFO in a texture's place is not waited for, and the reason is said.
    const std::string fifo = ::testing::TempDir() + "/vorn_tex_test_fifo.bmp";
    unlink(fifo.c_str());
    ASSERT_TRUE(kit::MakeFifo(fifo));
    EXPECT_TRUE(kit::ReturnsWithoutAWriter(fifo, [&] {
        EXPECT_FALSE(LoadBmp(fifo, out, &why));
        EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    }));
    unlink(fifo.c_str());
}

TEST(DirtyRectList, MergesClipsAndDrops) {
    DirtyRectList d;
    d.Add(0, 0, 10, 10);
    d.Add(5, 0, 10, 10);
    ASSERT_EQ(d.Count(), 1);
    EXPECT_EQ(d.Rects()[0], (ScreenRect{0, 0, 15, 10}));
    d.Add(2, 2, 3, 3);
    EXPECT_EQ(d.Count(), 1);
    d.Add(-10, 700, 2000, 100);
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(d.Rects()[1], (ScreenRect{0, 700, 1024, 768}));
    d.Add(1100, 0, 10, 10);
    EXPECT_EQ(d.Count(), 2);
    d.Add(100, 100, 0, 5);  // zero width is still listed
    EXPECT_EQ(d.Count(), 3);
    ScreenRect r;
    EXPECT_FALSE(d.Get(-1, r));
    EXPECT_FALSE(d.Get(3, r));
    EXPECT_TRUE(d.Get(2, r));
    d.Add(int(0x7FFFFFF0), 0, 100, 10);  // no overflow
    EXPECT_EQ(d.Count(), 3);

    // A rectangle holding two listed ones replaces only the last of them.
    DirtyRectList e;
    e.Add(10, 10, 5, 5);
    e.Add(30, 30, 5, 5);
    e.Add(0, 0, 100, 100);
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(e.Rects()[0], (ScreenRect{10, 10, 15, 15}));
    EXPECT_EQ(e.Rects()[1], (ScreenRect{0, 0, 100, 100}));
}

}  // namespace
}  // namespace vorn
