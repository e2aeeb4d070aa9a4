#include "x11/XcbHotKeyGrabber.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The application object when it is a GUI one; a plain QCoreApplication has no X connection.
QGuiApplication* guiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

template <class T>
using Reply = std::unique_ptr<T, decltype(&free)>;

constexpr uint32_t keysymR = 0x0072; // XK_r
constexpr uint16_t hotKeyModifiers = XCB_MOD_MASK_1 | XCB_MOD_MASK_4; // Alt + Super
constexpr uint16_t lockModifiers = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2; // Caps Lock, Num Lock
constexpr uint16_t lockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, lockModifiers};

// The keyboard extension's notifications (its first event code, then this type in the
// second byte) that mean other keys may give "r" now.
constexpr uint8_t xkbNewKeyboardNotify = 0, xkbMapNotify = 1;

// Often enough that a key let go while another client had the keyboard is free again
// before a person can press it anew.
constexpr int heldKeyCheckMs = 100;

} // namespace

XcbHotKeyGrabber::XcbHotKeyGrabber()
{
    auto* app = guiApplication();
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    connection_ = x11->connection();
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    constexpr char xkbName[] = "XKEYBOARD";
    if (Reply<xcb_query_extension_reply_t> xkb(
            xcb_query_extension_reply(connection_, xcb_query_extension(connection_, std::strlen(xkbName), xkbName),
                                      nullptr),
            &free);
        xkb && xkb->present)
        xkbFirstEvent_ = xkb->first_event;

    heldKeyCheck_.setInterval(heldKeyCheckMs);
    QObject::connect(&heldKeyCheck_, &QTimer::timeout, [this] { checkHeldKey(); });
    // A layout switch notifies once per changed part; one re-grab after the burst.
    mappingChanged_.setSingleShot(true);
    mappingChanged_.setInterval(0);
    QObject::connect(&mappingChanged_, &QTimer::timeout, [this] { followMapping(); });
}

XcbHotKeyGrabber::~XcbHotKeyGrabber()
{
    ungrab();
    if (auto* app = guiApplication(); filterInstalled_ && app)
        app->removeNativeEventFilter(this);
}

bool XcbHotKeyGrabber::grab(std::function<void()> onPressed)
{
    ungrab();
    if (!connection_)
        return false;
    // The layout may have changed while nothing was grabbed.
    keycodes_ = lookUpKeycodes();
    if (!grabKeys())
        return false;
    sayWhetherAKeyGivesR();
    onPressed_ = std::move(onPressed);
    if (!filterInstalled_) {
        guiApplication()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
    return true;
}

void XcbHotKeyGrabber::ungrab()
{
    onPressed_ = nullptr;
    mappingChanged_.stop();
    heldKeyCheck_.stop();
    heldKeycode_ = 0;
    ungrabKeys();
}

std::vector<uint8_t> XcbHotKeyGrabber::lookUpKeycodes() const
{
    std::vector<uint8_t> found;
    // A fresh table each time: a kept one would answer from the mapping it first read.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    if (!symbols)
        return found;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysymR)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code)
            if (std::find(found.begin(), found.end(), *code) == found.end())
                found.push_back(*code);
        free(codes);
    }
    xcb_key_symbols_free(symbols);
    return found;
}

bool XcbHotKeyGrabber::grabKeys()
{
    bool refused = false;
    for (uint16_t locks : lockCombinations)
        for (uint8_t keycode : keycodes_) {
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, hotKeyModifiers | locks,
                                                                  keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // BadAccess here means another client holds the combination.
            if (Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie), &free); error)
                refused = true;
        }
    keysGrabbed_ = true;
    if (refused)
        ungrabKeys();
    return !refused;
}

void XcbHotKeyGrabber::ungrabKeys()
{
    if (!connection_ || !keysGrabbed_)
        return;
    for (uint16_t locks : lockCombinations)
        for (uint8_t keycode : keycodes_)
            xcb_ungrab_key(connection_, keycode, root_, hotKeyModifiers | locks);
    keysGrabbed_ = false;
    xcb_flush(connection_);
}

void XcbHotKeyGrabber::followMapping()
{
    if (!onPressed_)
        return;
    std::vector<uint8_t> keycodes = lookUpKeycodes();
    if (keycodes == keycodes_ && keysGrabbed_)
        return;
    ungrabKeys();
    keycodes_ = std::move(keycodes);
    heldKeycode_ = 0;
    if (!grabKeys()) {
        // The handler stays: the next mapping change tries again.
        std::fprintf(stderr, "tandry: another program holds Alt+Super+R on the key that gives \"r\" now, so the hot "
                             "key does nothing\n");
        return;
    }
    sayWhetherAKeyGivesR();
}

void XcbHotKeyGrabber::sayWhetherAKeyGivesR()
{
    if (!keycodes_.empty()) {
        saidNoKey_ = false;
        return;
    }
    if (!saidNoKey_)
        std::fprintf(stderr, "tandry: no key of the keyboard layout gives \"r\", so Alt+Super+R does nothing until one "
                             "does\n");
    saidNoKey_ = true;
}

void XcbHotKeyGrabber::checkHeldKey()
{
    if (!heldKeycode_) {
        heldKeyCheck_.stop();
        return;
    }
    Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr), &free);
    if (keymap && !(keymap->keys[heldKeycode_ / 8] & (1u << (heldKeycode_ % 8)))) {
        heldKeycode_ = 0;
        heldKeyCheck_.stop();
    }
}

bool XcbHotKeyGrabber::isRepeat(uint8_t keycode, uint32_t time) const
{
    // With detectable auto-repeat (Qt asks for it) repeats are presses without releases;
    // without it, a release and a press sharing one time stamp.
    return heldKeycode_ == keycode || (releasedKeycode_ == keycode && releaseTime_ == time);
}

bool XcbHotKeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!onPressed_ || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;

    if (type == XCB_MAPPING_NOTIFY) {
        if (reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD)
            mappingChanged_.start();
        return false;
    }
    if (xkbFirstEvent_ && type == xkbFirstEvent_) {
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
        if (xkbType == xkbNewKeyboardNotify || xkbType == xkbMapNotify)
            mappingChanged_.start();
        return false;
    }

    const auto ours = [this](uint8_t keycode) {
        return std::find(keycodes_.begin(), keycodes_.end(), keycode) != keycodes_.end();
    };
    if (type == XCB_KEY_RELEASE) {
        // Whichever of our windows it reached, and whatever modifiers are still down.
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
        if (ours(release->detail)) {
            if (heldKeycode_ == release->detail)
                heldKeycode_ = 0;
            releasedKeycode_ = release->detail;
            releaseTime_ = release->time;
        }
        return false;
    }
    if (type != XCB_KEY_PRESS)
        return false;
    // The press reaches the root window through the passive grab, or the window of ours
    // that holds the keyboard (the picker), which the passive grab cannot see past.
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    const uint16_t held = press->state & ~lockModifiers;
    if (!ours(press->detail) || (held & (hotKeyModifiers | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL)) != hotKeyModifiers)
        return false;
    const bool repeat = isRepeat(press->detail, press->time);
    heldKeycode_ = press->detail;
    if (!heldKeyCheck_.isActive())
        heldKeyCheck_.start();
    if (repeat)
        return true;
    // Copy first: the handler may ungrab, which clears onPressed_.
    auto handler = onPressed_;
    handler();
    return true;
}
