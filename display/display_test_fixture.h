// SPDX-License-Identifier: MIT
// A headless full-screen display for tests: a temporary program folder with
// our skin, a fake play list, shell and side panel, the engine at its start
// values, a fixed clock, text through
// fonts switched off (so that frames are exact), and the display initialised.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/analysers.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/display_thread.h"
#include "display/frame_input.h"
#include "display/panel_draw.h"
#include "display/renderer.h"
#include "display/skin_art.h"
#include "display/text_canvas.h"
#include "display/text_console.h"
#include "display/texture.h"
#include "display/top_bar.h"
#include "engine/recording.h"
#include "engine/sound_file.h"
#include "engine/sound_output.h"
#include "platform/audio_capture.h"
#include "platform/program_folder.h"
#include "tests/kit/empty_play_list.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/temp_home.h"

namespace vorn::testing {

// Everything the fake play list and shell answer; tests change the fields.
// Engine state (volume, speed, play state, the output ring...) is the
// engine's own, set through its functions.
struct FakeWorld {
    bool busy = false;
    int entries = 0, index = 0, repeat = 0, order = 0, switchMode = 0;
    Transition transition = Transition::None;
    bool haveInfo = false;
    SoundInfo info{};
    int positionMs = 0, elapsedMs = 0;
    std::vector<std::pair<int, int>> controls;  // code, a
    std::vector<int> selectorDraws;
    int viewAnswer = 0;
    int drawViewCalls = 0, drawCalls = 0;
    std::vector<std::vector<ScreenRect>> presents;  // one entry per present
    CastStatusView cast;
    bool ctrlHeld = false;
    int infoPageOpened = 0;
    std::vector<std::string> messageBoxes;  // captions
    uint32_t tick = 1000;
};

inline FakeWorld& World() {
    static FakeWorld w;
    return w;
}

// The play list the display shows in tests.
class FakeShownList final : public kit::EmptyPlayList {
public:
    void Draw() override {
        ++World().drawCalls;
        DrawVisualizer(0, 108, -2);  // as a list without a sound does
    }
    int DrawView(int) override {
        ++World().drawViewCalls;
        return World().viewAnswer;
    }
    std::optional<SoundInfo> CurrentInfo() const override {
        if (!World().haveInfo) return std::nullopt;
        return World().info;
    }
    int Control(int code, int a, int) override {
        World().controls.emplace_back(code, a);
        if (code == kGetPosition) return World().positionMs;
        if (code == kGetElapsed) return World().elapsedMs;
        return 0;
    }
    // A seek is asked of the list's worker: noted with the sought place.
    void SeekTo(int ms) override { World().controls.emplace_back(kSeek, ms); }
    bool IsBusy() const override { return World().busy; }
    Transition TransitionState() const override { return World().transition; }
    int Count() const override { return World().entries; }
    int CurrentIndex() const override { return World().index; }
    int RepeatMode() const override { return World().repeat; }
    // The stand-in follows ListEntries' own rules for each mode.
    void SetRepeatMode(int v) override {
        if (v == -1)
            World().repeat = World().repeat == 0 ? 1 : 0;
        else
            World().repeat = (v % 3 + 3) % 3;
    }
    int PlayOrder() const override { return World().order; }
    void SetPlayOrder(int v) override {
        if (v >= 0) World().order = v % 3;
    }
    int SwitchMode() const override { return World().switchMode; }
    void SetSwitchMode(int v) override { World().switchMode = (v % 3 + 3) % 3; }
};

class FakeDisplayShell final : public DisplayShell {
public:
    void OpenInfoPage() override { ++World().infoPageOpened; }
    bool CtrlHeld() override { return World().ctrlHeld; }
    void MessageBox(const std::string& caption, const std::string&) override {
        World().messageBoxes.push_back(caption);
    }
    CastStatusView CastStatus() override { return World().cast; }
};

class FakeSidePanel final : public SidePanel {
public:
    void Draw(int x, int) override { World().selectorDraws.push_back(x); }
    void Repaint() override {}
    void Resort() override {}
};

// The engine's output ring as 16-bit samples, and its read position.
inline int16_t* RingSamples() { return reinterpret_cast<int16_t*>(OutputRingDataForTest()); }
inline size_t RingSampleCount() { return size_t(GetOutputRingSize()) / 2; }
inline void SetRingReadPos(int bytes) { SetOutputRingReadPosForTest(bytes); }
inline void AdvanceRing(int bytes) {
    SetOutputRingReadPosForTest((GetOutputRingReadPos() + bytes) % GetOutputRingSize());
}

// A sine of `hz` (amplitude `amp`) in both channels of the output ring, read
// from 32768 bytes in.
inline void FillRingWithSine(double hz, int amp, int rate = 44100) {
    int16_t* ring = RingSamples();
    const size_t frames = RingSampleCount() / 2;
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * double(i) / rate)));
        ring[2 * i] = v;
        ring[2 * i + 1] = int16_t(v / 2);
    }
    SetRingReadPos(32768);
}

// Puts the engine into play state `s` (RequestPlayState toggles some states).
inline void SetEnginePlayState(PlayState s) {
    if (GetPlayState() != s) RequestPlayState(s);
}

// Engine state at its start values: volume, gain, speed, pitch, not muted,
// stopped, no recording or capture, a silent ring.
inline void ResetEngineState() {
    SetVolume(256);
    SetInputGain(kUnitySpeed);
    SetSpeed(kUnitySpeed);
    SetPitch(kUnitySpeed);
    if (IsMuted()) SetMute(-1);
    SetEnginePlayState(PlayState::kStopped);
    StopRecording();
    StopCapture();
    SetCaptureDeviceFactory(nullptr);
    SetInputPeaks(0, 0);
    std::memset(OutputRingDataForTest(), 0, size_t(GetOutputRingSize()));
    SetRingReadPos(0);
}

inline void InstallFakeLinks() {
    static FakeShownList list;
    static FakeDisplayShell shell;
    static FakeSidePanel panel;
    SetShownList(&list);
    InstallDisplayShell(&shell);
    InstallSidePanel(&panel);
    Clock().localTime = [](int* h, int* m, int* s, int* ms) {
        *h = 12;
        *m = 34;
        *s = 56;
        *ms = 100;
    };
    Clock().tickMs = [] { return World().tick; };
    Renderer().SetPresentHook([](const Surface&, const ScreenRect* rects, int count) {
        World().presents.emplace_back(rects, rects + count);
        return true;
    });
}

inline void RemoveFakeLinks() {
    SetShownList(nullptr);
    InstallDisplayShell(nullptr);
    InstallSidePanel(nullptr);
}

inline void FillInfo(const char* title, int lengthMs) {
    SoundInfo& i = World().info;
    std::memset(&i, 0, sizeof i);
    i.size = kSoundInfoSize;
    std::strcpy(i.format, "MP3 44kHz");
    std::strcpy(i.title, title);
    std::strcpy(i.name, "song.mp3");
    i.lengthMs = lengthMs;
    World().haveInfo = true;
}

// Puts the pointer at (x, y) for the next frame, with optional releases.
inline void Pointer(int x, int y, bool left = false, bool right = false) {
    FrameMouse& m = FrameInput();
    m.x = x;
    m.y = y;
    m.leftRelease = left;
    m.rightRelease = right;
}

// Pixels of the rectangle whose colour is not black.
inline int LitPixels(const Surface& s, int x, int y, int w, int h) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) n += (s.At(i, j) & 0xFFFFFF) != 0;
    return n;
}

// Text as solid blocks (6 x 10 pixels a character) with a record of what was
// drawn where: exact, and independent of installed fonts.
struct DrawnText {
    int x, y;
    std::string text;
};
inline std::vector<DrawnText>& Drawn() {
    static std::vector<DrawnText> d;
    return d;
}
class BlockPainter final : public TextPainter {
public:
    explicit BlockPainter(Surface& s) : m_s(s) {}
    void SetFont(const CanvasFont&) override {}
    void SetTextColor(uint32_t) override {}
    void SetBackground(bool, uint32_t) override {}
    int DrawText(int x, int y, std::string_view text) override {
        Drawn().push_back({x, y, std::string(text)});
        const int w = MeasureText(text);
        for (int j = y + 1; j < y + 11 && j < m_s.height; ++j)
            for (int i = std::max(x, 0); i < x + w && i < m_s.width; ++i)
                m_s.Row(j)[i] = 0xFFFFFFFFu;
        return w;
    }
    int MeasureText(std::string_view text) override { return 6 * int(text.size()); }
    void SetClip(int, int, int, int) override {}
    void ClearClip() override {}

private:
    Surface& m_s;
};
// Tests that install it put the default back (InstallTextPainter({}) and
// SetTextCanvasEnabled(false)) when they end.
inline void InstallBlockText() {
    TextPainterBackend b;
    b.available = [] { return true; };
    b.open = [](Surface& s) -> std::unique_ptr<TextPainter> {
        return std::make_unique<BlockPainter>(s);
    };
    InstallTextPainter(b);
    SetTextCanvasEnabled(true);
    Drawn().clear();
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTextCanvasEnabled(false);
        // Tests of one binary may share a process: start every test afresh.
        World() = FakeWorld{};
        DisplayShared& d = Display();
        d.selectorVisible.store(false);
        d.dspEditMode.store(0);
        d.fps.store(0);
        d.fullRedrawRequested.store(true);
        d.paletteRow.store(0);
        d.state.store(DisplayMode::kDesktop);
        FrameInput() = FrameMouse{};
        ResetTopBar();
        ResetAnalysers();
        ResetChannelBrightness();
        ResetFrameState();
        ConsoleShowFrames().store(0);
        SetVisualMode(0);
        std::filesystem::create_directories(home.path() + "parts");
        ASSERT_TRUE(SaveBmp(home.file("parts/keyboard.bmp"), PaintKeyboardSkin()));
        ResetEngineState();
        InstallFakeLinks();
        ASSERT_EQ(InitDisplay(false), 0);
    }
    void TearDown() override {
        if (m_goldensSet) unsetenv("VORN_GOLDEN_DIR");
        StopDisplayThread();
        D3DDestroy();
        RemoveFakeLinks();
        ResetEngineState();
        Renderer().SetPresentHook(nullptr);
    }
    // Golden images of this test live in `dir` (beside the test's source).
    void UseGoldensIn(const std::string& dir) {
        setenv("VORN_GOLDEN_DIR", dir.c_str(), 1);
        m_goldensSet = true;
    }
    Surface& Back() { return Renderer().BackBuffer(); }
    void ClearBack() { Back().Fill(0xFF000000u); }
    // One display frame of a source's view on a clean screen: the channel
    // brightness, back buffer and dirty list reset first.
    void DrawFrame(XSoundFile& f) {
        ResetChannelBrightness();
        ClearBack();
        DirtyRects().Clear();
        f.Draw();
    }
    // Renders one 1/60 s display frame of sound (735 frames at 44100 Hz).
    static void RenderDisplayFrame(XSoundFile& f) {
        constexpr int kFrames = 735;
        std::vector<int16_t> pcm(2 * kFrames);
        ASSERT_EQ(f.Render(pcm.data(), kFrames * 4), kFrames * 4);
    }

    kit::TempHome home;
    kit::FakeHost host;  // the commands the display posts

private:
    bool m_goldensSet = false;
};

}  // namespace vorn::testing
