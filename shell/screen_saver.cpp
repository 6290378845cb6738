// SPDX-License-Identifier: MIT
#include "shell/screen_saver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace vorn {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
constexpr int kTimeoutMs = 1000;

bool ServicePresent(QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()) return false;
    QDBusReply<bool> r = bus.interface()->isServiceRegistered(kService);
    return r.isValid() && r.value();
}

}  // namespace

bool ScreenSaverInhibitor::Inhibit(const std::string& reason) {
    if (m_held) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!ServicePresent(bus)) return false;
    // Desktops publish the interface at one of these two paths.
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kInterface, "Inhibit");
        call << QString("vorn") << QString::fromStdString(reason);
        QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_cookie = reply.arguments().first().toUInt();
            m_held = true;
            return true;
        }
    }
    return false;
}

void ScreenSaverInhibitor::Release() {
    if (!m_held) return;
    m_held = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kInterface, "UnInhibit");
        call << m_cookie;
        if (bus.call(call, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage) return;
    }
}

void ScreenSaverInhibitor::Follow(DisplayMode mode) {
    if (mode != DisplayMode::kShown) {
        m_asked = false;
        Release();
        return;
    }
    if (m_asked) return;
    m_asked = true;
    Inhibit("full-screen display");
}

}  // namespace vorn
