// SPDX-License-Identifier: MIT
#include "display/rasterizer.h"

#include <gtest/gtest.h>

#include "display/golden_test_util.h"

namespace vorn {
namespace {

TlVertex V(float x, float y, uint32_t c = 0xFFFFFFFF, float u = 0, float v = 0) {
    return {x, y, 0, 1, c, 0, u, v};
}

void Quad(Rasterizer& r, float x, float y, float w, float h, uint32_t c, float u0 = 0, float v0 = 0,
          float u1 = 1, float v1 = 1) {
    const TlVertex q[4] = {V(x, y, c, u0, v0), V(x + w, y, c, u1, v0), V(x + w, y + h, c, u1, v1),
                           V(x, y + h, c, u0, v1)};
    const uint16_t idx[4] = {0, 1, 2, 3};
    r.DrawIndexed(PrimitiveType::TriangleFan, q, 4, idx, 4);
}

TEST(Rasterizer, BlendPresetsGiveExactColours) {
    struct Case {
        BlendMode mode;
        uint32_t dst, src, want;
    } cases[] = {
        {BlendMode::Opaque, 0xFF102030, 0x80405060, 0xFF405060},
        {BlendMode::Additive, 0xFF102030, 0x00F01020, 0xFFFF3050},  // saturates red
        {BlendMode::Alpha, 0xFF000000, 0x80FF8000, 0xFF804000},     // half of the source
        {BlendMode::Alpha, 0xFF204060, 0x00FFFFFF, 0xFF204060},     // alpha 0 keeps the target
        {BlendMode::Alpha, 0xFF204060, 0xFF0A0B0C, 0xFF0A0B0C},
        {BlendMode::Multiply, 0xFF80FF40, 0xFFF8F0F0, 0xFF7CF03C},  // the waterfall's fade colour
    };
    for (const Case& c : cases) {
        Surface s(4, 4, c.dst);
        Rasterizer r;
        r.SetTarget(&s);
        r.State().blend = c.mode;
        Quad(r, 0, 0, 4, 4, c.src);
        EXPECT_EQ(s.At(1, 1), c.want) << int(c.mode) << std::hex << " src " << c.src;
        // The integer fill takes the same path.
        Surface t(4, 4, c.dst);
        r.SetTarget(&t);
        r.FillRect(0, 0, 4, 4, c.src);
        EXPECT_EQ(t.At(3, 3), c.want);
    }
}

TEST(Rasterizer, CullsCounterClockwiseAndCoversSharedEdgesOnce) {
    Surface s(16, 16, 0xFF000000);
    Rasterizer r;
    r.SetTarget(&s);
    r.State().blend = BlendMode::Additive;
    r.DrawTriangle(V(0, 0), V(0, 10), V(10, 10));  // counter-clockwise on the screen
    EXPECT_EQ(s.At(2, 8), 0xFF000000u);
    r.State().cullCcw = false;
    r.DrawTriangle(V(0, 0), V(0, 10), V(10, 10));
    EXPECT_EQ(s.At(2, 8), 0xFFFFFFFFu);

    // A fan of slanted triangles and a quad split along its diagonal: every
    // pixel of the union is hit exactly once.
    Surface t(32, 32, 0xFF000000);
    r.SetTarget(&t);
    r.State().cullCcw = true;
    const uint32_t one = 0xFF010101;
    const TlVertex fan[6] = {V(16.3f, 15.7f, one), V(3.2f, 2.5f, one),  V(28.9f, 4.1f, one),
                             V(30.5f, 27.3f, one), V(5.5f, 30.2f, one), V(3.2f, 2.5f, one)};
    const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
    r.DrawIndexed(PrimitiveType::TriangleFan, fan, 6, idx, 6);
    int covered = 0;
    for (uint32_t p : t.pixels) {
        EXPECT_TRUE(p == 0xFF000000u || p == one) << std::hex << p;
        covered += p == one;
    }
    EXPECT_GT(covered, 500);
    // An integer rectangle covers exactly its pixels.
    Surface q(8, 8, 0xFF000000);
    r.SetTarget(&q);
    Quad(r, 2, 3, 4, 2, one);
    int n = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool in = x >= 2 && x < 6 && y >= 3 && y < 5;
            EXPECT_EQ(q.At(x, y), in ? one : 0xFF000000u) << x << "," << y;
            n += in;
        }
    EXPECT_EQ(n, 8);
}

TEST(Rasterizer, TextureSamplingColourKeyAndAddressModes) {
    Surface tex(4, 1);
    tex.pixels = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    tex.colorKeyBlack = true;
    struct Case {
        AddressMode mode;
        bool key;
        uint32_t want[8];
    } cases[] = {
        {AddressMode::Wrap,
         false,
         {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000, 0xFFFF0000, 0xFF00FF00,
          0xFF0000FF}},
        {AddressMode::Mirror,
         false,
         {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
          0xFF000000}},
        {AddressMode::Clamp,
         false,
         {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF,
          0xFF0000FF}},
        // Keyed black texels leave the target (grey) showing.
        {AddressMode::Wrap,
         true,
         {0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080, 0xFFFF0000, 0xFF00FF00,
          0xFF0000FF}},
    };
    for (const Case& c : cases) {
        Surface s(8, 2, 0xFF808080);
        Rasterizer r;
        r.SetTarget(&s);
        r.State().texture = &tex;
        r.State().address = c.mode;
        r.State().colorKey = c.key;
        Quad(r, 0, 0, 8, 2, 0xFFFFFFFF, 0, 0, 2, 1);  // u 0..2: the texture twice across
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(s.At(x, 1), c.want[x]) << int(c.mode) << " key " << c.key << " x " << x;
    }
    // The diffuse colour modulates the texel.
    Surface s(4, 1, 0);
    Rasterizer r;
    r.SetTarget(&s);
    r.State().texture = &tex;
    Quad(r, 0, 0, 4, 1, 0xFF808080);
    EXPECT_EQ(s.At(1, 0), 0xFF800000u);
}

TEST(Rasterizer, LinesOmitTheirLastPixelAndClip) {
    Surface s(8, 8, 0xFF000000);
    Rasterizer r;
    r.SetTarget(&s);
    r.DrawLine(V(1, 6), V(1, 2));  // upwards: rows 6..3
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(s.At(1, y), (y >= 3 && y <= 6) ? 0xFFFFFFFFu : 0xFF000000u) << y;
    r.DrawLine(V(-100, 7), V(100, 7));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.At(x, 7), 0xFFFFFFFFu);
    r.DrawLine(V(3, 3), V(3, 3));  // zero length: nothing
    EXPECT_EQ(s.At(3, 3), 0xFF000000u);
    // Lines blend like every primitive: a vertical one and a slanted one, added
    // onto grey, saturate per channel; one with two colours blends each pixel.
    Surface g(8, 8, 0xFF808080);
    r.SetTarget(&g);
    r.State().blend = BlendMode::Additive;
    r.DrawLine(V(2, 0, 0xFF90A010), V(2, 8, 0xFF90A010));
    r.DrawLine(V(0, 0, 0xFF010203), V(8, 4, 0xFF010203));
    r.DrawLine(V(3, 7, 0xFF000000), V(7, 7, 0xFF404040));
    for (int y = 0; y < 8; ++y) EXPECT_EQ(g.At(2, y), y == 1 ? 0xFFFFFF93u : 0xFFFFFF90u) << y;
    for (int x = 0; x < 8; ++x)  // y = floor((x + 1) / 2); both lines cross at (2, 1)
        EXPECT_EQ(g.At(x, (x + 1) / 2), x == 2 ? 0xFFFFFF93u : 0xFF818283u) << x;
    EXPECT_EQ(g.At(3, 7), 0xFF808080u);
    EXPECT_EQ(g.At(6, 7), 0xFFB0B0B0u);
    // Bad positions are refused instead of looping or overflowing.
    r.DrawLine(V(NAN, 0), V(5, 5));
    r.DrawTriangle(V(1e30f, 0), V(0, 1e30f), V(0, 0));
}

// Rows of textured pixels, long and of odd lengths (the row loops work in
// blocks), against the pixel rules written out here: every blend, keyed or
// not, white or tinted, read 1:1, magnified, minified and transposed (the
// texture's column along the screen's row).
uint32_t Product(uint32_t a, uint32_t b) { return (2 * a * b + 255) / 510; }  // a b / 255 rounded
uint32_t Ch(uint32_t c, int k) { return (c >> (8 * k)) & 255; }

uint32_t ExpectedPixel(BlendMode mode, bool key, uint32_t texel, uint32_t tint, uint32_t dst) {
    if (key && (texel & 0xFFFFFF) == 0) return dst;
    uint32_t src = 0;
    for (int k = 0; k < 4; ++k) src |= Product(Ch(texel, k), Ch(tint, k)) << (8 * k);
    uint32_t out = 0xFF000000u;
    const uint32_t a = src >> 24;
    for (int k = 0; k < 3; ++k) {
        const uint32_t s = Ch(src, k), d = Ch(dst, k);
        uint32_t v = s;
        if (mode == BlendMode::Additive) v = std::min(s + d, 255u);
        if (mode == BlendMode::Alpha) v = std::min(Product(s, a) + Product(d, 255 - a), 255u);
        if (mode == BlendMode::Multiply) v = Product(s, d);
        out |= v << (8 * k);
    }
    return out;
}

TEST(Rasterizer, TexturedRowsFollowThePixelRules) {
    constexpr int kW = 301, kH = 3;  // wider than a texture run, and odd
    Surface tex(640, 640);
    for (int y = 0; y < tex.height; ++y)
        for (int x = 0; x < tex.width; ++x)
            tex.Row(y)[x] = (x + y) % 7 == 0 ? 0x40000000u  // keyed
                                             : uint32_t(x * 2654435761u ^ y * 40503u) | 0x01u;
    tex.colorKeyBlack = true;
    const float tw = float(tex.width), th = float(tex.height);
    struct Mapping {
        const char* name;
        float u0, v0, u1, v1;  // over the kW x kH quad
        bool transposed;
        int (*tx)(int x, int y);
        int (*ty)(int x, int y);
    } mappings[] = {
        {"1:1", 5, 7, 5 + kW, 7 + kH, false, [](int x, int) { return 5 + x; },
         [](int, int y) { return 7 + y; }},
        {"magnified", 0, 0, kW / 2.0f, kH / 2.0f, false, [](int x, int) { return x / 2; },
         [](int, int y) { return y / 2; }},
        {"minified", 0, 0, 2.0f * kW, kH, false, [](int x, int) { return 2 * x; },
         [](int, int y) { return y; }},
        {"transposed", 0, 0, kH, kW, true, [](int, int y) { return y; },
         [](int x, int) { return x; }},
    };
    const BlendMode modes[] = {BlendMode::Opaque, BlendMode::Additive, BlendMode::Alpha,
                               BlendMode::Multiply};
    for (const Mapping& m : mappings)
        for (BlendMode mode : modes)
            for (bool key : {false, true})
                for (uint32_t tint : {0xFFFFFFFFu, 0xC080FF40u}) {
                    Surface s(kW + 4, kH + 2);
                    for (size_t i = 0; i < s.pixels.size(); ++i)
                        s.pixels[i] = 0xFF000000u | uint32_t(i * 2246822519u >> 8);
                    const Surface before = s;
                    Rasterizer r;
                    r.SetTarget(&s);
                    r.State().texture = &tex;
                    r.State().blend = mode;
                    r.State().colorKey = key;
                    const float U0 = m.u0 / tw, V0 = m.v0 / th, U1 = m.u1 / tw, V1 = m.v1 / th;
                    TlVertex q[4] = {V(2, 1, tint, U0, V0), V(2 + kW, 1, tint, U1, V0),
                                     V(2 + kW, 1 + kH, tint, U1, V1), V(2, 1 + kH, tint, U0, V1)};
                    if (m.transposed) {
                        q[1].u = U0, q[1].v = V1;
                        q[3].u = U1, q[3].v = V0;
                    }
                    const uint16_t idx[4] = {0, 1, 2, 3};
                    r.DrawIndexed(PrimitiveType::TriangleFan, q, 4, idx, 4);
                    int wrong = 0;
                    for (int y = 0; y < s.height; ++y)
                        for (int x = 0; x < s.width; ++x) {
                            const bool in = x >= 2 && x < 2 + kW && y >= 1 && y < 1 + kH;
                            const uint32_t was = before.At(x, y);
                            const uint32_t want =
                                in ? ExpectedPixel(mode, key,
                                                   tex.At(m.tx(x - 2, y - 1), m.ty(x - 2, y - 1)),
                                                   tint, was)
                                   : was;
                            if (s.At(x, y) != want && ++wrong <= 3)
                                ADD_FAILURE()
                                    << m.name << " mode " << int(mode) << " key " << key << std::hex
                                    << " tint " << tint << " at " << std::dec << x << "," << y
                                    << std::hex << ": " << s.At(x, y) << " want " << want;
                        }
                    EXPECT_EQ(wrong, 0) << m.name << " mode " << int(mode) << " key " << key;
                }
}

TEST(Rasterizer, SceneMatchesGolden) {
    Surface tex(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tex.Row(y)[x] = ((x ^ y) & 1) ? 0xFFE0C040 : 0xFF203080;
    Surface s(128, 96, 0xFF101010);
    Rasterizer r;
    r.SetTarget(&s);
    r.FillRect(4, 4, 40, 30, 0xFF3060A0);
    r.State().texture = &tex;
    Quad(r, 50, 4, 32, 32, 0xFFFFFFFF);  // 1:1 checkers... scaled 4x
    r.State().address = AddressMode::Mirror;
    Quad(r, 86, 4, 38, 38, 0xFFC0FFC0, -0.5f, -0.5f, 1.5f, 1.5f);
    r.State().texture = nullptr;
    r.State().blend = BlendMode::Additive;
    const TlVertex tri[3] = {V(10.5f, 40.25f, 0xFFFF0000), V(60.75f, 52.5f, 0xFF00FF00),
                             V(20.25f, 90.5f, 0xFF0000FF)};
    r.DrawTriangle(tri[0], tri[1], tri[2]);
    r.State().blend = BlendMode::Alpha;
    r.FillRect(30, 60, 60, 20, 0x80FFFFFF);
    r.State().blend = BlendMode::Multiply;
    r.FillRect(70, 30, 50, 50, 0xFFF8F0F0);
    r.State().blend = BlendMode::Opaque;
    for (int i = 0; i < 40; ++i)
        r.DrawLine(V(70.0f + i, 94), V(70.0f + i, 94.0f - (i * 7) % 30, 0xFF00FF00));
    EXPECT_TRUE(testing::MatchesGolden(s, "raster_scene"));
}

}  // namespace
}  // namespace vorn
