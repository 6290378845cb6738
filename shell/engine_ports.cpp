// SPDX-License-Identifier: MIT
#include "shell/engine_ports.h"

#include <QCoreApplication>

#include "broadcast/casting_control.h"
#include "display/analysers.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/display_thread.h"
#include "display/text_console.h"
#include "engine/app_state.h"
#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/master_volume.h"
#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/text.h"
#include "shell/mini_logic.h"

namespace vorn {

namespace {

// Adapts the engine's free functions to EnginePort: each override forwards to the vorn function of
// the same purpose, with a fixed extra argument in a few cases. Engine holds no state of its own,
// so all of its instances act alike.
class Engine final : public EnginePort {
public:
    int Volume() const override { return GetVolume(); }
    void SetVolume(int v) override { vorn::SetVolume(v); }
    int Speed() const override { return GetSpeed(); }
    void TrySetSpeed(int v) override { vorn::TrySetSpeed(v); }
    void SetSpeed(int v) override { vorn::SetSpeed(v); }
    int Pitch() const override { return GetPitch(); }
    void TrySetPitch(int v) override { vorn::TrySetPitch(v); }
    void SetPitch(int v) override { vorn::SetPitch(v); }
    int InputGain() const override { return GetInputGain(); }
    void SetInputGain(int v) override { vorn::SetInputGain(v); }
    void SetMute(int v) override { vorn::SetMute(v); }
    bool IsMuted() const override { return vorn::IsMuted(); }
    vorn::PlayState PlayState() const override { return GetPlayState(); }
    // Setting a play state is only a request passed to RequestPlayState.
    void SetPlayState(vorn::PlayState s) override { RequestPlayState(s); }
    void PauseOutput() override { vorn::PauseOutput(); }
    void RestartOutputAfterSeek() override { vorn::RestartOutputAfterSeek(1); }
    int SystemVolume() const override { return GetSystemVolume(); }
    void SetSystemVolume(int v) override { vorn::SetSystemVolume(v); }
    void StartRecording() override { vorn::StartRecording(); }
    void StopRecording() override { vorn::StopRecording(); }
    bool IsRecording() const override { return vorn::IsRecording(); }
    void StartCapture() override { vorn::StartCapture(); }
    void StopCapture() override { vorn::StopCapture(); }
    bool IsCapturing() const override { return vorn::IsCapturing(); }
    int CastingState() const override { return GetCastingState(); }
    void StartCasting() override { vorn::StartCasting(); }
    void StopCasting() override { vorn::StopCasting(); }
    void SetCastTitle(const std::string& text) override { vorn::SetCastTitle(text); }
    // Answers the listener count only when a positive bitrate is reported, otherwise -1. Example:
    // bitrate 0 with 5 listeners gives -1, and if GetCastStatus leaves the bitrate at its starting
    // -1, the answer is -1 too.
    int CastListeners() const override {
        int bitrate = -1, listeners = -1, count = -1, connections = 0;
        GetCastStatus(&bitrate, &listeners, &count, &connections);
        return bitrate > 0 ? listeners : -1;
    }
    void SetOwnAddressOverride(const std::string& text) override {
        // The record is what is saved: the override lives there.
        SettingsRecord& s = Settings();
        // The copy is bounded by the field's own size, sizeof s.ownAddress, and the change stays
        // in memory until SaveSettings writes the record.
        CopyToField(s.ownAddress, sizeof s.ownAddress, text);
    }
    void SaveSettings() override { vorn::SaveSettings(); }
    void LoadSettings() override { vorn::LoadSettings(); }
    void SelectDspBus(int v) override { vorn::SelectDspBus(v); }
    void AssignDspEffect(int index) override { vorn::AssignDspEffect(-1, index); }
    void ScanDspPlugins() override { vorn::ScanDspPlugins(0); }
    void UnloadDspPlugins() override { vorn::UnloadDspPlugins(); }
};

// Adapts the full-screen display's free functions to DisplayPort. Like Engine, it only forwards
// calls and keeps no state.
class FullScreen final : public DisplayPort {
public:
    bool StartDisplay(bool exclusive) override { return vorn::StartDisplay(exclusive); }
    // On this port, restoring the surfaces is done by resuming the display.
    void RestoreSurfaces() override { ResumeDisplay(); }
    bool SuspendDisplay() override { return vorn::SuspendDisplay(10000); }
    // Stops the display thread before D3DDestroy, so teardown starts only once that thread has
    // stopped.
    void Destroy() override {
        StopDisplayThread();
        D3DDestroy();
    }
    void RequestFullRedraw() override { vorn::RequestFullRedraw(); }
    void SetWaterfallEnabled(int v) override { vorn::SetWaterfallEnabled(v); }
    void SetPaletteRow(int row) override { vorn::SetPaletteRow(row); }
    void SetVisualMode(int mode) override { vorn::SetVisualMode(mode); }
    void ShowConsole() override { vorn::ShowConsole(); }
    // Writes the atomic that Display() owns, which the display thread and the shell's key modes
    // read without a lock. The same holds for the DSP edit mode below.
    void SetSelectorVisible(bool on) override { Display().selectorVisible.store(on); }
    void SetDspEditMode(int mode) override { Display().dspEditMode.store(mode); }
};

}  // namespace

// A function-local static, so one Engine is built on the first call and every caller after that
// gets the same instance until the program exits.
EnginePort& RealEngine() {
    static Engine e;
    return e;
}

// Built once on the first call like RealEngine, so all callers share one FullScreen.
DisplayPort& RealDisplay() {
    static FullScreen d;
    return d;
}

}  // namespace vorn
