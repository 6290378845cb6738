// SPDX-License-Identifier: MIT
// The plasma pattern and the mesh visual: a 64 x 32 grid whose texture
// coordinates wobble with the energy of four spectrum bands.
#include <cmath>

#include "display/analysers.h"
#include "display/dirty_rects.h"
#include "display/renderer.h"

namespace vorn {
namespace {

constexpr int kCols = 64, kRows = 32;

struct Mesh {
    int originX = -1, originY = -1;
    TlVertex vertices[kCols * kRows];
    uint16_t indices[(kCols - 1) * (kRows - 1) * 6];
    float P[4] = {}, E[4] = {}, slope[4] = {};
    int T = 0;
    float A[kCols] = {}, B[kCols] = {}, C[kRows] = {}, D[kRows] = {};
};

Mesh& M() {
    static Mesh m;
    return m;
}

}  // namespace

void ResetMesh() { M() = Mesh{}; }

void FillPlasma(Surface& s) {
    auto p8 = [](double x) {
        const double s2 = x * x, s4 = s2 * s2;
        return s4 * s4;
    };
    for (int j = 0; j < s.height; ++j) {
        uint32_t* row = s.Row(j);
        for (int i = 0; i < s.width; ++i) {
            const uint32_t r = uint32_t(255 * p8(std::sin(0.02 * i)));
            const uint32_t g = uint32_t(255 * p8(std::sin(0.02 * j)));
            const uint32_t b = uint32_t(255 * p8(std::sin(0.02 * (i + j) + 0.3)));
            row[i] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
}

void DrawMeshVisualizer(int x, int y, float, float) {
    Mesh& m = M();
    if (x != m.originX || y != m.originY) {
        m.originX = x;
        m.originY = y;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                m.vertices[r * kCols + c] = {
                    float(x + 8 + 16 * c), float(y + 16 * r), 0, 1, 0xFFFFFFFF, 0, 0, 0};
        int n = 0;
        for (int r = 0; r < kRows - 1; ++r)
            for (int c = 0; c < kCols - 1; ++c) {
                const uint16_t k = uint16_t(kCols * r + c);
                const uint16_t tri[6] = {k, uint16_t(k + 1),  uint16_t(k + 65),
                                         k, uint16_t(k + 65), uint16_t(k + 64)};
                for (uint16_t t : tri) m.indices[n++] = t;
            }
        for (float& v : m.A) v = 0;
        for (float& v : m.B) v = 0;
        for (float& v : m.C) v = 0;
        for (float& v : m.D) v = 0;
    }
    auto S = GetSpectrumValue;
    for (float& p : m.P) p *= 0.9f;
    const float a[4] = {
        0.00005f * S(64) - 0.000045f * S(20), 0.00005f * S(364) - 0.000045f * S(380),
        0.00005f * S(700) - 0.000045f * S(730), 0.00005f * S(1000) - 0.000045f * S(980)};
    for (int k = 0; k < 4; ++k) {
        if (a[k] > m.slope[k]) m.P[k] += a[k] - m.slope[k];
        m.slope[k] = a[k];
        m.P[k] = std::fmin(std::fmax(m.P[k], -1024.0f), 1024.0f);
        if (std::isnan(m.P[k])) m.P[k] = 0;
    }
    m.E[0] *= 0.95f;
    m.E[1] *= 0.95f;
    m.E[2] *= 0.9f;
    m.E[3] *= 0.9f;
    m.E[3] += 0.002f * std::fabs(S(24) + S(10));
    m.E[1] += 0.002f * std::fabs(S(264) + S(250));
    m.E[2] += 0.002f * std::fabs(S(610) + S(600));
    m.E[0] += 0.002f * std::fabs(S(750) + S(700));

    const float s = std::sin(float(m.T) / 256), pi = 3.1415f;
    const float* P = m.P;
    const float* E = m.E;
    for (int i = 0; i < kCols; ++i) {
        m.A[i] = 0.8f * m.A[i] + 0.0125f * (4 / (E[0] + 1) + 0.1f) *
                                     std::cos(15.5f * i * (P[0] - P[3]) + 250 * pi * s * P[0]);
        m.B[i] = 0.8f * m.B[i] + 0.0125f * (4 / (E[1] + 1) + 0.1f) *
                                     std::sin(15.5f * i * (P[1] - P[2]) + 250 * pi * s * P[1]);
    }
    for (int j = 0; j < kRows; ++j) {
        m.C[j] =
            0.8f * m.C[j] + 0.0125f * (4 / (E[2] + 1) + 0.1f) *
                                std::cos(15.5f * j * (P[2] - P[1]) + 250 * pi * s * P[2] + 0.785f);
        m.D[j] =
            0.8f * m.D[j] - 0.0125f * (4 / (E[3] + 1) + 0.1f) *
                                std::sin(15.5f * j * (P[3] - P[0]) + 250 * pi * s * P[3] + 0.785f);
    }
    ++m.T;
    float sumA = 0, sumB = 0, sumC = 0, sumD = 0, sumA32 = 0, sumB32 = 0, sumC16 = 0, sumD16 = 0;
    for (int i = 0; i < kCols; ++i) {
        sumA += m.A[i];
        sumB += m.B[i];
        if (i < 32) {
            sumA32 += m.A[i];
            sumB32 += m.B[i];
        }
    }
    for (int j = 0; j < kRows; ++j) {
        sumC += m.C[j];
        sumD += m.D[j];
        if (j < 16) {
            sumC16 += m.C[j];
            sumD16 += m.D[j];
        }
    }
    const float U0 = -(0.5f + sumA32 + sumC16 + 0.1f * (sumB + sumD));
    const float V0 = -(0.5f + sumB32 + sumD16 + 0.1f * (sumA + sumC));
    float rowD = 0, rowC = 0;
    for (int r = 0; r < kRows; ++r) {
        float colB = 0, colA = 0;
        for (int c = 0; c < kCols; ++c) {
            TlVertex& v = m.vertices[r * kCols + c];
            v.u = V0 + rowD + colB;
            v.v = U0 + rowC + colA;
            colB += m.B[c];
            colA += m.A[c];
        }
        rowD += m.D[r];
        rowC += m.C[r];
    }
    D3DRenderer& rr = Renderer();
    rr.SetTextureStageState(0, kTssAddress, kAddressMirror);
    rr.DrawIndexed(PrimitiveType::TriangleList, m.vertices, kCols * kRows, m.indices,
                   std::size(m.indices));
    DirtyRects().Add(x, y, 1024, 512);
}

}  // namespace vorn
