// SPDX-License-Identifier: MIT
#include "shell/app.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "broadcast/default_www.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/display_thread.h"
#include "display/frame_input.h"
#include "display/renderer.h"
#include "display/text_console.h"
#include "engine/app_state.h"
#include "engine/command_ids.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/engine_hooks.h"
#include "engine/io/debug_log.h"
#include "engine/io/vfile.h"
#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "gamemusic/arcade/rom_archive.h"
#include "platform/program_folder.h"
#include "shell/command_bus.h"
#include "shell/instance_server.h"
#include "shell/lyrics_window.h"
#include "shell/main_window.h"
#include "shell/mini_window.h"
#include "shell/mouse_latches.h"
#include "shell/registry/register_formats.h"
#include "shell/selector_port.h"
#include "shell/settings_sheet.h"

namespace vorn {
namespace {

App* s_app = nullptr;
std::vector<std::string> s_romFolders;

// The tray icon, drawn here: a small note on a dark disc.
QIcon TrayIconImage() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x20, 0x30, 0x40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 30, 30);
    p.setBrush(QColor(0x60, 0xF0, 0x60));
    p.drawEllipse(8, 18, 9, 7);
    p.drawRect(15, 7, 2, 15);
    p.drawRect(15, 7, 8, 3);
    return QIcon(pixmap);
}

}  // namespace

App* TheApp() { return s_app; }

bool DropFullScreenOnSmallScreen(SettingsRecord& s, QSize screen) {
    if (!s.fullScreen || (screen.width() >= 1024 && screen.height() >= 768)) return false;
    const char* text = "vorn needs 1024x768 or higher scrren size.";
    fprintf(stderr, "vorn: %s\n", text);
    s.fullScreen = 0;
    // Not modal: the start-up goes on (a second start must find this one).
    auto* box = new QMessageBox(QMessageBox::Warning, "vorn", text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return true;
}

App::App()
    : m_list(CurrentPlayList()),
      m_bookmarks(BookmarksPlayList()),
      m_favorites(FavoritesPlayList()),
      m_cannotPlay([this](const std::string& path, int count) { ShowCannotPlay(path, count); }) {
    s_app = this;
    m_ctx = std::make_unique<CommandContext>(
        CommandContext{m_list, m_bookmarks, m_favorites, RealEngine(), Selector(), RealDisplay(),
                       *this, DisplayState(), m_keys, Flags()});
    m_fadeTimer.setInterval(FadeOut::kStepMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, [this] {
        if (!m_fade.Step(RealEngine())) {
            m_fadeTimer.stop();
            RequestClose(m_fadeCause + ", after the fade-out");
        }
    });
    // Lists are saved a few seconds after they change, so a crash or a kill
    // never loses more than that.
    m_listSaveTimer.setInterval(3000);
    connect(&m_listSaveTimer, &QTimer::timeout, this, [this] { SaveChangedLists(); });
    // The display changes state from many places (keys, commands, the display
    // thread); a look each second follows them all, well within any screen
    // saver's delay.
    m_screenSaverTimer.setInterval(1000);
    connect(&m_screenSaverTimer, &QTimer::timeout, this, [this] { FollowDisplayForScreenSaver(); });
}

void App::FollowDisplayForScreenSaver() {
    const bool held = m_screenSaver.Held();
    m_screenSaver.Follow(DisplayState().load());
    if (m_screenSaver.Held() != held)
        GlobalLog().Write(held ? "screen saver allowed\n" : "screen saver inhibited\n");
}

App::~App() {
    SetCommandWaker(nullptr);
    Renderer().SetPresentHook(nullptr);
    SetMouseLatchHook(nullptr);
    InstallDisplayShell(nullptr);
    InstallHost(nullptr);
    SettingsOwnerHooks().applyLyricsWindow = nullptr;
    s_app = nullptr;
}

// --- start-up --------------------------------------------------------------------

bool App::Start(const CommandLine& commandLine, const std::string& socketPath) {
    SettingsRecord& s = Settings();
    QSize screen = QSize(ScreenWidth(), ScreenHeight());
    int x = (screen.width() - 1024) / 2, y = (screen.height() - 768) / 2;
    DropFullScreenOnSmallScreen(s, screen);
    m_main = std::make_unique<MainWindow>(*this);
    m_main->move(std::max(x, 0), std::max(y, 0));

    // A second start finds this instance from now on.
    m_server = new InstanceServer(
        [this](const InstanceRequest& r) {
            if (r.kind == InstanceRequest::Kind::Close)
                RequestClose("a second start asked to close");
            else if (r.kind == InstanceRequest::Kind::Command)
                QMetaObject::invokeMethod(
                    this, [this, id = r.code] { Dispatch(id, 0, {}, "a second start"); },
                    Qt::QueuedConnection);
            else if (r.kind == InstanceRequest::Kind::Show)
                QMetaObject::invokeMethod(
                    this, [this] { ShowHiddenWindow(); }, Qt::QueuedConnection);
            else
                HandOver(r.code, r.path);
        },
        this);
    if (!m_server->Listen(socketPath))
        GlobalLog().Write("single instance: cannot listen, running alone\n");

    SetCommandWaker([this] {
        QMetaObject::invokeMethod(
            this, [this] { DrainBus(); }, Qt::QueuedConnection);
    });
    // Upward calls of the engine, display, selector and caster; status lines
    // of every subsystem reach the on-screen message log.
    InstallHost(&m_host);
    InstallDisplayShell(&m_host);
    Renderer().SetPresentHook(&MainWindow::Present);
    SetMouseLatchHook(&LatchInto);

    RegisterSoundFormats();
    ResetDspRegistry();
    ScanDspPlugins(0);
    srand(static_cast<unsigned>(time(nullptr)));

    SetFallbackSelectorList(&m_list);
    Selector().Start();
    SetCacheFolder(ProgramFolder() + "dat/cache/");
    // A first start gets the default web pages, so switching them on shows a site.
    InstallDefaultWebFolder(ProgramFolder());

    // Only the GUI thread ever changes the bookmarks and favorites.
    for (auto [list, name] :
         {std::pair{&BookmarksList(), "bookmark"}, std::pair{&FavoritesList(), "favorite"}}) {
        list->HoldLocks();
        if (!list->Open((ProgramFolder() + name + ".pls").c_str()))
            list->Open((ProgramFolder() + name + ".m3u").c_str());
    }
    std::string folder(s.selectorFolder, strnlen(s.selectorFolder, sizeof s.selectorFolder));
    if (!Selector().Restore(folder, s.selectorCursor)) Selector().OpenFolder(ProgramFolder());

    m_gesture.SetTable(s.gestures);
    m_mini = std::make_unique<MiniWindow>(*this);

    DisplayState() = DisplayMode::kDesktop;
    if (!StartEngine()) return false;
    AddTrayIcon();
    CurrentSoundList().Control(kSetDisplayMode, 1, 0);
    if (s.fullScreen || s.fullScreenAtStartPage) {
        if (EnterFullScreenAtStart(*m_ctx) && !s.miniInFullScreen) m_mini->hide();
    }
    OpenStartLists(commandLine);
    m_savedCurrentGeneration = CurrentSoundList().Generation();
    m_savedFavoritesGeneration = FavoritesList().Generation();
    // The output opens once the songs asked for are on their way: its device
    // does not play silence while the rest of the start-up runs.
    if (!InitializeSound()) {
        fprintf(stderr, "vorn: the sound output cannot start\n");
        return false;
    }
    m_listSaveTimer.start();
    Selector().Refresh();
    SettingsOwnerHooks().applyLyricsWindow = [](const SettingsRecord& r) {
        if (LyricsWindow* w = TheLyricsWindow()) w->ApplySettings(r);
    };
    if (s.lyricsOpen) OpenLyricsWindow(*this);
    if (s.castFlags & kCastAtBoot) vorn::PostCommand(cmd::kCastToggle, 0);
    AddDefaultKeyBindings(m_keyMap);
    FollowDisplayForScreenSaver();
    m_screenSaverTimer.start();
    return true;
}

bool App::StartEngine() {
    CurrentSoundList().Init(GetOutputRate(), 16, 2);
    s_romFolders.clear();
    s_romFolders.push_back(ProgramFolder() + "roms/");
    for (const std::string& f : ReadRomPaths(ProgramFolder() + "rompath.txt"))
        s_romFolders.push_back(f);
    SetRomFolders(s_romFolders);
    if (Settings().useHotKey) m_hotKeys.Register();
    return true;
}

void App::OpenStartLists(const CommandLine& commandLine) {
    SoundList& list = CurrentSoundList();
    if (!commandLine.files.empty()) {
        // The saved list stays: the files are added to it, the first added
        // plays, exactly as a running instance takes them.
        if (m_list.Count() == 0 && Settings().loadDefaultList)
            list.AppendListFile(ProgramFolder() + "default.m3u");
        // Every file is in the list before the first is asked for, so a
        // first file that cannot play hands on to the files after it, not
        // to the saved list.
        int first = -1;
        const bool wasEmpty = m_list.Count() == 0;
        for (const auto& [code, path] : commandLine.files) {
            const int before = m_list.Count();
            const bool play = code == kCopyDataAddAndPlay;
            // A folder plays its first entry once the selector's worker has it.
            const int answer =
                HandOver(play ? kCopyDataAdd : code, path, play ? NewPlayRequest() : nullptr);
            if (play && first < 0 && answer != SelectorPort::kAddQueued && m_list.Count() > before)
                first = before;
        }
        // The first entry of an empty list started by itself when it was added.
        if (first > 0 || (first == 0 && !wasEmpty)) m_list.PlayIndex(first);
        return;
    }
    if (m_list.Count() != 0) return;
    if (!list.Open((ProgramFolder() + "startup.pls").c_str()) && Settings().loadDefaultList)
        list.Open((ProgramFolder() + "default.m3u").c_str());
}

int App::HandOver(int code, const std::string& path, const SelectorPort::PlayRequest& play) {
    int before = m_list.Count();
    const int answer = HandleCopyData(*m_ctx, code, path, play);
    // A queued path is reported by the selector's worker when it adds nothing.
    if (code != kCopyDataClear && answer != SelectorPort::kAddQueued && m_list.Count() == before)
        ReportCannotPlay(path);
    return answer;
}

void App::SaveChangedLists() {
    uint64_t current = CurrentSoundList().Generation();
    // Each save writes the whole list on this thread: a list the selector's
    // worker is still filling is saved once, when the adding has ended.
    if (current != m_savedCurrentGeneration && Settings().saveListAtExit && !Selector().Adding()) {
        if (CurrentSoundList().Save(ProgramFolder() + "default.m3u"))
            m_savedCurrentGeneration = current;
    }
    uint64_t favorites = FavoritesList().Generation();
    if (favorites != m_savedFavoritesGeneration) {
        if (FavoritesList().Save(ProgramFolder() + "favorite.m3u"))
            m_savedFavoritesGeneration = favorites;
    }
}

void App::ReportCannotPlay(const std::string& path) {
    GlobalLog().Write("cannot play: " + path + "\n");
    m_cannotPlay.Add(path);
}

void App::ShowCannotPlay(const std::string& path, int count) {
    size_t cut = path.find_last_of("/>");
    std::string name =
        cut == std::string::npos || cut + 1 >= path.size() ? path : path.substr(cut + 1);
    const std::string more = count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "";
    ConsolePrint("cannot play: " + path + more + "\n", 0xFF6060);
    // 60 ticks of 50 ms: three seconds.
    if (m_mini) m_mini->ShowTimedMessage("cannot play: " + name + more, 60);
}

void App::ReportFailure(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    GlobalLog().Write(text + "\n");
    // 100 ticks of 50 ms: five seconds, long enough to read a reason.
    if (m_mini) m_mini->ShowTimedMessage(text, 100);
}

// --- commands ---------------------------------------------------------------------

void App::DrainBus() {
    DrainCommands([this](const PostedCommand& c) {
        if (c.id == cmd::kTrayMessage) {
            if (c.param == cmd::kTrayRightPress && m_mini) m_mini->OpenPopupMenu();
            return;
        }
        if (c.id == -1) {
            Close();
            return;
        }
        Dispatch(c.id, c.param, c.text, "the command bus");
    });
}

void App::Dispatch(int id, intptr_t param, const std::string& text, const std::string& origin) {
    if (m_closing) return;
    GlobalLog().Write("command " + std::to_string(id) + "\n");
    // What a close asked for by this command is put down to.
    const std::string outer = std::exchange(
        m_origin, "command " + std::to_string(id) + " from " + (origin.empty() ? "?" : origin));
    if (!m_mini || !m_mini->HandleCommand(id, param, text)) ExecuteCommand(*m_ctx, id, param, text);
    m_origin = outer;
}

void App::HandleKey(uint8_t vk, bool alt, bool ctrl, bool shift) {
    KeySequence::Modes modes = KeyModes(Flags());
    KeyBinding binding;
    auto result = m_keys.HandleKey(m_keyMap, vk, alt, ctrl, shift, modes, &binding,
                                   [this](int key) { Dispatch(cmd::kSearchStep, key); });
    if (result == KeySequence::Result::Command)
        Dispatch(binding.wParam, binding.lParam, {}, "key " + DescribeKeyText(m_keys.Matched()));
}

void App::ResendKey(int vk) {
    QMetaObject::invokeMethod(
        this, [this, vk] { HandleKey(static_cast<uint8_t>(vk), false, false, false); },
        Qt::QueuedConnection);
}

void App::DropFiles(const std::vector<std::string>& paths, bool shiftHeld) {
    // The first entry the drop brings plays, whichever path brings it and
    // whenever it arrives.
    const SelectorPort::PlayRequest play = shiftHeld ? nullptr : NewPlayRequest();
    int first = -1;
    for (const std::string& p : paths) {
        int before = m_list.Count();
        if (Selector().AddPath(p, play) == SelectorPort::kAddQueued) continue;
        if (m_list.Count() == before)
            ReportCannotPlay(p);
        else if (play && play->exchange(false))
            first = before;
    }
    if (first >= 0) m_list.PlayIndex(first);
}

// --- closing ------------------------------------------------------------------------

void App::Close() {
    if (m_closing) return;
    m_closing = true;
    GlobalLog().Write("closing: " + (m_closeCause.empty() ? std::string("?") : m_closeCause) +
                      "\n");
    m_fadeTimer.stop();
    m_listSaveTimer.stop();
    m_screenSaverTimer.stop();
    SettingsRecord& s = Settings();
    QuitRequested() = true;
    PauseOutput();
    StopRecording();
    // Settings and lists are written first: a worker that never ends (a
    // loader stuck in a library call) must not cost the user either.
    std::string folder = Selector().Folder();
    if (!folder.empty()) {
        snprintf(s.selectorFolder, sizeof s.selectorFolder, "%s", folder.c_str());
        s.selectorCursor = Selector().Cursor();
    }
    if (!(s.castFlags & kCastRememberAddress)) RealEngine().SetOwnAddressOverride("");
    s.castFlags &= ~static_cast<uint32_t>(kCastToIcecast);
    if (m_mini) {
        s.miniX = m_mini->x();
        s.miniY = m_mini->y();
    }
    if (!SaveSettings()) fprintf(stderr, "vorn: cannot write %s\n", SettingsPath().c_str());
    if (s.saveListAtExit) CurrentSoundList().Save(ProgramFolder() + "default.m3u");
    FavoritesList().Save(ProgramFolder() + "favorite.m3u");
    CloseLyricsWindow();
    if (SettingsSheet* sheet = OpenSheet()) sheet->reject();
    // A walk still adding ends before the list it fills closes.
    Selector().StopWorkers();

    ShutdownSound();
    if (DisplayThreadRunning()) StopDisplayThread();
    // The sound and display threads count themselves out as they end; at
    // most 5 s, as for every worker below.
    for (int i = 0; i < 100 && RunningThreadCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CurrentSoundList().Close();
    D3DDestroy();
    Selector().Stop();
    RemoveTrayIcon();
    m_hotKeys.Unregister();
    m_screenSaver.Release();
    if (m_server) m_server->Stop();
    QCoreApplication::exit(0);
}

// --- ShellPort ------------------------------------------------------------------------

void App::ShowMainWindow(bool show) {
    if (!m_main) return;
    if (show) {
        // An exclusive start (left Ctrl held) covers the whole screen.
        m_main->SetCoverScreen(!Renderer().Windowed());
        m_main->show();
        m_main->raise();
        m_main->activateWindow();
        m_main->setFocus();
    } else {
        m_main->hide();
    }
}

bool App::MiniWindowShown() const { return m_mini && m_mini->isVisible(); }

void App::ShowMiniWindow(bool show) {
    if (!m_mini) return;
    m_mini->setVisible(show);
    if (show) m_mini->PaintFrame();
}

void App::ShowHiddenWindow() {
    QWidget* window = m_main && m_main->isVisible() ? static_cast<QWidget*>(m_main.get()) : nullptr;
    if (!window && m_mini) {
        ShowMiniWindow(true);
        window = m_mini.get();
    }
    if (!window) return;
    window->raise();
    window->activateWindow();
}

void App::AddTrayIcon() {
    if (!m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(TrayIconImage(), this);
        m_tray->setToolTip("vorn");
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) {
                    if (r == QSystemTrayIcon::Trigger)
                        Dispatch(cmd::kMiniToggle, 0, {}, "the tray icon");
                    else if (r == QSystemTrayIcon::Context && m_mini)
                        m_mini->OpenPopupMenu();
                    else if (r == QSystemTrayIcon::MiddleClick)
                        Dispatch(cmd::kNext, 0, {}, "the tray icon");
                    UpdateTrayTip();
                });
    }
    if (m_tray) m_tray->show();
    ShowMiniWindow(true);
}

void App::RemoveTrayIcon() {
    if (m_mini && !Settings().miniInFullScreen) m_mini->hide();
    if (m_tray) m_tray->hide();
}

void App::UpdateTrayTip() {
    auto info = m_list.CurrentInfo();
    if (!m_tray || !info || info->size != kSoundInfoSize) return;
    int position = m_list.Control(kGetPosition, 0, 0);
    char first[32];
    int percent =
        info->lengthMs != 0 ? static_cast<int>(int64_t{position} * 100 / info->lengthMs) : -1;
    if (percent >= 0)
        snprintf(first, sizeof first, "%02d%%", percent);
    else
        snprintf(first, sizeof first, "%02d:%02d", position / 60000, position / 1000 % 60);
    QString tip = QString("%1 %2 (vorn)")
                      .arg(first, QString::fromUtf8(info->title, strnlen(info->title, 256)));
    m_tray->setToolTip(tip.left(63));
}

void App::PostCommand(int id, intptr_t param) { vorn::PostCommand(id, param); }
void App::PostClose() { RequestClose(m_origin.empty() ? "a close request" : m_origin); }

void App::RequestClose(const std::string& cause) {
    GlobalLog().Write("close asked: " + cause + "\n");
    if (m_closeCause.empty()) m_closeCause = cause;
    vorn::PostCommand(-1, 0);
}

void App::SetClipboardText(const std::string& text) {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

void App::OpenUrl(const std::string& url) {
    // Handed to the desktop's opener as one URL: no shell sees the text.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

bool App::LeftCtrlHeld() const { return m_leftCtrl.Held(); }

int App::ScreenWidth() const {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->size().width() : 1024;
}

int App::ScreenHeight() const {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->size().height() : 768;
}

void App::StartFadeOutAndClose() {
    if (m_fadeTimer.isActive()) return;
    m_fadeCause = m_origin.empty() ? "a fade-out request" : m_origin;
    GlobalLog().Write("fade-out and close asked: " + m_fadeCause + "\n");
    m_fade.Begin(RealEngine());
    m_fadeTimer.start();
}

void App::StartSettingsSheet() {
    OpenSettingsSheet([] { vorn::PostCommand(cmd::kReloadSettings, 0); });
}

bool App::LyricsWindowOpen() const { return IsLyricsWindowOpen(); }

void App::SetLyricsWindowOpen(bool open) {
    if (open)
        OpenLyricsWindow(*this);
    else
        CloseLyricsWindow();
}

void App::DebugLog(const std::string& line) { GlobalLog().Write(line); }

}  // namespace vorn
