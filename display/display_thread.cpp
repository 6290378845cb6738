// SPDX-License-Identifier: MIT
// Threads: StartDisplay/InitDisplay on the thread that enters full screen,
// the frame loop on the display thread, Suspend/Stop/Resume/D3DDestroy on the
// shell's thread. The display thread is the only one that draws while the
// state is 1; the others touch textures only while it idles (state 2, after
// the idle event) or after it has ended.
#include "display/display_thread.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "display/analysers.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/dsp_editor.h"
#include "display/frame_input.h"
#include "display/panel_draw.h"
#include "display/renderer.h"
#include "display/text_console.h"
#include "display/top_bar.h"
#include "display/video_textures.h"
#include "engine/engine_hooks.h"
#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "platform/program_folder.h"

namespace vorn {

const char* const kInfoPageUrl = "https://vorn.example.org/";

namespace {

struct FrameState {
    int lastViewCode = -1;
    int frameCounter = 0;
    uint32_t lastEstimate = 0;
    int selectorX = 10000;
    bool dspHover = false;
    std::string lastSongPath;  // a new song may lay out its view differently
};

FrameState& F() {
    static FrameState f;
    return f;
}

std::thread s_thread;

bool Quitting() { return QuitRequested().load(); }
void ThreadCount(int delta) { RunningThreadCount().fetch_add(delta); }

void MessageBox(const char* caption, const std::string& text) {
    TheDisplayShell().MessageBox(caption, text);
}

bool LoadSkin() {
    TextureRecord& parts = Textures().parts;
    parts.width = parts.height = 512;
    parts.formatChoice = 1;
    parts.fileName = FindAsset("parts/keyboard.bmp");
    if (parts.fileName.empty()) return false;
    return Renderer().LoadTexture(parts);
}

void BuildGlyphFonts() {
    Renderer().BuildFont(Textures().glyphFonts[0], 6, 8, "Terminal", 255);
    Renderer().BuildFont(Textures().glyphFonts[1], 6, 8, "Lucida Console", 0);
}

void SelectorSlide() {
    DisplayShared& d = Display();
    FrameState& f = F();
    const double k = d.fps.load() / 30.0;
    if (d.selectorVisible.load()) {
        f.selectorX = int(std::trunc((k * f.selectorX + 512) / (k + 1)));
        TheSidePanel().Draw(f.selectorX, 128);
        if (TakePointerIn(0, 128, 512, 512) && TakeLeftRelease()) d.selectorVisible.store(false);
    } else {
        const int from = f.selectorX;
        f.selectorX = int(std::trunc((k * f.selectorX + 1056) / (k + 1)));
        if (f.selectorX < 1023) TheSidePanel().Draw(f.selectorX, 128);
        // Nothing repaints the strip a sliding-out panel leaves behind: the
        // next frame is drawn afresh, up to the first one without the panel.
        if (f.selectorX != from && from < 1023) RequestFullRedrawAndViews();
        if (TakePointerIn(512, 128, 512, 512) && TakeLeftRelease()) d.selectorVisible.store(true);
        if (TakePointerIn(832, 640, 128, 120)) {
            d.dspEditMode.store(2);
            f.dspHover = true;
        }
    }
}

int CpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return int(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// What the thread cost over its life, for the debug log (and the full-screen
// benchmark that reads it): frames drawn, wall time, process and own CPU.
struct FrameStats {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int processCpu0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    int threadCpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    long frames = 0;

    void Write() const {
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        GlobalLog().Write("display frames " + std::to_string(frames) + " wall_ms " +
                          std::to_string(wall.count()) + " process_cpu_ms " +
                          std::to_string(CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processCpu0) +
                          " thread_cpu_ms " +
                          std::to_string(CpuMs(CLOCK_THREAD_CPUTIME_ID) - threadCpu0) + "\n");
    }
};

// exit() (Qt calls it when the X connection breaks) destroys the statics the
// frames draw with, and a joinable s_thread, while the thread still draws:
// stop it first. Registered after the first frame, so it runs before the
// destructors of every static a frame has made.
void StopDisplayAtExit() {
    if (s_thread.joinable() && s_thread.get_id() != std::this_thread::get_id()) StopDisplayThread();
}

void DisplayThreadMain() {
    DisplayShared& d = Display();
    ThreadCount(+1);
    FrameStats stats;
    ShownList().Control(kRedraw, 0, 0);
    auto lastFrame = std::chrono::steady_clock::now();
    while (!Quitting() && !d.stopRequested.load()) {
        if (d.state.load() != DisplayMode::kShown) {
            DisplayIdleEvent().Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            d.fullRedrawRequested.store(true);
            continue;
        }
        const int pause = std::clamp(Settings().framePause, 0, 1000);
        const auto now = std::chrono::steady_clock::now();
        const int since = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFrame).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(FrameSleepMs(since, pause)));
        lastFrame = std::chrono::steady_clock::now();
        RunDisplayFrame();
        static std::once_flag s_atExit;
        std::call_once(s_atExit, [] { std::atexit(StopDisplayAtExit); });
        ++stats.frames;
    }
    stats.Write();
    d.stopRequested.store(false);
    ThreadCount(-1);
}

}  // namespace

int FrameSleepMs(int sinceLastFrameMs, int pauseMs) {
    const int pause = std::max(pauseMs, 0) + 1;
    const int untilRefresh = kRefreshIntervalMs - std::max(sinceLastFrameMs, 0);
    return std::max(pause, untilRefresh);
}

Event& DisplayIdleEvent() {
    static Event e(true, false);
    return e;
}

int SelectorPanelX() { return F().selectorX; }
void ResetFrameState() { F() = FrameState{}; }

void RequestFullRedraw() { Display().fullRedrawRequested.store(true); }
// A view change found during a frame is presented whole by that frame; the
// views flag makes the next frame clear and ask the sound to redraw as well.
void RequestFullRedrawAndViews() {
    Display().viewsRedrawRequested.store(true);
    Display().fullRedrawRequested.store(true);
}

void SetPaletteRow(int row) {
    row = std::clamp(row, 0, 9);
    Display().paletteRow.store(row);
    LoadPalettes(row);
}

int InitDisplay(bool exclusive) {
    // A play list without a sound draws the visualizer in its place.
    Hooks().drawVisualizer = [](int x, int y, int mode) { DrawVisualizer(x, y, mode); };
    D3DRenderer& r = Renderer();
    if (!r.Init(!exclusive, 32)) return -1;
    DisplayIdleEvent().Reset();
    if (!LoadSkin()) {
        MessageBox(
            "initialize failed.",
            std::string(
                "not found parts/keyboard.bmp\ninfomation about this player can be found at :\n") +
                kInfoPageUrl);
        return -2;
    }
    BuildGlyphFonts();
    DisplayTextures& t = Textures();
    for (TextureRecord* rec : {&t.waterfall[0], &t.waterfall[1], &t.selector, &t.title, &t.info}) {
        rec->width = rec->height = 512;
        rec->formatChoice = 1;
        if (!r.LoadTexture(*rec)) return -1;
    }
    LoadVideoTextures(r);
    if (GetVisualMode() == 4) SetVisualMode(4);  // repaint the plasma into the new texture
    BuildSpectrumWindow();
    LoadPalettes(Display().paletteRow.load());
    DrawStaticPanel();
    TheSidePanel().Resort();
    return 0;
}

bool StartDisplay(bool exclusive) {
    DebugLog& log = GlobalLog();
    log.Write("d3d initializing...");
    if (InitDisplay(exclusive) < 0) {
        log.Write("failed!\n");
        // The message says what failed, not which graphics library.
        MessageBox("d3d initialize failed.",
                   std::string("the full-screen display could not start.\ninfomation about this "
                               "player can be found "
                               "at :\n") +
                       kInfoPageUrl);
        D3DDestroy();
        return false;
    }
    log.Write("ok\n");
    log.Write("display thread start\n");
    Display().stopRequested.store(false);
    Display().fullRedrawRequested.store(true);
    Display().state.store(DisplayMode::kShown);
    try {
        s_thread = std::thread(DisplayThreadMain);
    } catch (const std::system_error&) {
        // A display without its thread would leave the screen blank: back to the desktop.
        log.Write("display thread failed to start\n");
        Display().state.store(DisplayMode::kDesktop);
        D3DDestroy();
        return false;
    }
    return true;
}

void D3DDestroy() {
    GlobalLog().Write("D3DDestroy()\n");
    D3DRenderer& r = Renderer();
    DisplayTextures& t = Textures();
    for (TextureRecord* rec : {&t.parts, &t.glyphFonts[0], &t.glyphFonts[1], &t.title, &t.info,
                               &t.selector, &t.waterfall[0], &t.waterfall[1]})
        r.ReleaseTexture(*rec);
    ReleaseVideoTextures(r);
    r.Destroy();
    DeletePanelFonts();
    DisplayIdleEvent().Reset();
}

void RestoreDisplaySurfaces() {
    DisplayShared& d = Display();
    const DisplayMode remembered = d.state.load();
    DisplayIdleEvent().Reset();
    d.state.store(DisplayMode::kSuspended);
    if (!Renderer().IsReady()) return;
    ClearWaterfall();
    LoadSkin();
    BuildGlyphFonts();
    DrawStaticPanel();
    ShownList().Control(kRedraw, 0, 0);
    std::memset(&SoundInfoCopy(), 0, sizeof(SoundInfo));
    d.state.store(remembered);
}

bool SuspendDisplay(int timeoutMs) {
    DisplayIdleEvent().Reset();
    Display().state.store(DisplayMode::kSuspended);
    if (!s_thread.joinable()) return true;
    return DisplayIdleEvent().Wait(timeoutMs);
}

void StopDisplayThread() {
    if (!s_thread.joinable()) return;
    Display().stopRequested.store(true);
    s_thread.join();
    Display().state.store(DisplayMode::kDesktop);
}

void ResumeDisplay() {
    RestoreDisplaySurfaces();
    Display().state.store(DisplayMode::kShown);
}

bool DisplayThreadRunning() { return s_thread.joinable(); }

void RunDisplayFrame() {
    DisplayShared& d = Display();
    PlayList& list = ShownList();
    FrameState& f = F();
    D3DRenderer& r = Renderer();

    DirtyRects().Clear();
    WriteWaterfallRow(-1);
    LatchMouseInput();
    r.SetClearColor(0, 0, 0, 1);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    r.SetViewMatrix(kIdentity);
    if (d.viewsRedrawRequested.exchange(false)) d.fullRedrawRequested.store(true);
    if (d.fullRedrawRequested.load()) {
        r.Clear();
        list.Control(kRedraw, 0, 0);
        TheSidePanel().Repaint();
    }
    r.BeginScene();
    BeginPanelDraw();
    r.SetTextureStageState(0, kTssMagFilter, kFilterPoint);
    r.SetTextureStageState(0, kTssMinFilter, kFilterPoint);
    r.BlendOpaque();

    const bool covered = d.selectorVisible.load() || d.dspEditMode.load() == 1;
    SetAllowedWaterfallHalves(covered ? 1 : 3);
    const int viewCode = int(uint32_t(GetVisualMode()) | (covered ? kViewCovered : 0u));
    if (viewCode != f.lastViewCode) {
        f.lastViewCode = viewCode;
        RequestFullRedrawAndViews();
    }
    if (viewCode == 0) {
        list.Draw();
    } else {
        const int drawn = list.DrawView(viewCode);
        if (drawn != kDrewWholeView)
            DrawVisualizer(0, 108, drawn == kDrawBottomStrip ? -1 : viewCode);
    }

    const std::optional<SoundInfo> info = list.CurrentInfo();
    if (info) {
        const std::string_view path(info->path, strnlen(info->path, sizeof info->path));
        if (path != f.lastSongPath) {
            // The next frame clears what the last song's view left outside the new one.
            f.lastSongPath.assign(path);
            RequestFullRedrawAndViews();
        }
    }
    const PlayPosition position{list.Control(kGetPosition, 0, 0), list.Control(kGetElapsed, 0, 0)};
    DrawMainPanel(0, 0, info ? &*info : nullptr, &position);

    const int editMode = d.dspEditMode.load();
    if (editMode != 0) DrawDspGrid(0, 0, 640);
    if (editMode == 2) {
        if (f.dspHover && !IsPointerIn(816, 624, 160, 152)) {
            d.dspEditMode.store(0);
            f.dspHover = false;
        } else {
            DrawDspEditor(0, 832, 640, 128, 120);
        }
    } else if (editMode == 1) {
        DrawDspEditor(0, 510, 128, 512, 512);
    } else {
        SelectorSlide();
    }
    r.EndScene();

    if (d.fullRedrawRequested.exchange(false))
        r.PresentFrame();
    else
        r.PresentRects(DirtyRects());

    if (++f.frameCounter >= 32) {
        const uint32_t now = TickMs();
        const uint32_t elapsed = now - f.lastEstimate;
        const int sample = elapsed == 0 ? 100 : int(32u * 1000u / elapsed);
        d.fps.store((d.fps.load() + sample) * 8 / 16);
        f.lastEstimate = now;
        f.frameCounter = 0;
    }
}

}  // namespace vorn
