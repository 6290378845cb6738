// SPDX-License-Identifier: MIT
// A headless full-screen display for tests: a temporary program folder with
// our skin, fake engine and play-list links, a fixed clock, text through
// fonts switched off (so that frames are exact), and the display initialised.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "engine/sound_file.h"
#include "platform/program_folder.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/temp_home.h"

namespace vorn::testing {

// Everything the fake links answer; tests change the fields.
struct FakeWorld {
    int rate = 44100, volume = 256, speed = 4096, pitch = 4096, inputGain = 4096;
    bool muted = false, recording = false, capturing = false, busy = false;
    PlayState playState = PlayState::kStopped;
    int entries = 0, index = 0, repeat = 0, order = 0, switchMode = 0;
    Transition transition = Transition::None;
    bool haveInfo = false;
    SoundInfo info{};
    int positionMs = 0, elapsedMs = 0;
    std::vector<int16_t> ring = std::vector<int16_t>(32768, 0);
    int readPos = 0;
    std::vector<std::pair<int, int>> controls;  // code, a
    std::vector<int> selectorDraws;
    int viewAnswer = 0;
    int drawViewCalls = 0, drawCalls = 0;
    std::vector<std::vector<ScreenRect>> presents;  // one entry per present
    int lastSetSpeed = -1, lastSetVolume = -1, lastSetPitch = -1;
    uint32_t tick = 1000;
};

inline FakeWorld& World() {
    static FakeWorld w;
    return w;
}

// A sine of `hz` (amplitude `amp`) in both channels of the fake ring.
inline void FillRingWithSine(double hz, int amp, int rate = 44100) {
    FakeWorld& w = World();
    const size_t frames = w.ring.size() / 2;
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * double(i) / rate)));
        w.ring[2 * i] = v;
        w.ring[2 * i + 1] = int16_t(v / 2);
    }
    w.readPos = int(w.ring.size());  // bytes: the middle of the ring
}

inline void InstallFakeLinks() {
    DisplayLinks& l = Links();
    l = DisplayLinks{};
    l.outputRate = [] { return World().rate; };
    l.outputBits = [] { return 16; };
    l.outputChannels = [] { return 2; };
    l.volume = [] { return World().volume; };
    l.setVolume = [](int v) { World().volume = World().lastSetVolume = v; };
    l.inputGain = [] { return World().inputGain; };
    l.setInputGain = [](int v) { World().inputGain = v; };
    l.speed = [] { return World().speed; };
    l.setSpeed = [](int v) { World().speed = World().lastSetSpeed = v; };
    l.pitch = [] { return World().pitch; };
    l.setPitch = [](int v) { World().pitch = World().lastSetPitch = v; };
    l.muted = [] { return World().muted; };
    l.playState = [] { return World().playState; };
    l.recording = [] { return World().recording; };
    l.capturing = [] { return World().capturing; };
    l.outputRing = [](OutputRingView* out) {
        out->samples = World().ring.data();
        out->readPosBytes = World().readPos;
        out->sizeBytes = int(World().ring.size() * 2);
        return true;
    };
    l.drawView = [](int) {
        ++World().drawViewCalls;
        return World().viewAnswer;
    };
    l.currentInfo = [](SoundInfo* out) {
        if (!World().haveInfo) return false;
        *out = World().info;
        return true;
    };
    l.control = [](int code, int a, int) {
        World().controls.emplace_back(code, a);
        if (code == kGetPosition) return World().positionMs;
        if (code == kGetElapsed) return World().elapsedMs;
        return 0;
    };
    l.isBusy = [] { return World().busy; };
    l.transitionState = [] { return World().transition; };
    l.entryCount = [] { return World().entries; };
    l.currentIndex = [] { return World().index; };
    l.repeatMode = [] { return World().repeat; };
    l.setRepeatMode = [](int v) { World().repeat = (v + 3) % 3; };
    l.playOrder = [] { return World().order; };
    l.setPlayOrder = [](int v) { World().order = (v + 3) % 3; };
    l.switchMode = [] { return World().switchMode; };
    l.setSwitchMode = [](int v) { World().switchMode = (v + 3) % 3; };
    l.selectorDrawPanel = [](int x, int) { World().selectorDraws.push_back(x); };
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
        InstallFakeLinks();
        ASSERT_EQ(InitDisplay(false), 0);
    }
    void TearDown() override {
        if (m_goldensSet) unsetenv("VORN_GOLDEN_DIR");
        StopDisplayThread();
        D3DDestroy();
        Links() = DisplayLinks{};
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
