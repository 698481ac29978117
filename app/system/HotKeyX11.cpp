#include "system/HotKeyX11.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <array>
#include <cstdlib>
#include <vector>

#include "settings/Shortcut.h"

namespace nuvra::app {

uint16_t x11Modifiers(uint32_t modifiers) {
    uint16_t mask = 0;
    if (modifiers & Shortcut::ctrl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Shortcut::shift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Shortcut::alt) mask |= XCB_MOD_MASK_1;
    if (modifiers & Shortcut::super) mask |= XCB_MOD_MASK_4;
    return mask;
}

namespace {

// Num Lock sits on Mod2 on every keyboard map X servers ship; the grab would miss the key while
// either lock is on unless each combination is grabbed too.
constexpr std::array<uint16_t, 4> lockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                  XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers a press must match exactly; the locks and the rarely mapped Mod3/Mod5 do not count.
constexpr uint16_t significantModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

struct Grab {
    xcb_keycode_t keycode;
    uint16_t modifiers;
};

class X11HotKey final : public HotKey, private QAbstractNativeEventFilter {
public:
    X11HotKey(xcb_connection_t* connection, xcb_window_t root, std::vector<xcb_keycode_t> keycodes, uint16_t modifiers,
              std::function<void()> handler)
        : connection_(connection),
          root_(root),
          keycodes_(std::move(keycodes)),
          modifiers_(modifiers),
          handler_(std::move(handler)),
          alive_(std::make_shared<bool>(true)) {}

    ~X11HotKey() override { unregister(); }

    // Grabs every keycode in every lock combination, each request checked; on the first failure the
    // grabs already made are released, so a failed registration leaves nothing behind.
    bool grab(std::string* failure) {
        for (xcb_keycode_t keycode : keycodes_) {
            for (uint16_t variant : lockVariants) {
                const uint16_t modifiers = modifiers_ | variant;
                xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, /*owner_events=*/1, root_, modifiers,
                                                                keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                    if (failure)
                        *failure = error->error_code == XCB_ACCESS ? "the shortcut is grabbed by another X client"
                                                                   : "the X server refused the grab (error " +
                                                                         std::to_string(error->error_code) + ")";
                    std::free(error);
                    release();
                    return false;
                }
                grabs_.push_back({keycode, modifiers});
            }
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
        filtering_ = true;
        return true;
    }

    void unregister() override {
        if (filtering_) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
            filtering_ = false;
        }
        release();
        *alive_ = false;
    }

    bool registered() const override { return filtering_; }

private:
    void release() {
        if (grabs_.empty()) return;
        for (const Grab& grab : grabs_) xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers);
        grabs_.clear();
        // One round trip, so the server has released the keys before we return: a program (or our own
        // next registration) that grabs them right after must not find them still held.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    bool ours(xcb_keycode_t keycode, uint16_t state) const {
        if ((state & significantModifiers) != modifiers_) return false;
        for (xcb_keycode_t candidate : keycodes_)
            if (candidate == keycode) return true;
        return false;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto* key = static_cast<const xcb_key_release_event_t*>(message);
            if (!down_ || key->detail != downKeycode_) return false;
            down_ = false;
            lastRelease_ = key->time;
            return true;
        }
        if (type != XCB_KEY_PRESS) return false;
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        if (!ours(key->detail, key->state)) return false;
        // Holding the keys repeats the press, either with no release in between (detectable auto
        // repeat, which Qt turns on) or with a release of the same time stamp; one hold is one press.
        const bool repeat = (down_ && key->detail == downKeycode_) || key->time == lastRelease_;
        down_ = true;
        downKeycode_ = key->detail;
        if (!repeat) {
            // Called after the event is handled, so the handler may show or hide windows freely; a hot
            // key released meanwhile calls nothing.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive = alive_, handler = handler_] {
                    if (*alive && handler) handler();
                },
                Qt::QueuedConnection);
        }
        return true;  // the key belongs to the shortcut, not to whichever window has the focus
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::vector<xcb_keycode_t> keycodes_;
    uint16_t modifiers_;
    std::function<void()> handler_;
    std::shared_ptr<bool> alive_;
    std::vector<Grab> grabs_;
    bool filtering_ = false;
    bool down_ = false;
    xcb_keycode_t downKeycode_ = 0;
    xcb_timestamp_t lastRelease_ = 0;
};

std::vector<xcb_keycode_t> keycodesFor(xcb_connection_t* connection, uint32_t keysym) {
    std::vector<xcb_keycode_t> keycodes;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols) return keycodes;
    if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (xcb_keycode_t* code = found; *code != XCB_NO_SYMBOL; ++code) keycodes.push_back(*code);
        std::free(found);
    }
    xcb_key_symbols_free(symbols);
    return keycodes;
}

}  // namespace

std::unique_ptr<HotKey> createX11HotKey(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                        std::string* failure) {
    auto fail = [&](const char* why) -> std::unique_ptr<HotKey> {
        if (failure) *failure = why;
        return nullptr;
    };
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return fail("no X11 connection");
    const std::optional<uint32_t> keysym = Shortcut::keysymFor(keyCode);
    if (!keysym) return fail("the key has no X keysym");
    std::vector<xcb_keycode_t> keycodes = keycodesFor(connection, *keysym);
    if (keycodes.empty()) return fail("the key is not on this keyboard map");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return fail("the X server has no screen");

    auto hotKey = std::make_unique<X11HotKey>(connection, screen->root, std::move(keycodes), x11Modifiers(modifiers),
                                              std::move(handler));
    if (!hotKey->grab(failure)) return nullptr;
    return hotKey;
}

}  // namespace nuvra::app
