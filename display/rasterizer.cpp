// SPDX-License-Identifier: MIT
// Triangles are scanned row by row: each of the three edges bounds the row's
// span analytically (fixed point, 8 fractional bits, top-left rule), and the
// span is filled by a loop specialised for the blend, texture and colour
// case, so the common flat-coloured rectangles cost little more than a fill.
#include "display/rasterizer.h"

#include <algorithm>
#include <cmath>

#include "display/pixel_ops.h"
#include "display/span_kernels.h"

namespace vorn {
namespace {

constexpr int kSub = 8;                    // fractional bits of positions
constexpr float kMaxCoord = 1 << 20;       // larger positions are refused
constexpr float kTexelBias = 1.0f / 1024;  // keeps exact texel edges on the texel

inline int AddressTexel(int i, int size, AddressMode mode) {
    switch (mode) {
        case AddressMode::Clamp:
            return i < 0 ? 0 : (i >= size ? size - 1 : i);
        case AddressMode::Mirror: {
            const int period = 2 * size;
            int m = i % period;
            if (m < 0) m += period;
            return m >= size ? period - 1 - m : m;
        }
        case AddressMode::Wrap:
        default: {
            int m = i % size;
            return m < 0 ? m + size : m;
        }
    }
}

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b != 0
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Attribute planes: value(x, y) = c + dx * x + dy * y.
struct Plane {
    float c = 0, dx = 0, dy = 0;
    float At(float x, float y) const { return c + dx * x + dy * y; }
};

Plane MakePlane(const TlVertex& a, const TlVertex& b, const TlVertex& c, float va, float vb,
                float vc) {
    const double d1x = b.x - a.x, d1y = b.y - a.y, d2x = c.x - a.x, d2y = c.y - a.y;
    const double det = d1x * d2y - d2x * d1y;
    Plane p;
    if (det == 0) return p;
    const double e1 = vb - va, e2 = vc - va;
    const double px = (e1 * d2y - e2 * d1y) / det;
    const double py = (e2 * d1x - e1 * d2x) / det;
    p.dx = static_cast<float>(px);
    p.dy = static_cast<float>(py);
    p.c = static_cast<float>(va - px * a.x - py * a.y);
    return p;
}

struct SpanSetup {
    uint32_t* row;
    int x0, x1;  // inclusive, exclusive
    int y;
    const Surface* tex;
    AddressMode address;
    Plane u, v;   // in texels
    Plane ch[4];  // a, r, g, b when not flat
    uint32_t flatColour;
};

// Texture positions step in 32.32 fixed point: exact for 1:1 mappings and
// cheap per pixel. A span whose texels all lie inside the texture skips the
// addressing modes.
constexpr double kFixOne = 4294967296.0;

inline int64_t ToFixed(double v) { return static_cast<int64_t>(std::floor(v * kFixOne)); }
inline int FixedTexel(int64_t f) { return static_cast<int>(f >> 32); }
constexpr int64_t kFixStep = int64_t(1) << 32;  // one texel a pixel

// The texels along a span, one a pixel; addressed unless all lie inside.
struct TexelWalk {
    const uint32_t* texels;
    int tw, th;
    AddressMode address;
    bool inside;
    int64_t uf, vf, duf, dvf;

    uint32_t Next() {
        int tx = FixedTexel(uf), ty = FixedTexel(vf);
        uf += duf;
        vf += dvf;
        if (!inside) {
            tx = AddressTexel(tx, tw, address);
            ty = AddressTexel(ty, th, address);
        }
        return texels[size_t(ty) * tw + tx];
    }
};

template <BlendMode B, bool Textured, bool Flat, bool Key>
void Span(const SpanSetup& s) {
    const float fy = static_cast<float>(s.y);
    int64_t uf = 0, vf = 0, duf = 0, dvf = 0;
    bool inside = true;
    const int tw = Textured ? s.tex->width : 0, th = Textured ? s.tex->height : 0;
    if constexpr (Textured) {
        uf = ToFixed(double(s.u.At(static_cast<float>(s.x0), fy)) + kTexelBias);
        vf = ToFixed(double(s.v.At(static_cast<float>(s.x0), fy)) + kTexelBias);
        duf = ToFixed(s.u.dx);
        dvf = ToFixed(s.v.dx);
        const int64_t n = s.x1 - s.x0 - 1;
        const int u0 = FixedTexel(uf), u1 = FixedTexel(uf + duf * n);
        const int v0 = FixedTexel(vf), v1 = FixedTexel(vf + dvf * n);
        inside =
            u0 >= 0 && u0 < tw && u1 >= 0 && u1 < tw && v0 >= 0 && v0 < th && v1 >= 0 && v1 < th;
    }
    TexelWalk walk{
        Textured ? s.tex->pixels.data() : nullptr, tw, th, s.address, inside, uf, vf, duf, dvf};
    if constexpr (Flat && !Textured) {
        span::BlendColour(B, s.row + s.x0, s.x1 - s.x0, s.flatColour);
        return;
    }
    if constexpr (Flat && Textured) {
        // A 1:1 row with every texel inside is read in place; others are
        // gathered (and addressed) into a small run first; both are blended by
        // the row loops.
        uint32_t* dst = s.row + s.x0;
        const int n = s.x1 - s.x0;
        if (inside && dvf == 0 && duf == kFixStep) {
            const uint32_t* src = walk.texels + size_t(FixedTexel(vf)) * tw + FixedTexel(uf);
            span::BlendTexels(B, Key, dst, src, n, s.flatColour);
            return;
        }
        uint32_t run[256];
        for (int done = 0; done < n;) {
            const int k = std::min(n - done, int(std::size(run)));
            for (int j = 0; j < k; ++j) run[j] = walk.Next();
            span::BlendTexels(B, Key, dst + done, run, k, s.flatColour);
            done += k;
        }
        return;
    }
    float c0[4] = {}, dc[4] = {};
    if constexpr (!Flat) {
        for (int k = 0; k < 4; ++k) {
            c0[k] = s.ch[k].At(static_cast<float>(s.x0), fy);
            dc[k] = s.ch[k].dx;
        }
    }
    for (int x = s.x0; x < s.x1; ++x) {
        uint32_t colour;
        if constexpr (Flat) {
            colour = s.flatColour;
        } else {
            const float i = static_cast<float>(x - s.x0);
            uint32_t parts[4];
            for (int k = 0; k < 4; ++k) {
                const float f = c0[k] + dc[k] * i;
                parts[k] = f <= 0 ? 0u : (f >= 255 ? 255u : static_cast<uint32_t>(f + 0.5f));
            }
            colour = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        }
        if constexpr (Textured) {
            const uint32_t t = walk.Next();
            if constexpr (Key) {
                if ((t & 0xFFFFFFu) == 0) continue;
            }
            colour = colour == 0xFFFFFFFFu ? t : pixel::Modulate(t, colour);
        }
        s.row[x] = pixel::Blend<B>(colour, s.row[x]);
    }
}

using SpanFn = void (*)(const SpanSetup&);

template <BlendMode B>
SpanFn PickSpan(bool textured, bool flat, bool key) {
    if (!textured) return flat ? Span<B, false, true, false> : Span<B, false, false, false>;
    if (key) return flat ? Span<B, true, true, true> : Span<B, true, false, true>;
    return flat ? Span<B, true, true, false> : Span<B, true, false, false>;
}

SpanFn PickSpan(BlendMode b, bool textured, bool flat, bool key) {
    switch (b) {
        case BlendMode::Additive:
            return PickSpan<BlendMode::Additive>(textured, flat, key);
        case BlendMode::Alpha:
            return PickSpan<BlendMode::Alpha>(textured, flat, key);
        case BlendMode::Multiply:
            return PickSpan<BlendMode::Multiply>(textured, flat, key);
        case BlendMode::Opaque:
        default:
            return PickSpan<BlendMode::Opaque>(textured, flat, key);
    }
}

// One coordinate of a line: at = start + floor((2 delta i + steps) / (2 steps))
// for i = 0, 1, ...; |delta| <= steps, so a step moves the remainder past at
// most one bound.
struct LineWalk {
    int at;
    int64_t rem, add, den;
    LineWalk(int start, int delta, int steps) : den(2 * int64_t(steps)) {
        const int64_t q = FloorDiv(steps, den);  // 0: steps < 2 steps
        at = start + int(q);
        rem = steps - q * den;
        add = 2 * int64_t(delta);
    }
    void Step() {
        rem += add;
        if (rem >= den) {
            rem -= den;
            ++at;
        } else if (rem < 0) {
            rem += den;
            --at;
        }
    }
};

bool Usable(const TlVertex& v) {
    return std::fabs(v.x) < kMaxCoord && std::fabs(v.y) < kMaxCoord;  // false for NaN too
}

inline float Channel(uint32_t c, int k) { return static_cast<float>((c >> (24 - 8 * k)) & 255); }

// The pixels of a line from (x0, y0), `steps` of them along the major axis,
// coloured from ca towards cb.
template <BlendMode B>
void WalkLine(Surface& t, int x0, int y0, int dx, int dy, int steps, uint32_t ca, uint32_t cb) {
    if (dx == 0 && ca == cb) {
        // Vertical and flat (the analysers' bars): y = y0 + i or y0 - i.
        if (x0 < 0 || x0 >= t.width) return;
        const int dir = dy > 0 ? 1 : -1;
        for (int i = 0, y = y0; i < steps; ++i, y += dir)
            if (y >= 0 && y < t.height) t.Row(y)[x0] = pixel::Blend<B>(ca, t.Row(y)[x0]);
        return;
    }
    // Walk the major axis; each coordinate is x0 + floor((2 dx i + steps) / (2 steps)),
    // kept as a quotient and remainder that step without dividing.
    LineWalk wx(x0, dx, steps), wy(y0, dy, steps);
    for (int i = 0; i < steps; ++i, wx.Step(), wy.Step()) {
        const int x = wx.at, y = wy.at;
        if (x < 0 || y < 0 || x >= t.width || y >= t.height) continue;
        uint32_t colour = ca;
        if (ca != cb) {
            colour = 0;
            for (int k = 0; k < 4; ++k) {
                const float f = Channel(ca, k) + (Channel(cb, k) - Channel(ca, k)) * i / steps;
                colour |= static_cast<uint32_t>(std::clamp(f + 0.5f, 0.0f, 255.0f)) << (24 - 8 * k);
            }
        }
        uint32_t& d = t.Row(y)[x];
        d = pixel::Blend<B>(colour, d);
    }
}

}  // namespace

void Rasterizer::SetTarget(Surface* target) { m_target = target; }

void Rasterizer::DrawTriangle(const TlVertex& a0, const TlVertex& b0, const TlVertex& c0) {
    if (!m_target || !Usable(a0) || !Usable(b0) || !Usable(c0)) return;
    const TlVertex* v[3] = {&a0, &b0, &c0};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = std::llround(static_cast<double>(v[i]->x) * (1 << kSub));
        Y[i] = std::llround(static_cast<double>(v[i]->y) * (1 << kSub));
    }
    int64_t cross = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (cross == 0) return;
    if (cross < 0) {  // counter-clockwise on the screen
        if (m_state.cullCcw) return;
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    const Surface& t = *m_target;
    const int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    const int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int rowStart = static_cast<int>(std::max<int64_t>(CeilDiv(minY, 1 << kSub), 0));
    const int rowEnd = static_cast<int>(std::min<int64_t>(FloorDiv(maxY, 1 << kSub), t.height - 1));
    const int colStart = static_cast<int>(std::max<int64_t>(CeilDiv(minX, 1 << kSub), 0));
    const int colEnd = static_cast<int>(std::min<int64_t>(FloorDiv(maxX, 1 << kSub), t.width - 1));
    if (rowStart > rowEnd || colStart > colEnd) return;

    struct Edge {
        int64_t dx, dy, x0, y0, bias;
    } e[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        e[i].dx = X[j] - X[i];
        e[i].dy = Y[j] - Y[i];
        e[i].x0 = X[i];
        e[i].y0 = Y[i];
        const bool topLeft = e[i].dy < 0 || (e[i].dy == 0 && e[i].dx > 0);
        e[i].bias = topLeft ? 0 : 1;
    }

    const TlVertex &A = *v[0], &B = *v[1], &C = *v[2];
    SpanSetup s{};
    const Surface* tex = m_state.texture;
    const bool textured = tex && tex->width > 0 && tex->height > 0;
    if (textured) {
        s.tex = tex;
        s.address = m_state.address;
        s.u = MakePlane(A, B, C, A.u * tex->width, B.u * tex->width, C.u * tex->width);
        s.v = MakePlane(A, B, C, A.v * tex->height, B.v * tex->height, C.v * tex->height);
    }
    const bool flat = A.diffuse == B.diffuse && A.diffuse == C.diffuse;
    s.flatColour = A.diffuse;
    if (!flat)
        for (int k = 0; k < 4; ++k)
            s.ch[k] = MakePlane(A, B, C, Channel(A.diffuse, k), Channel(B.diffuse, k),
                                Channel(C.diffuse, k));
    const SpanFn span =
        PickSpan(m_state.blend, textured, flat, textured && m_state.colorKey && tex->colorKeyBlack);

    for (int y = rowStart; y <= rowEnd; ++y) {
        const int64_t py = int64_t(y) << kSub;
        int64_t lo = colStart, hi = colEnd;  // inclusive
        for (const Edge& g : e) {
            // E(x) = dx (py - y0) - dy (x * 256 - x0) >= bias
            const int64_t A1 = -g.dy * (1 << kSub);
            const int64_t Bc = g.dx * (py - g.y0) + g.dy * g.x0;
            const int64_t need = g.bias - Bc;
            if (A1 > 0)
                lo = std::max(lo, CeilDiv(need, A1));
            else if (A1 < 0)
                hi = std::min(hi, FloorDiv(need, A1));
            else if (Bc < g.bias)
                hi = lo - 1;
        }
        if (lo > hi) continue;
        s.row = m_target->Row(y);
        s.y = y;
        s.x0 = static_cast<int>(lo);
        s.x1 = static_cast<int>(hi) + 1;
        span(s);
    }
}

void Rasterizer::DrawLine(const TlVertex& a, const TlVertex& b) {
    if (!m_target || !Usable(a) || !Usable(b)) return;
    const int x0 = static_cast<int>(std::floor(a.x + 0.5f)),
              y0 = static_cast<int>(std::floor(a.y + 0.5f));
    const int x1 = static_cast<int>(std::floor(b.x + 0.5f)),
              y1 = static_cast<int>(std::floor(b.y + 0.5f));
    const int dx = x1 - x0, dy = y1 - y0;
    const int steps = std::max(std::abs(dx), std::abs(dy));
    if (steps == 0) return;  // the last pixel is omitted, so nothing is left
    switch (m_state.blend) {
        case BlendMode::Opaque:
            return WalkLine<BlendMode::Opaque>(*m_target, x0, y0, dx, dy, steps, a.diffuse,
                                               b.diffuse);
        case BlendMode::Additive:
            return WalkLine<BlendMode::Additive>(*m_target, x0, y0, dx, dy, steps, a.diffuse,
                                                 b.diffuse);
        case BlendMode::Alpha:
            return WalkLine<BlendMode::Alpha>(*m_target, x0, y0, dx, dy, steps, a.diffuse,
                                              b.diffuse);
        case BlendMode::Multiply:
            return WalkLine<BlendMode::Multiply>(*m_target, x0, y0, dx, dy, steps, a.diffuse,
                                                 b.diffuse);
    }
}

void Rasterizer::DrawIndexed(PrimitiveType type, const TlVertex* vertices, size_t vertexCount,
                             const uint16_t* indices, size_t indexCount) {
    auto ok = [&](size_t i) { return indices[i] < vertexCount; };
    auto V = [&](size_t i) -> const TlVertex& { return vertices[indices[i]]; };
    switch (type) {
        case PrimitiveType::TriangleList:
            for (size_t i = 0; i + 2 < indexCount; i += 3)
                if (ok(i) && ok(i + 1) && ok(i + 2)) DrawTriangle(V(i), V(i + 1), V(i + 2));
            break;
        case PrimitiveType::TriangleFan:
            for (size_t i = 1; i + 1 < indexCount; ++i)
                if (ok(0) && ok(i) && ok(i + 1)) DrawTriangle(V(0), V(i), V(i + 1));
            break;
        case PrimitiveType::TriangleStrip:
            for (size_t i = 0; i + 2 < indexCount; ++i) {
                if (!(ok(i) && ok(i + 1) && ok(i + 2))) continue;
                if (i & 1)
                    DrawTriangle(V(i + 1), V(i), V(i + 2));
                else
                    DrawTriangle(V(i), V(i + 1), V(i + 2));
            }
            break;
        case PrimitiveType::LineList:
            for (size_t i = 0; i + 1 < indexCount; i += 2)
                if (ok(i) && ok(i + 1)) DrawLine(V(i), V(i + 1));
            break;
        case PrimitiveType::LineStrip:
            for (size_t i = 0; i + 1 < indexCount; ++i)
                if (ok(i) && ok(i + 1)) DrawLine(V(i), V(i + 1));
            break;
    }
}

bool Rasterizer::DrawRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                          float v1, uint32_t colour) {
    if (!m_target || !(x1 > x0) || !(y1 > y0))
        return false;  // not clockwise: the caller uses triangles
    if (!(std::fabs(x0) < kMaxCoord && std::fabs(x1) < kMaxCoord && std::fabs(y0) < kMaxCoord &&
          std::fabs(y1) < kMaxCoord))
        return true;
    // The two triangles of a rectangle cover exactly the pixels whose centres
    // lie in [x0, x1) x [y0, y1) (top-left rule), with one affine mapping.
    auto first = [](float a) { return static_cast<int>(std::ceil(double(a))); };
    const int cx0 = std::max(first(x0), 0), cx1 = std::min(first(x1), m_target->width);
    const int cy0 = std::max(first(y0), 0), cy1 = std::min(first(y1), m_target->height);
    if (cx0 >= cx1 || cy0 >= cy1) return true;
    SpanSetup s{};
    const Surface* tex = m_state.texture;
    const bool textured = tex && tex->width > 0 && tex->height > 0;
    if (textured) {
        s.tex = tex;
        s.address = m_state.address;
        const double sx = (double(u1) - u0) * tex->width / (double(x1) - x0);
        const double sy = (double(v1) - v0) * tex->height / (double(y1) - y0);
        s.u = Plane{float(u0 * double(tex->width) - sx * x0), float(sx), 0};
        s.v = Plane{float(v0 * double(tex->height) - sy * y0), 0, float(sy)};
    }
    s.flatColour = colour;
    const SpanFn span =
        PickSpan(m_state.blend, textured, true, textured && m_state.colorKey && tex->colorKeyBlack);
    for (int y = cy0; y < cy1; ++y) {
        s.row = m_target->Row(y);
        s.y = y;
        s.x0 = cx0;
        s.x1 = cx1;
        span(s);
    }
    return true;
}

void Rasterizer::FillRect(int x, int y, int w, int h, uint32_t argb) {
    if (!m_target) return;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t(x) + w, m_target->width));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t(y) + h, m_target->height));
    if (x0 >= x1 || y0 >= y1) return;
    SpanSetup s{};
    s.flatColour = argb;
    const SpanFn span = PickSpan(m_state.blend, false, true, false);
    for (int r = y0; r < y1; ++r) {
        s.row = m_target->Row(r);
        s.y = r;
        s.x0 = x0;
        s.x1 = x1;
        span(s);
    }
}

}  // namespace vorn
