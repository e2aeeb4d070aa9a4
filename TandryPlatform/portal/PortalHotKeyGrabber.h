#pragma once

#include "settings/HotKeyGrabber.h"

#include <QString>

#include <functional>
#include <memory>

// Alt+Super+R on a Wayland desktop, through the GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts: KDE Plasma 5.27+, GNOME 48+). The desktop may
// show its own dialog to confirm or change the key; pressing it then calls `onPressed`.
// Where the portal is missing (sway's and other wlroots desktops' portals have none)
// `grab` fails without a word, and `tandry --toggle` bound in the desktop's settings is
// the way. Main thread only.
class PortalHotKeyGrabber final : public HotKeyGrabber {
public:
    static constexpr const char* shortcutID = "toggle-recording";

    PortalHotKeyGrabber();
    ~PortalHotKeyGrabber() override;

    bool grab(std::function<void()> onPressed) override;
    void ungrab() override;

    // Whether the session bus has the GlobalShortcuts portal.
    static bool isAvailable();

    // Receives the portal's signals; defined with the implementation.
    class Receiver;

private:
    std::unique_ptr<Receiver> receiver_;
};
