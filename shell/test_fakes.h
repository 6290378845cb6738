// SPDX-License-Identifier: MIT
// Fakes of the shell's ports for tests: they keep state and log every call.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/player_ports.h"
#include "shell/selector_port.h"
#include "tests/kit/empty_play_list.h"

namespace vorn::test {

// Records calls as plain strings in the order they happened, so a test can check that a call was
// made or compare the whole sequence.
struct CallLog {
    std::vector<std::string> calls;
    void Note(const std::string& s) { calls.push_back(s); }
    // Searches linearly and needs the exact string, including its numbers, e.g. "list.Seek 5" does
    // not match "list.SeekBy 5".
    bool Has(const std::string& s) const {
        for (const auto& c : calls)
            if (c == s) return true;
        return false;
    }
};

// The struct starts zeroed and each copy stops one byte short of the field, so the strings stay
// terminated and longer ones are cut off.
inline SoundInfo MakeInfo(const std::string& title, int lengthMs,
                          const std::string& path = "/music/a.mp3") {
    SoundInfo info{};
    info.size = kSoundInfoSize;
    strncpy(info.title, title.c_str(), sizeof info.title - 1);
    strncpy(info.path, path.c_str(), sizeof info.path - 1);
    info.lengthMs = lengthMs;
    return info;
}

// Its state is public so a test can set the list up directly; only the calls that change the list
// or start playback are logged.
class FakeList : public kit::EmptyPlayList {
public:
    // A reference to the caller's log, which must outlive this object; several fakes can share one
    // log so their calls come out interleaved.
    CallLog& log;
    // The name goes in front of each logged call, so a test holding two lists can tell them apart,
    // e.g. "queue.Clear" against "list.Clear".
    explicit FakeList(CallLog& l, std::string name = "list") : log(l), name(std::move(name)) {}
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<SoundInfo> info;
    int current = 0, repeat = 0, order = 0, switchMode = 1, position = 0;
    vorn::Transition transition = vorn::Transition::None;
    bool busy = false;

    int Count() const override { return static_cast<int>(entries.size()); }
    int CurrentIndex() const override { return current; }
    std::optional<SoundInfo> CurrentInfo() const override { return info; }
    std::string CurrentPath() const override {
        return info ? std::string(info->path) : std::string();
    }
    bool EntryPath(int i, std::string& out) const override {
        if (i < 0 || i >= Count()) return false;
        out = entries[i].first;
        return true;
    }
    bool EntryTitle(int i, std::string& out) const override {
        if (i < 0 || i >= Count()) return false;
        out = entries[i].second;
        return true;
    }
    // Add("/x.mp3", "X", 2) on an empty list logs "list.Add /x.mp3 title=X 2" and returns 0; an
    // empty path is still logged but adds nothing and returns -1.
    int Add(const std::string& path, const char* title, int flags) override {
        log.Note(name + ".Add " + path + (title ? std::string(" title=") + title : "") + " " +
                 std::to_string(flags));
        if (path.empty()) return -1;
        entries.push_back({path, title ? title : ""});
        return Count() - 1;
    }
    // A negative index empties the whole list; any other index is only logged and leaves the
    // entries as they are.
    bool Remove(int i) override {
        log.Note(name + ".Remove " + std::to_string(i));
        if (i < 0) entries.clear();
        return true;
    }
    void Clear() override {
        log.Note(name + ".Clear");
        entries.clear();
    }
    void PlayIndex(int i) override { log.Note(name + ".PlayIndex " + std::to_string(i)); }
    bool PlayRelative(int step) override {
        log.Note(name + ".PlayRelative " + std::to_string(step));
        return true;
    }
    void PlayNext(int direction) override {
        log.Note(name + ".PlayNext " + std::to_string(direction));
    }
    void SeekBy(int deltaMs) override { log.Note(name + ".SeekBy " + std::to_string(deltaMs)); }
    void SeekTo(int ms) override { log.Note(name + ".SeekTo " + std::to_string(ms)); }
    int Control(int code, int a, int b) override {
        // Position queries return the stored position without a log entry, so polling does not
        // crowd the log; every other code is logged and returns 0.
        if (code == kGetPosition) return position;
        log.Note(name + ".Control " + std::to_string(code) + " " + std::to_string(a) + " " +
                 std::to_string(b));
        return 0;
    }
    int RepeatMode() const override { return repeat; }
    // The three mode setters keep the value modulo 3, e.g. SetRepeatMode(4) stores 1.
    void SetRepeatMode(int v) override { repeat = v % 3; }
    int PlayOrder() const override { return order; }
    void SetPlayOrder(int v) override { order = v % 3; }
    int SwitchMode() const override { return switchMode; }
    void SetSwitchMode(int v) override { switchMode = v % 3; }
    bool IsBusy() const override { return busy; }
    vorn::Transition TransitionState() const override { return transition; }
    bool Save(const std::string& path) const override {
        log.Note(name + ".Save " + path);
        return true;
    }
    // Adds two entries named after the path, "path#1" and "path#2", whatever the path, and it
    // always succeeds.
    bool Open(const std::string& path) override {
        log.Note(name + ".Open " + path);
        entries.push_back({path + "#1", ""});
        entries.push_back({path + "#2", ""});
        return true;
    }
};

class FakeEngine : public EnginePort {
public:
    CallLog& log;
    explicit FakeEngine(CallLog& l) : log(l) {}
    // A test can set these starting values before the code under test reads them.
    int volume = 256, speed = 4096, pitch = 4096, gain = 4096, systemVolume = -1, casting = 0;
    bool muted = false, recording = false, capturing = false;
    vorn::PlayState playState = vorn::PlayState::kPlaying;
    std::string castTitle;
    int castTitleCalls = 0;
    // These record every value passed in, including speeds that TrySetSpeed turns down, so a test
    // can see what was asked for.
    std::vector<int> speeds, volumes;

    int Volume() const override { return volume; }
    void SetVolume(int v) override {
        volume = v;
        volumes.push_back(v);
    }
    int Speed() const override { return speed; }
    void TrySetSpeed(int v) override {
        speeds.push_back(v);
        // Only speeds from 128 to 0x8000 inclusive are kept; pitch below uses 128 up to, but not
        // including, 0x4000, and is not recorded.
        if (v >= 128 && v <= 0x8000) speed = v;
    }
    void SetSpeed(int v) override { speed = v; }
    int Pitch() const override { return pitch; }
    void TrySetPitch(int v) override {
        if (v >= 128 && v < 0x4000) pitch = v;
    }
    void SetPitch(int v) override { pitch = v; }
    int InputGain() const override { return gain; }
    void SetInputGain(int v) override { gain = v; }
    // -1 toggles the mute; any other non-zero value mutes and zero unmutes.
    void SetMute(int v) override { muted = v == -1 ? !muted : v != 0; }
    bool IsMuted() const override { return muted; }
    vorn::PlayState PlayState() const override { return playState; }
    // Only logs the request and leaves playState alone, so PlayState keeps returning the value the
    // test set.
    void SetPlayState(vorn::PlayState s) override {
        log.Note("SetPlayState " + std::to_string(static_cast<int>(s)));
    }
    void PauseOutput() override { log.Note("PauseOutput"); }
    void RestartOutputAfterSeek() override { log.Note("RestartOutputAfterSeek"); }
    int SystemVolume() const override { return systemVolume; }
    void SetSystemVolume(int v) override {
        systemVolume = v;
        log.Note("SetSystemVolume " + std::to_string(v));
    }
    void StartRecording() override { recording = true; }
    void StopRecording() override { recording = false; }
    bool IsRecording() const override { return recording; }
    void StartCapture() override { capturing = true; }
    void StopCapture() override { capturing = false; }
    bool IsCapturing() const override { return capturing; }
    int CastingState() const override { return casting; }
    void StartCasting() override { casting = 1; }
    void StopCasting() override { casting = 0; }
    void SetCastTitle(const std::string& t) override {
        castTitle = t;
        ++castTitleCalls;
    }
    // Reports three listeners while casting and -1 otherwise.
    int CastListeners() const override { return casting ? 3 : -1; }
    void SetOwnAddressOverride(const std::string&) override {}
    void SaveSettings() override { log.Note("SaveSettings"); }
    void LoadSettings() override { log.Note("LoadSettings"); }
    void SelectDspBus(int v) override { log.Note("SelectDspBus " + std::to_string(v)); }
    void AssignDspEffect(int v) override { log.Note("AssignDspEffect " + std::to_string(v)); }
    void ScanDspPlugins() override { log.Note("ScanDspPlugins"); }
    void UnloadDspPlugins() override { log.Note("UnloadDspPlugins"); }
};

class FakeSelector : public SelectorPort {
public:
    CallLog& log;
    explicit FakeSelector(CallLog& l) : log(l) {}
    int row = 0, rows = 5;
    bool shown = false;
    std::vector<std::string> titles;
    int addResult = 0;
    // A test can check this copy to see the play request that came with the last added path.
    PlayRequest lastPlay;  // what the last AddPath was handed

    int AddPath(const std::string& p, const PlayRequest& play) override {
        log.Note("AddPath " + p);
        lastPlay = play;
        return addResult;
    }
    void ShowWindow(int mode) override {
        // -1 toggles the window, like SetMute; any other non-zero mode shows it and zero hides it.
        shown = mode == -1 ? !shown : mode != 0;
        log.Note("ShowWindow " + std::to_string(mode));
    }
    bool WindowShown() const override { return shown; }
    // With row 3 of 5, MoveCursor(2) targets row 5 and fails, leaving row 3; MoveCursor(-7) clamps
    // to row 0 and succeeds; a step of 0 succeeds without a log entry.
    bool MoveCursor(int by, int) override {
        if (by == 0) return true;
        log.Note("MoveCursor " + std::to_string(by));
        int to = row + by;
        if (to >= rows) return false;
        row = to < 0 ? 0 : to;
        return true;
    }
    void Activate(int mode) override {
        log.Note("Activate " + std::to_string(mode) + " row " + std::to_string(row));
    }
    bool OpenFolder(const std::string& f) override {
        log.Note("OpenFolder " + f);
        return true;
    }
    void FindName(const std::string& n) override { log.Note("FindName " + n); }
    void ClearSearch() override { log.Note("ClearSearch"); }
    // Succeeds if any title starts with the text, so an empty text matches as soon as there is one
    // title; the step is only logged.
    bool Search(const std::string& text, int step) override {
        log.Note("Search '" + text + "' " + std::to_string(step));
        for (const auto& t : titles)
            if (t.compare(0, text.size(), text) == 0) return true;
        return false;
    }
};

class FakeDisplay : public DisplayPort {
public:
    CallLog& log;
    explicit FakeDisplay(CallLog& l) : log(l) {}
    // A test clears this to make StartDisplay fail, while the call is still logged.
    bool startOk = true;
    bool StartDisplay(bool exclusive) override {
        log.Note(std::string("StartDisplay ") + (exclusive ? "exclusive" : "window"));
        return startOk;
    }
    void RestoreSurfaces() override { log.Note("RestoreSurfaces"); }
    bool SuspendDisplay() override {
        log.Note("SuspendDisplay");
        return true;
    }
    void Destroy() override {}
    void RequestFullRedraw() override { log.Note("RequestFullRedraw"); }
    void SetWaterfallEnabled(int) override {}
    void SetPaletteRow(int) override {}
    void SetVisualMode(int) override {}
    void ShowConsole() override {}
    void SetSelectorVisible(bool) override {}
    void SetDspEditMode(int) override {}
};

class FakeShell : public ShellPort {
public:
    CallLog& log;
    explicit FakeShell(CallLog& l) : log(l) {}
    // The mini window and tray icon start out as present, and the lyrics window and Ctrl start out
    // as absent.
    bool mini = true, tray = true, lyrics = false, ctrl = false;
    std::string clipboard, url;
    std::vector<int> resent;

    void ShowMainWindow(bool show) override {
        log.Note(std::string("ShowMainWindow ") + (show ? "1" : "0"));
    }
    bool MiniWindowShown() const override { return mini; }
    void ShowMiniWindow(bool show) override { mini = show; }
    void AddTrayIcon() override { tray = true; }
    void RemoveTrayIcon() override { tray = false; }
    // Logged as "Post <id> <param>", so the test can check the command without a command bus.
    void PostCommand(int id, intptr_t p) override {
        log.Note("Post " + std::to_string(id) + " " + std::to_string(p));
    }
    void PostClose() override { log.Note("PostClose"); }
    void SetClipboardText(const std::string& t) override { clipboard = t; }
    void OpenUrl(const std::string& u) override { url = u; }
    bool LeftCtrlHeld() const override { return ctrl; }
    // The screen size is fixed at 1920 by 1080, so any layout worked out from it can be checked
    // exactly.
    int ScreenWidth() const override { return 1920; }
    int ScreenHeight() const override { return 1080; }
    void StartFadeOutAndClose() override { log.Note("StartFadeOutAndClose"); }
    bool LyricsWindowOpen() const override { return lyrics; }
    void SetLyricsWindowOpen(bool open) override { lyrics = open; }
    void StartSettingsSheet() override {}
    void DebugLog(const std::string&) override {}
    // Resent keys are stored in order rather than logged.
    void ResendKey(int vk) override { resent.push_back(vk); }
};

}  // namespace vorn::test
