#pragma once

#include "settings/HotKeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// Alt+Super+R as a passive key grab on the root window, read through Qt's native event
// filter. Also grabbed with Caps Lock and Num Lock on, which X11 treats as modifiers.
//
// The key is the one the keyboard layout gives "r" on; when the mapping changes the grab
// moves with it, and while no key gives "r" nothing is grabbed (said once on stderr).
// One physical press is one call of the handler, however long it is held: the server's
// auto-repeat presses are recognised and swallowed. A press that reaches one of the
// program's own windows because it holds the keyboard (the picker) counts as well.
class XcbHotKeyGrabber final : public HotKeyGrabber, private QAbstractNativeEventFilter {
public:
    // Uses the application's own X connection; without one (not on X11) every grab fails.
    XcbHotKeyGrabber();
    ~XcbHotKeyGrabber() override;

    bool grab(std::function<void()> onPressed) override;
    void ungrab() override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Whether this press of the combination is the server repeating a key still held.
    bool isRepeat(uint8_t keycode, uint32_t time) const;
    // The keycodes that give "r" in the current mapping.
    std::vector<uint8_t> lookUpKeycodes() const;
    // Grabs `keycodes_` under every lock combination; false (and nothing grabbed) when
    // another client holds one of them.
    bool grabKeys();
    void ungrabKeys();
    // After a keyboard mapping change: the grab moves to the keys that give "r" now.
    void followMapping();
    // Says on stderr, once until a key gives it again, that no key gives "r".
    void sayWhetherAKeyGivesR();
    // Clears the held key once the server says it is up: its release can go to another
    // client when a grab of ours ends while it is held.
    void checkHeldKey();

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    // The first event code of the keyboard extension, whose map and new-keyboard
    // notifications Qt's connection receives instead of core MappingNotify; 0 without it.
    uint8_t xkbFirstEvent_ = 0;
    std::vector<uint8_t> keycodes_;
    bool keysGrabbed_ = false;
    std::function<void()> onPressed_;
    bool filterInstalled_ = false;
    // The hot key's keycode while it is down after a press that counted; 0 when up.
    uint8_t heldKeycode_ = 0;
    // The last release of a hot key keycode: without detectable auto-repeat the server
    // sends each repeat as a release and a press with the same time stamp.
    uint8_t releasedKeycode_ = 0;
    uint32_t releaseTime_ = 0;
    bool saidNoKey_ = false;
    QTimer heldKeyCheck_;
    QTimer mappingChanged_;
};
