// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <cstdlib>

#include "shell/qtest_application.h"
#include "shell/screen_saver.h"

namespace vorn {
namespace {

// A stand-in for the desktop's screen saver service, on its own connection
// and thread so the blocking calls of the inhibitor are answered.
class FakeScreenSaver : public QDBusVirtualObject {
public:
    std::atomic<int> inhibits{0}, releases{0};
    std::atomic<uint> lastReleased{0};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        if (m.interface() != "org.freedesktop.ScreenSaver") return false;
        if (m.member() == "Inhibit") {
            if (!m.arguments().isEmpty() && m.arguments().first().toString() == "vorn") ++inhibits;
            bus.send(m.createReply(QVariant::fromValue(uint(4242))));
            return true;
        }
        if (m.member() == "UnInhibit") {
            if (!m.arguments().isEmpty()) lastReleased = m.arguments().first().toUInt();
            ++releases;
            bus.send(m.createReply());
            return true;
        }
        return false;
    }
};

class ServiceThread : public QThread {
public:
    FakeScreenSaver* fake = nullptr;
    std::atomic<bool> ready{false};

protected:
    void run() override {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-screen-saver");
        FakeScreenSaver saver;
        fake = &saver;
        bus.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver);
        bus.registerService("org.freedesktop.ScreenSaver");
        ready = true;
        exec();
        bus.unregisterService("org.freedesktop.ScreenSaver");
        QDBusConnection::disconnectFromBus("fake-screen-saver");
    }
};

// vorn asks the desktop's screen saver to stay off while it runs and lets it
// go at the end; without the service it does nothing and does not wait.
TEST(ScreenSaverTest, InhibitedWhileRunning) {
    TestApplication();
    // A session bus of its own (dbus-run-session), never the user's desktop.
    if (!getenv("VORN_TEST_OWN_BUS") || !QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "runs under dbus-run-session only (Shell.ScreenSaverOverDBus)";
    {
        ScreenSaverInhibitor none;
        EXPECT_FALSE(none.Inhibit("playing music")) << "no service on the bus yet";
    }
    ServiceThread service;
    service.start();
    while (!service.ready) QThread::msleep(5);
    {
        ScreenSaverInhibitor inhibitor;
        ASSERT_TRUE(inhibitor.Inhibit("playing music"));
        EXPECT_TRUE(inhibitor.Held());
        EXPECT_EQ(service.fake->inhibits.load(), 1);
    }  // the destructor lets it go
    EXPECT_EQ(service.fake->releases.load(), 1);
    EXPECT_EQ(service.fake->lastReleased.load(), 4242u);
    service.quit();
    service.wait();
}

// Held only while the full-screen display shows: music in a window, playing
// or paused, lets the screen saver run; each return to the display asks again.
TEST(ScreenSaverTest, HeldOnlyWhileTheDisplayShows) {
    TestApplication();
    if (!getenv("VORN_TEST_OWN_BUS") || !QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "runs under dbus-run-session only (Shell.ScreenSaverOverDBus)";
    ServiceThread service;
    service.start();
    while (!service.ready) QThread::msleep(5);
    struct Step {
        DisplayMode mode;
        bool held;
        int inhibits, releases;
    } steps[] = {
        {DisplayMode::kDesktop, false, 0, 0},    // start-up in a window
        {DisplayMode::kDesktop, false, 0, 0},    // still a window, each second
        {DisplayMode::kShown, true, 1, 0},       // full screen
        {DisplayMode::kShown, true, 1, 0},       // not asked twice
        {DisplayMode::kSuspended, false, 1, 1},  // display put away
        {DisplayMode::kShown, true, 2, 1},       // back
        {DisplayMode::kDesktop, false, 2, 2},
    };
    {
        ScreenSaverInhibitor inhibitor;
        int i = 0;
        for (const Step& s : steps) {
            inhibitor.Follow(s.mode);
            EXPECT_EQ(inhibitor.Held(), s.held) << "step " << i;
            EXPECT_EQ(service.fake->inhibits.load(), s.inhibits) << "step " << i;
            EXPECT_EQ(service.fake->releases.load(), s.releases) << "step " << i;
            ++i;
        }
    }
    EXPECT_EQ(service.fake->releases.load(), 2) << "nothing held at the end";
    service.quit();
    service.wait();
}

}  // namespace
}  // namespace vorn
