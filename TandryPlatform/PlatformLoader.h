#pragma once

#include "CaptureBackendChoice.h"
#include "Platform.h"

#include <QString>

#include <functional>
#include <memory>

class DefaultsStore;

// Chooses the platform once, at start, and builds it: the one place that names a capture
// backend (X11 or the ScreenCast portal) and the desktop's services that go with it. A new
// backend or desktop lands here and in its own folder, nowhere else.
//
// Two steps, since the window system must be settled before the application object exists
// and the services need that object:
//
//     const PlatformLoader loader = PlatformLoader::forSession();
//     loader.chooseWindowSystem();
//     QApplication application(argc, argv);
//     std::unique_ptr<Platform> platform = loader.load(defaults, soundServerReachable);
class PlatformLoader {
public:
    // The session's platform, read once from this process's environment
    // (CaptureBackendChoice, and XDG_CURRENT_DESKTOP for the desktop's own services).
    static PlatformLoader forSession();
    // `currentDesktop` as XDG_CURRENT_DESKTOP names it (a colon-separated list).
    explicit PlatformLoader(CaptureBackendChoice::Backend backend, QString currentDesktop = {});

    // Known before anything is loaded; hasTray is probed only by load, with windows, and so
    // is whether the desktop's own shortcut service or the portal takes the hot key there.
    // load also asks the portal whether it shares single windows at all (windowPick none
    // where it answers that it does not).
    PlatformCapabilities capabilities() const;

    // Before the QApplication exists. On a Wayland session with Xwayland the windows stay
    // on X11 (QT_QPA_PLATFORM=xcb) unless the user chose a platform: only there can the
    // picker cover every display, the HUD and toasts place themselves and stay above,
    // and the hot key and the window list work at all. Recording still goes through the
    // portal.
    void chooseWindowSystem() const;

    // Once the application object exists. `defaults` keeps the portal's restore tokens
    // and the camera bubble's size and place, and must outlive the platform;
    // `soundServerReachable` answers the microphone's access check (absent: never
    // reachable). Under a plain QCoreApplication (enough to record unless
    // capabilities().listsDisplaysThroughWindowSystem) there are no windows, so the pieces
    // for them stay empty: floatingWindows, clickMonitor, hotKeyGrabber, makeCameraBubble.
    std::unique_ptr<Platform> load(DefaultsStore& defaults, std::function<bool()> soundServerReachable = nullptr) const;

    // Where the desktop's chooser picks the window: whether its answer is kept, so the next
    // window recording takes the same window without asking. The app asks each time (the
    // window is the user's pick for that recording); tandry-record keeps it for scripts.
    void setRemembersChosenWindow(bool remembers) { remembersChosenWindow_ = remembers; }

private:
    bool onDesktop(const char* name) const;

    CaptureBackendChoice::Backend backend_;
    QString currentDesktop_;
    bool remembersChosenWindow_ = false;
};
