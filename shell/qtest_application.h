// SPDX-License-Identifier: MIT
// The one application object of the widget tests. Qt keeps one per process:
// a plain core application made first would leave the widgets made later
// without a screen, and a second one replaces the first under the widgets
// already made. Every widget test asks here, so the tests run in any order.
#pragma once

#include <QApplication>

namespace vorn {

inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "vorn_shell_qtest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace vorn
