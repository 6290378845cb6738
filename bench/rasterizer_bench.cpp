// SPDX-License-Identifier: MIT
// The full-screen display on the software rasterizer: a whole frame (top bar,
// a channel panel, waterfall, spectrum and scopes) and its main primitives.
// The goal for a whole frame is under 4 ms on one core. Printed at the end:
// the textured quad against the same blend as a plain per-pixel loop, and the
// whole frame against its 4 ms budget (processor time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/analysers.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/display_thread.h"
#include "display/panel_draw.h"
#include "display/renderer.h"
#include "display/skin_art.h"
#include "display/text_canvas.h"
#include "engine/sound_output.h"
#include "platform/program_folder.h"
#include "tests/kit/bench_ratio.h"
#include "tests/kit/empty_play_list.h"

namespace {

using namespace vorn;

int s_readPos = 0;

void DrawChannelPanel() {
    for (int ch = 0; ch < 16; ++ch) {
        const int note = 36 + (ch * 7 + s_readPos / 64) % 60;
        DrawChannelRow(0, 32 + 24 * (ch % 8), ch, 150, 200, 0.5f, -0.3f, 0.6f, "FM", note, ch,
                       "text", 0xFFE0E0E0);
        DrawKeyboardKey(ch, 0, 32 + 24 * (ch % 8), note, 180, false);
    }
    DirtyRects().Add(0, 32, 512, 192);
    DrawVisualizer(0, 224, -2);
}

// A list of three entries whose current sound draws a channel panel.
class BenchList final : public kit::EmptyPlayList {
public:
    void Draw() override { DrawChannelPanel(); }
    int Count() const override { return 3; }
};

class BenchShell final : public DisplayShell {
public:
    void OpenInfoPage() override {}
    bool CtrlHeld() override { return false; }
    void MessageBox(const std::string&, const std::string&) override {}
    CastStatusView CastStatus() override { return {}; }
};

bool SetUpDisplay() {
    static bool done = false, ok = false;
    if (done) return ok;
    done = true;
    char dir[] = "/tmp/vorn-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    SetProgramFolder(dir);
    std::filesystem::create_directories(std::string(dir) + "/parts");
    if (!SaveBmp(std::string(dir) + "/parts/keyboard.bmp", PaintKeyboardSkin())) return false;
    SetTextCanvasEnabled(false);  // texts are repainted only when they change
    auto* ring = reinterpret_cast<int16_t*>(OutputRingDataForTest());
    for (size_t i = 0; i < size_t(GetOutputRingSize()) / 2; i += 2) {
        ring[i] = int16_t(12000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.27));
        ring[i + 1] = int16_t(9000 * std::sin(i * 0.013));
    }
    static BenchList list;
    static BenchShell shell;
    SetShownList(&list);
    InstallDisplayShell(&shell);
    RequestPlayState(PlayState::kPlaying);
    ok = InitDisplay(false) == 0;
    Display().fps.store(60);
    return ok;
}

void BM_FullFrame(benchmark::State& state) {
    if (!SetUpDisplay()) {
        state.SkipWithError("display set-up failed");
        return;
    }
    for (auto _ : state) {
        s_readPos = (s_readPos + 2940) % GetOutputRingSize() & ~3;  // 1/60 s of new output
        SetOutputRingReadPosForTest(s_readPos);
        Display().fullRedrawRequested.store(state.range(0) != 0);
        RunDisplayFrame();
    }
}
BENCHMARK(BM_FullFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FillScreen(benchmark::State& state) {
    if (!SetUpDisplay()) return;
    D3DRenderer& r = Renderer();
    r.BlendOpaque();
    for (auto _ : state) r.FillRect(0, 0, 1024, 768, 0xFF102030);
}
BENCHMARK(BM_FillScreen)->Unit(benchmark::kMicrosecond);

void BM_TexturedQuad512(benchmark::State& state) {
    if (!SetUpDisplay()) return;
    D3DRenderer& r = Renderer();
    r.BlendAdditive();
    r.SetTexture(Textures().parts.Get(), 0);
    for (auto _ : state) r.DrawTexturedRect(0, 0, 512, 512, 0, 0, 1, 1, 0xFF808080);
}
BENCHMARK(BM_TexturedQuad512)->Unit(benchmark::kMicrosecond);

// The peer of the textured quad: the same additive, tinted 512 x 512 blend as
// a plain per-pixel loop (not vectorised), so the two times give the ratio.
__attribute__((optimize("no-tree-vectorize"))) void PlainAdditiveBlend(uint32_t* dst, int pitch,
                                                                       const Surface& tex,
                                                                       uint32_t tint) {
    auto mul = [](uint32_t a, uint32_t b) {
        const uint32_t t = a * b + 128;
        return (t + (t >> 8)) >> 8;
    };
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const uint32_t t = tex.Row(y)[x], d = dst[size_t(y) * pitch + x];
            uint32_t out = 0xFF000000u;
            for (int sh = 0; sh <= 16; sh += 8) {
                const uint32_t c = mul((t >> sh) & 255, (tint >> sh) & 255) + ((d >> sh) & 255);
                out |= std::min(c, 255u) << sh;
            }
            dst[size_t(y) * pitch + x] = out;
        }
}

void BM_PlainBlend512(benchmark::State& state) {
    if (!SetUpDisplay()) return;
    Surface& back = Renderer().BackBuffer();
    const Surface& tex = *Textures().parts.Get();
    for (auto _ : state) {
        PlainAdditiveBlend(back.pixels.data(), back.width, tex, 0xFF808080);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainBlend512)->Unit(benchmark::kMicrosecond);

void BM_GlyphText(benchmark::State& state) {
    if (!SetUpDisplay()) return;
    D3DRenderer& r = Renderer();
    r.BlendAdditive();
    for (auto _ : state)
        for (int y = 0; y < 40; ++y)
            r.DrawText(Textures().glyphFonts[1], 0, float(40 + 8 * y), 0xFFE0E0E0,
                       "0123456789 ABCDEFGHIJ abcdefghij !?");
    state.SetItemsProcessed(state.iterations() * 40 * 35);
}
BENCHMARK(BM_GlyphText)->Unit(benchmark::kMicrosecond);

double CpuSeconds(const kit::RatioReporter& r, const std::string& prefix) {
    for (const auto& [name, t] : r.cpuTimes)
        if (name.rfind(prefix, 0) == 0) return t;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kit::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double quad = CpuSeconds(reporter, "BM_TexturedQuad512");
    const double plain = CpuSeconds(reporter, "BM_PlainBlend512");
    const double frame = CpuSeconds(reporter, "BM_FullFrame/1");
    if (quad > 0 && plain > 0)
        printf(
            "rasterizer textured quad time / plain per-pixel blend time: %.3f (below 1 wanted)\n",
            quad / plain);
    if (frame > 0)
        printf(
            "rasterizer full frame (full redraw): %.3f ms, %.3f of the 4 ms budget (at most 1 "
            "wanted)\n",
            frame * 1e3, frame / 0.004);
    return 0;
}
