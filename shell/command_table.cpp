// SPDX-License-Identifier: MIT
#include "shell/command_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <span>

#include "display/display_state.h"
#include "engine/command_ids.h"
#include "engine/io/vfile.h"
#include "engine/master_volume.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/program_folder.h"
#include "shell/command_line.h"

namespace vorn {

ShellFlags& Flags() {
    static ShellFlags flags{Display().selectorVisible, Display().dspEditMode};
    return flags;
}

KeySequence::Modes KeyModes(const ShellFlags& flags) {
    return KeySequence::Modes{flags.dspEditMode.load() == 1, flags.selectorVisible.load()};
}

namespace {

// Folder levels the "to the top" command climbs: more than any path has.
constexpr int kFolderLevelsToTop = 260;

// Where a song's row is found in the selector: the folder up to its last '/',
// or for an archive member the archive (its ">" kept), whose page lists each
// member under its whole name, separators ('/' or '\') and all.
size_t NameStart(const std::string& path) {
    if (const int sep = FindArchiveSeparator(path.c_str()); sep >= 0) return size_t(sep) + 1;
    const size_t p = path.find_last_of('/');
    return p == std::string::npos ? 0 : p + 1;
}

std::string FolderPart(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string NamePart(const std::string& path) { return path.substr(NameStart(path)); }

void SetSelectorVisible(CommandContext& c, bool on) {
    c.flags.selectorVisible = on;
    c.display.SetSelectorVisible(on);
}

void SetDspEditMode(CommandContext& c, int mode) {
    c.flags.dspEditMode = mode;
    c.display.SetDspEditMode(mode);
}

// Asked here, made by the list's worker from the place heard: a stream's
// seek opens it anew, which the window never waits for.
void SeekBy(CommandContext& c, intptr_t deltaMs) {
    c.list.SeekBy(static_cast<int>(std::clamp<intptr_t>(deltaMs, -INT32_MAX, INT32_MAX)));
}

void OpenInSelector(CommandContext& c, const std::string& folder) {
    c.selector.OpenFolder(folder);
    ShowSelector(c, 1);
}

// The play list found fewer than two entries when the next (or previous)
// song was due: the selector's next row plays, unless the user browses it.
// Down wraps from the last row to the first below the top.
void WalkSelector(CommandContext& c, intptr_t direction) {
    if (direction < 0) {
        c.selector.MoveCursor(-1, -1);
        c.selector.Activate(0);
        return;
    }
    if (c.flags.selectorVisible) return;
    if (!c.selector.MoveCursor(1, -1)) {
        // At the last row: wrap to the first row below the top.
        c.selector.MoveCursor(-65536, -1);
        c.selector.MoveCursor(1, -1);
    }
    c.selector.Activate(0);
}

bool HasSong(CommandContext& c, SoundInfo* out = nullptr) {
    auto info = c.list.CurrentInfo();
    if (!info || info->size != kSoundInfoSize) return false;
    if (out) *out = *info;
    return true;
}

void ToggleValue(int current, int on, const std::function<void(int)>& set) {
    set(current == on ? 0 : on);
}

}  // namespace

bool ChooseExclusiveFullScreen(CommandContext& c) {
    // Both settings are fixed to the windowed choice, so the left Ctrl key held
    // while the full screen starts is the one way to ask for the exclusive mode.
    SettingsRecord& s = Settings();
    s.fullScreenAtStartPage = 0;
    s.fullScreenCompanion = 1;
    return c.shell.LeftCtrlHeld();
}

void ShowSelector(CommandContext& c, int mode) {
    bool visible = mode == -1 ? !c.flags.selectorVisible : mode != 0;
    SetSelectorVisible(c, visible);
    if (mode != 0) {
        c.selector.MoveCursor(0, -1);
        if (c.flags.dspEditMode == 1) SetDspEditMode(c, 0);
    }
    if (c.displayState != DisplayMode::kShown) {
        c.selector.ShowWindow(mode);
        SetSelectorVisible(c, c.selector.WindowShown());
        c.selector.MoveCursor(0, -1);
    } else if (visible) {
        c.display.RequestFullRedraw();
    }
}

void EnterFullScreen(CommandContext& c) {
    if (c.displayState == DisplayMode::kDesktop &&
        !c.display.StartDisplay(ChooseExclusiveFullScreen(c)))
        return;
    c.shell.RemoveTrayIcon();
    SetSelectorVisible(c, false);
    c.selector.ShowWindow(0);
    c.shell.ShowMainWindow(true);
    c.display.RestoreSurfaces();
    c.displayState = DisplayMode::kShown;
    Settings().fullScreen = 1;
    c.list.Control(kSetDisplayMode, 0, 0);
    c.shell.DebugLog("Restore\n");
}

bool EnterFullScreenAtStart(CommandContext& c) {
    if (!c.display.StartDisplay(ChooseExclusiveFullScreen(c))) return false;
    c.shell.ShowMainWindow(true);
    c.displayState = DisplayMode::kShown;
    c.list.Control(kSetDisplayMode, 0, 0);
    return true;
}

void LeaveFullScreen(CommandContext& c) {
    if (c.displayState != DisplayMode::kShown) return;
    c.displayState = DisplayMode::kSuspended;
    c.display.SuspendDisplay();
    c.shell.AddTrayIcon();
    c.shell.ShowMainWindow(false);
    Settings().fullScreen = 0;
    SetSelectorVisible(c, false);
    ShowSelector(c, 0);
    c.list.Control(kSetDisplayMode, 1, 0);
    c.shell.DebugLog("Minimize\n");
}

void IncrementalSearchStep(CommandContext& c, int vk) {
    bool letterOrDigit = (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z');
    if (!(vk == 0 || vk == vk::kUp || vk == vk::kDown || letterOrDigit)) {
        c.keys.SetSearchState(0);
        c.selector.ClearSearch();
        c.keys.Clear();
        if (vk != vk::kEscape && vk != vk::kReturn) c.shell.ResendKey(vk);
        return;
    }
    c.keys.SetSearchState(2);
    std::string& buffer = c.keys.MutableBuffer();
    if (vk == 0) {
        ShowSelector(c, 1);
        c.selector.Search("", 0);
    } else if (vk == vk::kUp || vk == vk::kDown) {
        if (!buffer.empty() && static_cast<uint8_t>(buffer.back()) == vk) buffer.pop_back();
        c.selector.Search(buffer, vk == vk::kUp ? -1 : +1);
        c.selector.MoveCursor(0, -1);
    } else {
        while (!c.selector.Search(buffer, 0) && !buffer.empty()) buffer.pop_back();
        c.selector.MoveCursor(0, -1);
    }
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

std::string LyricsSearchUrl(const std::string& host, const std::string& title, intptr_t param) {
    std::string url = host + "/search?q=" + PercentEncode("Lyrics " + title);
    if (param == 0)
        url += "&btnI=Google";
    else if (param == 1)
        url += "&btnG=Google";
    return url;
}

void FadeOut::Begin(const EnginePort& e) {
    m_speed = e.Speed();
    m_volume = e.Volume();
    m_stepsLeft = kSteps;
}

bool FadeOut::Step(EnginePort& e) {
    if (m_stepsLeft <= 0) return false;
    m_speed = static_cast<int>(m_speed * 0.99);
    m_volume = static_cast<int>(m_volume * 0.984);
    e.TrySetSpeed(m_speed);
    e.SetVolume(m_volume);
    return --m_stepsLeft > 0;
}

int HandleCopyData(CommandContext& c, int code, const std::string& path,
                   const SelectorPort::PlayRequest& play) {
    if (code == kCopyDataClear) {
        c.shell.PostCommand(cmd::kClearList, 0);
    } else if (code == kCopyDataAdd) {
        return c.selector.AddPath(path, play);
    } else if (code == kCopyDataAddAndPlay) {
        // The first entry of an empty list starts by itself; a second start
        // of the same song would only interrupt it. A queued path plays its
        // first entry when the selector's worker has added it.
        bool wasEmpty = c.list.Count() == 0;
        int index = c.selector.AddPath(path, NewPlayRequest());
        if (index > 0 || (index == 0 && !wasEmpty)) c.list.PlayIndex(index);
        return index;
    }
    return -1;
}

namespace {

// One command as a handler sees it.
struct Call {
    CommandContext& c;
    int id;
    intptr_t param;
    const std::string& text;
    EnginePort& engine() const { return c.engine; }
    SelectorPort& selector() const { return c.selector; }
    PlayList& list() const { return c.list; }
    int Param() const { return static_cast<int>(std::clamp<intptr_t>(param, INT_MIN, INT_MAX)); }
};
using Handler = void (*)(const Call&);
struct CommandEntry {
    int id;
    Handler run;
};

void ToggleCasting(const Call& k) {
    EnginePort& e = k.engine();
    if (e.CastingState() != 0)
        e.StopCasting();
    else if (Settings().castFlags & kCastEnable)
        e.StartCasting();
}

void CopySongText(const Call& k) {
    SoundInfo info{};
    if (!HasSong(k.c, &info)) {
        k.c.shell.SetClipboardText("vorn:notitle");
    } else if (k.id == cmd::kCopyTitle) {
        k.c.shell.SetClipboardText(std::string(info.title, strnlen(info.title, sizeof info.title)));
    } else {
        std::string path = k.list().CurrentPath();
        k.c.shell.SetClipboardText(
            path.empty() ? std::string(info.path, strnlen(info.path, sizeof info.path)) : path);
    }
}

// The selector: drives, folders, cursor, search and its special folders.
constexpr CommandEntry kSelectorCommands[] = {
    {cmd::kNextDrive, [](const Call& k) { k.selector().SwitchDrive(+1); }},
    {cmd::kPrevDrive, [](const Call& k) { k.selector().SwitchDrive(-1); }},
    {cmd::kFolderUp, [](const Call& k) { k.selector().GoUp(1); }},
    {cmd::kToTop, [](const Call& k) { k.selector().GoUp(kFolderLevelsToTop); }},
    {cmd::kSelectorPlay, [](const Call& k) { k.selector().Activate(0); }},
    {cmd::kSelectorEnqueue, [](const Call& k) { k.selector().Activate(1); }},
    {cmd::kAddFavorite, [](const Call& k) { k.selector().Activate(4); }},
    {cmd::kToggleSelector, [](const Call& k) { ShowSelector(k.c, -1); }},
    {cmd::kShowOrHideSelector,
     [](const Call& k) { ShowSelector(k.c, k.c.flags.selectorVisible ? 0 : 1); }},
    {cmd::kCursorDown, [](const Call& k) { k.selector().MoveCursor(1, -1); }},
    {cmd::kCursorUp, [](const Call& k) { k.selector().MoveCursor(-1, -1); }},
    {cmd::kCursorBy, [](const Call& k) { k.selector().MoveCursor(k.Param(), -1); }},
    {cmd::kSortMode, [](const Call& k) { k.selector().SetSortMode(k.Param()); }},
    {cmd::kRemoveEntry, [](const Call& k) { k.selector().RemoveEntry(-1); }},
    {cmd::kRefresh, [](const Call& k) { k.selector().Refresh(); }},
    {cmd::kSearchStep, [](const Call& k) { IncrementalSearchStep(k.c, k.Param()); }},
    {cmd::kOpenRoot, [](const Call& k) { OpenInSelector(k.c, "@:\\"); }},
    {cmd::kOpenPlayList, [](const Call& k) { OpenInSelector(k.c, "@:\\playlist"); }},
    {cmd::kOpenHistory, [](const Call& k) { OpenInSelector(k.c, "@:\\history"); }},
    {cmd::kOpenBookmarks, [](const Call& k) { OpenInSelector(k.c, "@:\\bookmark"); }},
    {cmd::kOpenFavorites, [](const Call& k) { OpenInSelector(k.c, "@:\\favorite"); }},
    {cmd::kOpenProgramFolder, [](const Call& k) { OpenInSelector(k.c, ProgramFolder()); }},
    {cmd::kOpenCommandMet,
     [](const Call& k) { OpenInSelector(k.c, ProgramFolder() + "dat/COMMAND.MET>"); }},
    {cmd::kShowPlaying,
     [](const Call& k) {
         SoundInfo info{};
         if (!HasSong(k.c, &info)) return;
         std::string path = k.list().CurrentPath();
         if (path.empty()) path = info.path;
         k.selector().OpenFolder(FolderPart(path));
         ShowSelector(k.c, 1);
         k.selector().FindName(NamePart(path));
     }},
};

// The play list: songs, order, repeat and the way songs change.
constexpr CommandEntry kListCommands[] = {
    {cmd::kPrev, [](const Call& k) { k.list().PlayNext(-1); }},
    {cmd::kNext, [](const Call& k) { k.list().PlayNext(1); }},
    {cmd::kNextAtEnd,
     [](const Call& k) {
         // A command-menu row may post it whatever the list holds.
         if (k.list().Count() >= 2)
             k.list().PlayNext(k.param < 0 ? -1 : 1);
         else
             WalkSelector(k.c, k.param);
     }},
    {cmd::kPlayIndex, [](const Call& k) { k.list().PlayIndex(k.Param()); }},
    {cmd::kRemoveAll, [](const Call& k) { k.list().Remove(-1); }},
    {cmd::kClearList, [](const Call& k) { k.list().Clear(); }},
    {cmd::kSeekBack, [](const Call& k) { SeekBy(k.c, -5000); }},
    {cmd::kSeekForward, [](const Call& k) { SeekBy(k.c, 5000); }},
    {cmd::kSeekBy, [](const Call& k) { SeekBy(k.c, k.param); }},
    {cmd::kSequence, [](const Call& k) { k.list().SetPlayOrder(kPlaySequence); }},
    {cmd::kShuffle, [](const Call& k) { k.list().SetPlayOrder(kPlayShuffle); }},
    {cmd::kReverse, [](const Call& k) { k.list().SetPlayOrder(kPlayReverse); }},
    {cmd::kRepeatOff, [](const Call& k) { k.list().SetRepeatMode(kRepeatNone); }},
    {cmd::kRepeatToggle,
     [](const Call& k) {
         ToggleValue(k.list().RepeatMode(), kRepeatSong, [&](int v) { k.list().SetRepeatMode(v); });
     }},
    {cmd::kOneSongToggle,
     [](const Call& k) {
         ToggleValue(k.list().RepeatMode(), kStopAfterSong,
                     [&](int v) { k.list().SetRepeatMode(v); });
     }},
    {cmd::kCrossFadeToggle,
     [](const Call& k) {
         ToggleValue(k.list().SwitchMode(), static_cast<int>(SwitchMode::CrossFade),
                     [&](int v) { k.list().SetSwitchMode(v); });
     }},
    {cmd::kFadeOutToggle,
     [](const Call& k) {
         ToggleValue(k.list().SwitchMode(), static_cast<int>(SwitchMode::FadeOut),
                     [&](int v) { k.list().SetSwitchMode(v); });
     }},
    {cmd::kSourceParam,
     [](const Call& k) {
         k.list().Control(kUserCommand, k.Param(), 0);
         k.c.display.RequestFullRedraw();
     }},
};

// The engine: transport, volume, speed and pitch, DSP, recording, casting.
constexpr CommandEntry kEngineCommands[] = {
    {cmd::kPlay,
     [](const Call& k) {
         k.list().SeekTo(0);
         k.engine().SetPlayState(PlayState::kPlaying);
     }},
    {cmd::kPause, [](const Call& k) { k.engine().SetPlayState(PlayState::kPaused); }},
    {cmd::kStop, [](const Call& k) { k.engine().SetPlayState(PlayState::kStopped); }},
    {cmd::kMute, [](const Call& k) { k.engine().SetMute(-1); }},
    {cmd::kSpeedBy,
     [](const Call& k) { k.engine().TrySetSpeed(static_cast<int>(k.engine().Speed() + k.param)); }},
    {cmd::kPitchBy,
     [](const Call& k) { k.engine().TrySetPitch(static_cast<int>(k.engine().Pitch() + k.param)); }},
    {cmd::kVolumeBy,
     [](const Call& k) { k.engine().SetVolume(static_cast<int>(k.engine().Volume() + k.param)); }},
    {cmd::kSystemVolume,
     [](const Call& k) {
         const int v = ScaledSystemVolume(k.engine().SystemVolume(), k.Param());
         if (v >= 0) k.engine().SetSystemVolume(v);
     }},
    {cmd::kEffectDefault,
     [](const Call& k) {
         k.engine().SetVolume(256);
         k.engine().TrySetSpeed(kUnitySpeed);
         k.engine().TrySetPitch(kUnitySpeed);
     }},
    {cmd::kPitch200,
     [](const Call& k) {
         k.engine().TrySetSpeed(kUnitySpeed);
         k.engine().TrySetPitch(2 * kUnitySpeed);
     }},
    {cmd::kPitch50,
     [](const Call& k) {
         k.engine().TrySetSpeed(kUnitySpeed);
         k.engine().TrySetPitch(kUnitySpeed / 2);
     }},
    {cmd::kTempo50,
     [](const Call& k) {
         k.engine().TrySetSpeed(kUnitySpeed / 2);
         k.engine().TrySetPitch(kUnitySpeed);
     }},
    {cmd::kTempo200,
     [](const Call& k) {
         k.engine().TrySetSpeed(2 * kUnitySpeed);
         k.engine().TrySetPitch(kUnitySpeed);
     }},
    {cmd::kReloadSettings,
     [](const Call& k) {
         k.engine().SaveSettings();
         k.engine().LoadSettings();
     }},
    {cmd::kDspAssign, [](const Call& k) { k.engine().AssignDspEffect(k.Param()); }},
    {cmd::kSelectDspBus, [](const Call& k) { k.engine().SelectDspBus(k.Param()); }},
    {cmd::kDspPlugins,
     [](const Call& k) {
         if (k.param == 0)
             k.engine().ScanDspPlugins();
         else if (k.param == 1)
             k.engine().UnloadDspPlugins();
     }},
    {cmd::kRecordStart, [](const Call& k) { k.engine().StartRecording(); }},
    {cmd::kRecordStop, [](const Call& k) { k.engine().StopRecording(); }},
    {cmd::kRecordToggle,
     [](const Call& k) {
         if (k.engine().IsRecording())
             k.engine().StopRecording();
         else
             k.engine().StartRecording();
     }},
    {cmd::kSetCastTitle, [](const Call& k) { k.engine().SetCastTitle(k.text); }},
    {cmd::kCastToggle, ToggleCasting},
    {cmd::kCastToIcecast,
     [](const Call& k) {
         Settings().castFlags |= kCastToIcecast;
         ToggleCasting(k);
     }},
    {cmd::kCaptureToggle,
     [](const Call& k) {
         if (k.engine().IsCapturing())
             k.engine().StopCapture();
         else if (Settings().castFlags & kCastEnable)
             k.engine().StartCapture();
     }},
};

// The shell and the display: windows, full screen, views, clipboard, closing.
constexpr CommandEntry kShellCommands[] = {
    {cmd::kFullScreen,
     [](const Call& k) {
         if (k.c.displayState == DisplayMode::kShown)
             LeaveFullScreen(k.c);
         else
             EnterFullScreen(k.c);
     }},
    {cmd::kSelectorWindow,
     [](const Call& k) {
         if (k.c.displayState == DisplayMode::kShown) {
             // Leaving hides the selector: it is shown again after, on the desktop.
             LeaveFullScreen(k.c);
             ShowSelector(k.c, 1);
         } else {
             ShowSelector(k.c, -1);
         }
     }},
    {cmd::kMiniToggle,
     [](const Call& k) { k.c.shell.ShowMiniWindow(!k.c.shell.MiniWindowShown()); }},
    {cmd::kShowConsole, [](const Call& k) { k.c.display.ShowConsole(); }},
    {cmd::kWaterfall, [](const Call& k) { k.c.display.SetWaterfallEnabled(-1); }},
    {cmd::kPaletteRow, [](const Call& k) { k.c.display.SetPaletteRow(k.Param()); }},
    {cmd::kVisualMode,
     [](const Call& k) {
         k.c.display.SetVisualMode(k.Param());
         k.c.display.RequestFullRedraw();
     }},
    {cmd::kDspEdit,
     [](const Call& k) {
         if (k.c.flags.dspEditMode != 0) {
             SetDspEditMode(k.c, 0);
         } else {
             SetDspEditMode(k.c, k.Param() + 1);
             if (k.param == 0) SetSelectorVisible(k.c, false);
         }
     }},
    {cmd::kCopyTitle, CopySongText},
    {cmd::kCopyPath, CopySongText},
    {cmd::kLyricsSearch,
     [](const Call& k) {
         SoundInfo info{};
         if (!HasSong(k.c, &info)) return;
         k.c.shell.OpenUrl(LyricsSearchUrl(
             k.c.searchHost, std::string(info.title, strnlen(info.title, sizeof info.title)),
             k.param));
     }},
    {cmd::kLyricsWindow,
     [](const Call& k) { k.c.shell.SetLyricsWindowOpen(!k.c.shell.LyricsWindowOpen()); }},
    {cmd::kSettingsSheet, [](const Call& k) { k.c.shell.StartSettingsSheet(); }},
    {cmd::kDemoStream,
     [](const Call& k) {
         ShowSelector(k.c, 0);
         EnterFullScreen(k.c);
         k.list().Clear();
         const int index = k.list().Add(k.c.demoStream, nullptr, 0);
         if (index >= 0) k.list().PlayIndex(index);
     }},
    {cmd::kClose, [](const Call& k) { k.c.shell.PostClose(); }},
    {cmd::kFadeAndExit,
     [](const Call& k) {
         if (HasSong(k.c))
             k.c.shell.StartFadeOutAndClose();
         else
             k.c.shell.PostClose();
     }},
};

Handler FindHandler(int id) {
    for (const auto& table : {std::span<const CommandEntry>(kSelectorCommands),
                              std::span<const CommandEntry>(kListCommands),
                              std::span<const CommandEntry>(kEngineCommands),
                              std::span<const CommandEntry>(kShellCommands)})
        for (const CommandEntry& entry : table)
            if (entry.id == id) return entry.run;
    return nullptr;
}

}  // namespace

bool ExecuteCommand(CommandContext& c, int id, intptr_t param, const std::string& text) {
    if (id >= cmd::kListMenuFirst && id <= cmd::kListMenuLast) {
        c.selector.MenuPick(id - cmd::kListMenuCentre, 16);
        return true;
    }
    if (id >= cmd::kHistoryMenuFirst && id <= cmd::kHistoryMenuLast) {
        c.selector.HistoryPick(id - cmd::kHistoryMenuFirst, 16);
        return true;
    }
    if (id >= cmd::kBookmarkFirst && id <= cmd::kBookmarkLast) {
        std::string path, title;
        const int n = id - cmd::kBookmarkFirst;
        if (!c.bookmarks.EntryPath(n, path)) return true;
        c.bookmarks.EntryTitle(n, title);
        const int index = c.list.Add(path, title.empty() ? nullptr : title.c_str(), 0);
        if (index >= 0) c.list.PlayIndex(index);
        return true;
    }
    const Handler run = FindHandler(id);
    if (!run) return false;
    run(Call{c, id, param, text});
    return true;
}

}  // namespace vorn
