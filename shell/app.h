// SPDX-License-Identifier: MIT
// The running program: the start-up and close sequences, the command
// dispatch (the mini window's own commands first, then the command table),
// key sequences, the tray icon, hot keys and the single-instance server.
// Everything here lives on the GUI thread; other threads reach it through
// the command bus.
#pragma once

#include <QObject>
#include <QSize>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/command_table.h"
#include "shell/engine_ports.h"
#include "shell/gathered_reports.h"
#include "shell/hot_keys.h"
#include "shell/key_map.h"
#include "shell/mouse_gesture.h"
#include "shell/screen_saver.h"
#include "shell/shell_host.h"

class QSystemTrayIcon;
class QMenu;

namespace vorn {

class MainWindow;
class MiniWindow;
struct SettingsRecord;
class InstanceServer;

class App final : public QObject, public ShellPort {
    Q_OBJECT
public:
    App();
    ~App() override;

    // Start-up after the command line was read and the settings loaded.
    // False when the program must end (exit status 0, as a failed start does).
    bool Start(const CommandLine& commandLine, const std::string& socketPath);
    // The closing sequence; ends the event loop.
    void Close();
    bool Closing() const { return m_closing; }

    // A command from any source (keys, gestures, menus, a second instance);
    // `origin` says which, for the log line of a close it asks for.
    void Dispatch(int id, intptr_t param, const std::string& text = {},
                  const std::string& origin = {});
    // Every orderly exit comes here: `cause` (the command and its key,
    // gesture or menu; a signal; a closed window) goes to the debug log, and
    // the closing sequence follows on the event loop.
    void RequestClose(const std::string& cause);
    // One key press of the main or the mini window (virtual key, modifiers).
    void HandleKey(uint8_t vk, bool alt, bool ctrl, bool shift);
    // Dropped files: added in order; the first plays unless Shift was held.
    void DropFiles(const std::vector<std::string>& paths, bool shiftHeld);
    // A file, folder or list that gave nothing to play: "cannot play: NAME"
    // on the mini window's title line for a few seconds and in the message log.
    // A burst of them (a list of missing files) is shown a few times a
    // second, by its last path and how many more there were.
    void ReportCannotPlay(const std::string& path);
    // Something the user started failed: shown on the mini window's title line.
    void ReportFailure(const std::string& line);

    CommandContext& Context() { return *m_ctx; }
    MouseGesture& Gesture() { return m_gesture; }
    // Filled with the default bindings at the end of the start-up.
    KeyBindingMap& KeyMap() { return m_keyMap; }
    PlayList& List() { return m_list; }
    PlayList& Bookmarks() { return m_bookmarks; }
    MainWindow* Main() { return m_main.get(); }
    MiniWindow* Mini() { return m_mini.get(); }
    void UpdateTrayTip();

    // --- ShellPort ------------------------------------------------------
    void ShowMainWindow(bool show) override;
    bool MiniWindowShown() const override;
    void ShowMiniWindow(bool show) override;
    // A second start with nothing to hand over: the main window when shown,
    // else the mini window, shown and raised.
    void ShowHiddenWindow();
    void AddTrayIcon() override;
    void RemoveTrayIcon() override;
    void PostCommand(int id, intptr_t param) override;
    void PostClose() override;
    void SetClipboardText(const std::string& text) override;
    void OpenUrl(const std::string& url) override;
    bool LeftCtrlHeld() const override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    void StartFadeOutAndClose() override;
    bool LyricsWindowOpen() const override;
    void SetLyricsWindowOpen(bool open) override;
    void StartSettingsSheet() override;
    void DebugLog(const std::string& line) override;
    void ResendKey(int vk) override;

private:
    void DrainBus();
    bool StartEngine();
    void OpenStartLists(const CommandLine& commandLine);
    // Saves the current list ("default.m3u", when asked to) and the favorites
    // once they changed since the last save.
    void SaveChangedLists();
    // Holds the screen-saver inhibition while the full-screen display shows.
    void FollowDisplayForScreenSaver();
    // A path from the command line or a second start (40003 adds and plays,
    // 40002 adds); a path that adds nothing is reported.
    // HandleCopyData's answer; a path that adds nothing is reported.
    int HandOver(int code, const std::string& path,
                 const SelectorPort::PlayRequest& play = nullptr);
    void ShowCannotPlay(const std::string& path, int count);

    PlayList &m_list, &m_bookmarks, &m_favorites;
    GatheredReports m_cannotPlay;
    ShellHost m_host;
    KeyBindingMap m_keyMap;
    KeySequence m_keys;
    MouseGesture m_gesture;
    std::unique_ptr<CommandContext> m_ctx;
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<MiniWindow> m_mini;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    GlobalHotKeys m_hotKeys;
    LeftCtrlWatch m_leftCtrl;
    InstanceServer* m_server = nullptr;
    QTimer m_fadeTimer;
    QTimer m_listSaveTimer;
    QTimer m_screenSaverTimer;
    ScreenSaverInhibitor m_screenSaver;
    uint64_t m_savedCurrentGeneration = 0, m_savedFavoritesGeneration = 0;
    FadeOut m_fade;
    bool m_closing = false;
    std::string m_origin;      // of the command being carried out
    std::string m_fadeCause;   // of the running fade-out before the close
    std::string m_closeCause;  // of the first close asked for
    bool m_drainScheduled = false;
};

// Full screen at start on a screen smaller than 1024x768: the program says so
// on stderr and in a message box captioned "vorn", and starts on the desktop
// (the full-screen setting is cleared). True when that happened.
bool DropFullScreenOnSmallScreen(SettingsRecord& s, QSize screen);

// The one instance while the program runs (null before and after).
App* TheApp();

}  // namespace vorn
