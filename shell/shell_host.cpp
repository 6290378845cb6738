// SPDX-License-Identifier: MIT
#include "shell/shell_host.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QUrl>
#include <cstdio>

#include "broadcast/casting_control.h"
#include "display/display_state.h"
#include "display/text_console.h"
#include "engine/command_ids.h"
#include "shell/app.h"
#include "shell/command_bus.h"
#include "shell/mini_logic.h"

namespace vorn {

// Forwards straight to the command bus's free function of the same name, which the class name
// hides inside this method.
void ShellHost::PostCommand(int id, intptr_t param) { vorn::PostCommand(id, param); }

void ShellHost::PostTextCommand(int id, const std::string& text) {
    vorn::PostTextCommand(id, text);
}

// Queues the task on the application object, so it runs later on that object's thread from the
// event loop, and the caller never waits for it.
void ShellHost::PostTask(std::function<void()> task) {
    // Before the application exists or after it is gone nobody could run it.
    if (!task || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void ShellHost::ConsolePrint(const std::string& line, unsigned colour) {
    vorn::ConsolePrint(line, colour);
}

void ShellHost::CannotPlay(const std::string& path) {
    // The path is captured by value because the caller's string may be gone before the queued task
    // runs.
    PostTask([path] {
        // The application is looked up when the task runs, not when it is queued, so a report that
        // arrives after the application is gone is dropped.
        if (App* app = TheApp()) app->ReportCannotPlay(path);
    });
}

void ShellHost::ReportFailure(const std::string& line) {
    PostTask([line] {
        if (App* app = TheApp()) app->ReportFailure(line);
    });
}

// Top-bar box 9: back to the mini window, and the information page in the
// desktop's browser.
void ShellHost::OpenInfoPage() {
    // Only the shown state posts the full-screen command; in every other display state nothing is
    // posted.
    if (DisplayState().load() == DisplayMode::kShown) vorn::PostCommand(cmd::kFullScreen, 0);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kSupportAddress))); },
        Qt::QueuedConnection);
}

bool ShellHost::CtrlHeld() {
    // This asks for the keyboard's state at this moment rather than the state carried by the last
    // input event.
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}

void ShellHost::MessageBox(const std::string& caption, const std::string& text) {
    // The line goes to stderr at once, so the text is kept even if the queued box never appears.
    fprintf(stderr, "vorn: %s: %s\n", caption.c_str(), text.c_str());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [caption, text] {
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(caption),
                                        QString::fromStdString(text));
            // The box is opened without blocking and has no owner, so this flag is what frees it
            // once the user closes it.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        },
        Qt::QueuedConnection);
}

CastStatusView ShellHost::CastStatus() {
    CastStatusView out;
    // Each take returns only the bytes since the previous take; adding the positive ones gives a
    // running total, e.g. takes of 500 then 300 report 500 and then 800.
    const int sent = TakeCastBytesSent();
    if (sent > 0) m_castBytes += sent;
    out.bytesSent = m_castBytes.load();
    int bitrate = -1, listeners = 0, count = 0, connections = 0;
    GetCastStatus(&bitrate, &listeners, &count, &connections);
    const int state = GetCastingState();
    out.casting = state != 0;
    out.listeners = listeners;
    out.maxListeners = connections;
    // Of the states, 0 means not casting and 2 marks the external encoder; any other non-zero
    // state counts as casting with the built-in one.
    out.externalEncoder = state == 2;
    return out;
}

}  // namespace vorn
