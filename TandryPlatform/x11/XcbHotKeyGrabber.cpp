#include "x11/XcbHotKeyGrabber.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

// The application object when it is a GUI one; a plain QCoreApplication has no X connection.
QGuiApplication* guiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

constexpr uint32_t keysymR = 0x0072; // XK_r
constexpr uint16_t hotKeyModifiers = XCB_MOD_MASK_1 | XCB_MOD_MASK_4; // Alt + Super
constexpr uint16_t lockModifiers = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2; // Caps Lock, Num Lock

} // namespace

XcbHotKeyGrabber::XcbHotKeyGrabber()
{
    auto* app = guiApplication();
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    connection_ = x11->connection();
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    if (!symbols)
        return;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysymR)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code)
            keycodes_.push_back(*code);
        free(codes);
    }
    xcb_key_symbols_free(symbols);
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
    if (!connection_ || keycodes_.empty())
        return false;

    bool refused = false;
    std::vector<uint16_t> grabbed;
    for (uint16_t locks : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), uint16_t(XCB_MOD_MASK_2), lockModifiers}) {
        const uint16_t modifiers = hotKeyModifiers | locks;
        for (uint8_t keycode : keycodes_) {
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode,
                                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // BadAccess here means another client holds the combination.
            if (std::unique_ptr<xcb_generic_error_t, decltype(&free)> error(xcb_request_check(connection_, cookie),
                                                                             &free);
                error)
                refused = true;
        }
        grabbed.push_back(modifiers);
    }
    grabbedModifierSets_ = std::move(grabbed);
    if (refused) {
        ungrab();
        return false;
    }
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
    if (!connection_ || grabbedModifierSets_.empty())
        return;
    for (uint16_t modifiers : grabbedModifierSets_)
        for (uint8_t keycode : keycodes_)
            xcb_ungrab_key(connection_, keycode, root_, modifiers);
    grabbedModifierSets_.clear();
    xcb_flush(connection_);
}

bool XcbHotKeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!onPressed_ || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    const uint16_t held = press->state & ~lockModifiers;
    const bool ours = press->event == root_ && (held & (hotKeyModifiers | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL)) == hotKeyModifiers;
    bool keyMatches = false;
    for (uint8_t keycode : keycodes_)
        keyMatches = keyMatches || press->detail == keycode;
    if (!ours || !keyMatches)
        return false;
    // Copy first: the handler may ungrab, which clears onPressed_.
    auto handler = onPressed_;
    handler();
    return true;
}
