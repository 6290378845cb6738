// SPDX-License-Identifier: MIT
// Global hot keys with the Windows key: grabbed on the X11 root window (Mod4)
// through Qt's xcb connection. Elsewhere (Wayland, offscreen) they are logged
// and skipped. A pressed hot key posts its command on the command bus.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <vector>

namespace vorn {

struct HotKey {
    uint32_t keysym;  // X11 keysym ('z', or 0xff52 for Up)
    int command;
    int param;
};

// The ten hot keys: Win+Z, X, S, C, V, Q, A, W, Up, Down.
const std::vector<HotKey>& DefaultHotKeys();

class GlobalHotKeys final : public QAbstractNativeEventFilter {
public:
    ~GlobalHotKeys() override;
    // Grabs every key it can; failures of single keys are ignored. Answers
    // how many were grabbed (0 without X11).
    int Register();
    void Unregister();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        uint8_t keycode;
        int command;
        int param;
    };
    std::vector<Grab> m_grabs;
    bool m_installed = false;
};

// Whether the left Ctrl key is down, told apart from the right one. On X11
// the server's key state is read for the key codes of Control_L, so a key
// held while another program has the focus counts too. Elsewhere the key
// events reaching the program are followed (their native virtual key is the
// keysym); a deactivated program forgets the key.
class LeftCtrlWatch final : public QObject {
public:
    LeftCtrlWatch();
    ~LeftCtrlWatch() override;
    bool Held() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_down = false;
};

}  // namespace vorn
