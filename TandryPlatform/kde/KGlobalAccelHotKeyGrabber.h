#pragma once

#include "settings/HotKeyGrabber.h"

#include <QString>

#include <functional>
#include <memory>

// Meta+Alt+R on KDE Plasma through KGlobalAccel, the desktop's shortcut service
// (org.kde.kglobalaccel on the session bus), as every KDE program takes its global
// shortcuts, on Wayland as on X11. The shortcut shows in System Settings under "Tandry";
// pressing it calls `onPressed`.
// `grab` fails when the service is missing, or when another program's shortcut has the
// key (said once on stderr). `ungrab` removes the shortcut from the desktop's settings.
// Main thread only.
class KGlobalAccelHotKeyGrabber final : public HotKeyGrabber {
public:
    static constexpr const char* componentName = "tandry";
    static constexpr const char* actionName = "toggle-recording";

    KGlobalAccelHotKeyGrabber();
    ~KGlobalAccelHotKeyGrabber() override;

    bool grab(std::function<void()> onPressed) override;
    void ungrab() override;

    // Whether the session bus has KGlobalAccel.
    static bool isAvailable();

    // Receives the component's signal; defined with the implementation.
    class Receiver;

private:
    std::unique_ptr<Receiver> receiver_;
};
