// SPDX-License-Identifier: MIT
#include "shell/hot_keys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <memory>

#include "engine/command_ids.h"
#include "engine/io/debug_log.h"
#include "shell/command_bus.h"

#ifdef VORN_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace vorn {

// Built once on first call as a function-local static. Each entry pairs an X11 keysym with the
// command it posts and that command's parameter. Letter keysyms equal their lowercase ASCII codes,
// so 'z' serves directly as a keysym.
const std::vector<HotKey>& DefaultHotKeys() {
    static const std::vector<HotKey> keys = {
        {'z', cmd::kPrev, 0},
        {'x', cmd::kPlay, 0},
        {'s', cmd::kStop, 0},
        {'c', cmd::kPause, 0},
        {'v', cmd::kNext, 0},
        {'q', cmd::kFullScreen, 0},
        {'a', cmd::kLyricsWindow, 0},
        {'w', cmd::kSelectorWindow, 0},
        {0xff52, cmd::kSystemVolume, 307},
        {0xff54, cmd::kSystemVolume, 213},
    };
    return keys;
}

#ifdef VORN_HAVE_XCB
namespace {

// Answers null when no QGuiApplication exists or the platform is not X11, because nativeInterface
// then answers null. Register and KeysymDown rely on this to tell X11 from everything else.
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Uses the root window of the first screen the server lists, or 0 when it lists none.
xcb_window_t RootWindow(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : 0;
}

// The key codes that produce `keysym` in the current keyboard map.
std::vector<uint8_t> KeyCodes(xcb_connection_t* c, uint32_t keysym) {
    // Asks for the mapping of every key code from min to max. The reply lists keysyms_per_keycode
    // keysyms per code in order, so index i belongs to code first + i / per. For example, with
    // first 8 and per 7, a match at i = 15 gives code 8 + 2 = 10. A code is pushed once per
    // matching column.
    const xcb_setup_t* setup = xcb_get_setup(c);
    uint8_t first = setup->min_keycode, last = setup->max_keycode;
    std::vector<uint8_t> codes;
    auto cookie = xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(last - first + 1));
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> reply(
        xcb_get_keyboard_mapping_reply(c, cookie, nullptr), &free);
    // A failed request (null reply) yields no key codes, so the key is neither grabbed nor found
    // down.
    if (!reply) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    int per = reply->keysyms_per_keycode;
    int total = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    // The per > 0 test keeps the division below from dividing by zero on an empty mapping.
    for (int i = 0; per > 0 && i < total; ++i)
        if (syms[i] == keysym) codes.push_back(static_cast<uint8_t>(first + i / per));
    return codes;
}

// 1 when a key producing `keysym` is down, 0 when none is, -1 when the
// server cannot be asked.
int KeysymDown(uint32_t keysym) {
    // Answers -1 without an X11 connection or when the keymap query fails. A keysym that no key
    // produces answers 0.
    xcb_connection_t* c = Connection();
    if (!c) return -1;
    const std::vector<uint8_t> codes = KeyCodes(c, keysym);
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&free)> reply(
        xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &free);
    if (!reply) return -1;
    // The keymap reply is a bit vector with one bit per key code, at byte code / 8 and bit code %
    // 8. For example, code 37 is bit 5 of byte 4.
    for (uint8_t code : codes)
        if (reply->keys[code / 8] & (1u << (code % 8))) return 1;
    return 0;
}

// Caps Lock and Num Lock must not keep a hot key from working.
constexpr uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                   XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

}  // namespace
#endif

GlobalHotKeys::~GlobalHotKeys() { Unregister(); }

int GlobalHotKeys::Register() {
#ifdef VORN_HAVE_XCB
    // For each hot key only the first key code that produces its keysym is grabbed, under Mod4
    // combined with each of the four lock masks. Each grab is checked with a round trip, so a key
    // another program holds is reported here.
    xcb_connection_t* c = Connection();
    if (!c) {
        GlobalLog().Write("hot keys: no X11 display, skipped\n");
        return 0;
    }
    xcb_window_t root = RootWindow(c);
    for (const HotKey& k : DefaultHotKeys()) {
        for (uint8_t code : KeyCodes(c, k.keysym)) {
            bool ok = true;
            for (uint16_t lock : kLockMasks) {
                auto cookie = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_4 | lock, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
                    free(e);
                    ok = false;
                }
            }
            if (ok)
                m_grabs.push_back({code, k.command, k.param});
            else
                GlobalLog().Write("hot keys: a key is taken by another program\n");
            // Whether the grab worked or not, the other key codes for the same keysym are not
            // tried.
            break;
        }
    }
    xcb_flush(c);
    // The filter is installed at most once, however often Register runs; m_installed guards it.
    if (!m_installed && qGuiApp) {
        qGuiApp->installNativeEventFilter(this);
        m_installed = true;
    }
    // The count covers every grab held, including those from earlier calls.
    return static_cast<int>(m_grabs.size());
#else
    GlobalLog().Write("hot keys: built without X11 support, skipped\n");
    return 0;
#endif
}

void GlobalHotKeys::Unregister() {
#ifdef VORN_HAVE_XCB
    // Talks to the server only when something is grabbed. Each code is ungrabbed under the same
    // four mask combinations, so no lock variant stays grabbed. The grab list and the filter are
    // cleared even without a connection.
    if (xcb_connection_t* c = m_grabs.empty() ? nullptr : Connection()) {
        xcb_window_t root = RootWindow(c);
        for (const Grab& g : m_grabs)
            for (uint16_t lock : kLockMasks)
                xcb_ungrab_key(c, g.keycode, root, XCB_MOD_MASK_4 | lock);
        xcb_flush(c);
    }
#endif
    m_grabs.clear();
    if (m_installed && qGuiApp) qGuiApp->removeNativeEventFilter(this);
    m_installed = false;
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef VORN_HAVE_XCB
    // The 0x7F mask drops the high bit that marks events sent by another client, so such key
    // presses match too. Only the key code is compared, so any lock state passes.
    if (eventType != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
    if (!(k->state & XCB_MOD_MASK_4)) return false;
    for (const Grab& g : m_grabs) {
        if (g.keycode == k->detail) {
            PostCommand(g.command, g.param);
            // Answering true consumes the event, so Qt never sees a hot key press. Unmatched
            // events go on.
            return true;
        }
    }
#else
    (void)eventType, (void)message;
#endif
    return false;
}

namespace {
constexpr quint32 kControlL = 0xffe3;  // X11 keysym
}

LeftCtrlWatch::LeftCtrlWatch() {
    // Filtering on the application object sees key events bound for every window of the program.
    if (qGuiApp) qGuiApp->installEventFilter(this);
}

LeftCtrlWatch::~LeftCtrlWatch() {
    if (qGuiApp) qGuiApp->removeEventFilter(this);
}

bool LeftCtrlWatch::Held() const {
#ifdef VORN_HAVE_XCB
    // The server's state wins when it can be read. m_down is used only when KeysymDown answers -1
    // or XCB support is absent.
    const int down = KeysymDown(kControlL);
    if (down >= 0) return down == 1;
#endif
    return m_down;
}

bool LeftCtrlWatch::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* k = static_cast<QKeyEvent*>(event);
            // Qt::Key_Control covers both Ctrl keys. The native virtual key equal to the Control_L
            // keysym picks the left one.
            if (k->key() == Qt::Key_Control && k->nativeVirtualKey() == kControlL)
                m_down = event->type() == QEvent::KeyPress;
            break;
        }
        case QEvent::ApplicationStateChange:
            // The release of a key held while the program loses the focus
            // goes to another program.
            if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
                Qt::ApplicationActive)
                m_down = false;
            break;
        default:
            break;
    }
    // Always answers false, so every event still reaches its receiver.
    return false;
}

}  // namespace vorn
