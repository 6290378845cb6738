// SPDX-License-Identifier: MIT
// Program entry: the command line (handing files and commands to a running
// instance), the settings, then the windows and the engine (App::Start) and
// the event loop until the closing sequence ends it.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "broadcast/gogo_encoder.h"
#include "display/qt_text/qt_text_painter.h"
#include "engine/io/debug_log.h"
#include "engine/io/http_client.h"
#include "engine/io/vfile.h"
#include "engine/settings.h"
#include "engine/sound_output.h"
#include "formats/cd_image_check.h"
#include "platform/program_folder.h"
#include "platform/sync.h"
#include "selector/services.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/instance_protocol.h"
#include "shell/mini_logic.h"
#include "shell/selector_binding/selector_binding.h"

namespace {

int s_signalPipe[2] = {-1, -1};

// Ctrl+C or a polite kill closes the program the normal way, so the settings
// and lists are written.
void OnSignal(int signal) {
    char b = static_cast<char>(signal);
    (void)!write(s_signalPipe[1], &b, 1);
}

std::optional<std::string> FullPath(const std::string& arg) {
    if (arg.empty()) return std::nullopt;
    if (arg.rfind("http://", 0) == 0) return arg;  // a URL stays as it is
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(arg, ec);
    if (ec) return std::nullopt;
    return p.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn;
    // A file-size limit fails the write (EFBIG), which a recording and a save
    // say as they say a full disk, instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);

    std::string socketPath = InstanceSocketPath();
    SocketInstanceLink link;
    // Held until the process ends: exactly one start becomes the instance.
    InstanceLock instanceLock;
    bool running = ConnectOrClaimInstance(socketPath, instanceLock, link);
    CommandLine cl =
        ParseCommandLine(args, running ? &link : nullptr, FullPath, std::cout, std::cerr);
    if (cl.exitCode) return *cl.exitCode;
    if (running && !cl.forceRun) {
        if (args.empty()) {
            // Without a tray icon a hidden window has no other way back.
            link.SendShow();
            std::string text = std::string(
                                   "vorn already have been started!?\xEF\xBC\x88 "
                                   "\xC2\xB4,_\xE3\x82\x9D\xEF\xBD\x80\xEF\xBC\x89") +
                               "\n\ninfomation about this player can be found at :\n" +
                               kSupportAddress;
            fprintf(stderr, "already started: %s\n", text.c_str());
            // The box only where a desktop can show it (never on the offscreen platform).
            const char* platform = getenv("QT_QPA_PLATFORM");
            bool desktop = (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) &&
                           !(platform && std::string(platform) == "offscreen");
            if (desktop) {
                QApplication qapp(argc, argv);
                QMessageBox::information(nullptr, "already started", QString::fromStdString(text));
            }
        }
        return 0;
    }
    // Only the start that stays opens the log: a start that hands its files
    // over would empty the running instance's. In the program folder with the
    // other files of the program, never in whatever folder the program was
    // started from.
    if (cl.debug) GlobalLog().Open((ProgramFolder() + "dbg.log").c_str(), false);

    SetHttpUserAgent(std::string("vorn/") + kBuildDate);
    if (chdir(ProgramFolder().c_str()) != 0)
        fprintf(stderr, "vorn: cannot enter %s\n", ProgramFolder().c_str());
    InstallSoundSettingsOwners();
    SettingsOwnerHooks().applyHttpProxy = [](const std::string& proxy) { SetHttpProxy(proxy); };
    SettingsOwnerHooks().applyGogoLibrary = [](const std::string& name) {
        SetGogoLibraryName(name);
    };
    SettingsOwnerHooks().applySelectorRect = [](const int32_t r[4]) {
        SelectorSetWindowRect({r[0], r[1], r[2], r[3]});
    };
    SettingsOwnerHooks().patchLiveValues = [](SettingsRecord& copy) {
        PatchSoundSettings(copy);
        const SelectorRect r = SelectorGetWindowRect();
        copy.selectorRect[0] = r.x;
        copy.selectorRect[1] = r.y;
        copy.selectorRect[2] = r.width;
        copy.selectorRect[3] = r.height;
    };
    RemoveStaleSaveTemporaries();
    RemoveStaleTocSheets();
    LoadSettings();
    // The command line overrides the settings file.
    if (cl.fullScreenAtStart) Settings().fullScreen = *cl.fullScreenAtStart ? 1 : 0;
    if (cl.saveListAtExit) Settings().saveListAtExit = *cl.saveListAtExit ? 1 : 0;

    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("vorn");
    InstallQtTextPainter();
    InstallSelectorPort();  // before the application takes its reference to the port
    App app;
    if (!app.Start(cl, socketPath)) return 0;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (pipe(s_signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(s_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &app, [&app] {
            char b = 0;
            (void)!read(s_signalPipe[0], &b, 1);
            app.RequestClose(std::string("signal ") + (b == SIGINT ? "SIGINT" : "SIGTERM"));
        });
        signal(SIGINT, OnSignal);
        signal(SIGTERM, OnSignal);
    }
    QApplication::exec();
    // A loader stuck in a library call was left behind at close (settings and
    // lists are saved): end without the destructors that would wait for it.
    if (AnyWorkerAbandoned()) {
        fflush(nullptr);
        _exit(0);
    }
    return 0;
}
