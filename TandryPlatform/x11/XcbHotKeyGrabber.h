#pragma once

#include "settings/HotKeyGrabber.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// Alt+Super+R as a passive key grab on the root window, read through Qt's native event
// filter. Also grabbed with Caps Lock and Num Lock on, which X11 treats as modifiers.
class XcbHotKeyGrabber final : public HotKeyGrabber, private QAbstractNativeEventFilter {
public:
    // Uses the application's own X connection; without one (not on X11) every grab fails.
    XcbHotKeyGrabber();
    ~XcbHotKeyGrabber() override;

    bool grab(std::function<void()> onPressed) override;
    void ungrab() override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    std::vector<uint8_t> keycodes_;
    std::vector<uint16_t> grabbedModifierSets_;
    std::function<void()> onPressed_;
    bool filterInstalled_ = false;
};
