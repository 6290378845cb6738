// SPDX-License-Identifier: MIT
#include "shell/shell_host.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "display/text_console.h"
#include "shell/app.h"
#include "shell/command_bus.h"

namespace vorn {

void ShellHost::PostCommand(int id, intptr_t param) { vorn::PostCommand(id, param); }

void ShellHost::ConsolePrint(const std::string& line, unsigned colour) {
    vorn::ConsolePrint(line, colour);
}

void ShellHost::CannotPlay(const std::string& path) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [path] {
            if (App* app = TheApp()) app->ReportCannotPlay(path);
        },
        Qt::QueuedConnection);
}

void ShellHost::ReportFailure(const std::string& line) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [line] {
            if (App* app = TheApp()) app->ReportFailure(line);
        },
        Qt::QueuedConnection);
}

}  // namespace vorn
