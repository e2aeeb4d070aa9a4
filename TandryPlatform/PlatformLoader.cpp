#include "PlatformLoader.h"

#include "camera/CameraBubble.h"
#include "desktop/DesktopPermissions.h"
#include "desktop/TrayHostProbe.h"
#include "portal/PortalCaptureService.h"
#include "portal/PortalHotKeyGrabber.h"
#include "x11/X11CaptureService.h"
#include "x11/X11FloatingWindowSupport.h"
#include "x11/XInputClickMonitor.h"
#include "x11/XcbHotKeyGrabber.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>

namespace {

using Backend = CaptureBackendChoice::Backend;
using HotKeyRegistration = PlatformCapabilities::HotKeyRegistration;

// Where the desktop takes no key from us: every grab fails, as a refused one does.
class NoHotKeyGrabber final : public HotKeyGrabber {
public:
    bool grab(std::function<void()>) override { return false; }
    void ungrab() override {}
};

std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber(HotKeyRegistration registration)
{
    switch (registration) {
    case HotKeyRegistration::x11Grab:
        return std::make_unique<XcbHotKeyGrabber>();
    case HotKeyRegistration::globalShortcutsPortal:
        return std::make_unique<PortalHotKeyGrabber>();
    case HotKeyRegistration::desktopService:
    case HotKeyRegistration::none:
        break;
    }
    return std::make_unique<NoHotKeyGrabber>();
}

} // namespace

PlatformLoader PlatformLoader::forSession() { return PlatformLoader(CaptureBackendChoice::current()); }

PlatformLoader::PlatformLoader(CaptureBackendChoice::Backend backend) : backend_(backend) {}

PlatformCapabilities PlatformLoader::capabilities() const
{
    PlatformCapabilities capabilities;
    if (backend_ == Backend::portal) {
        // No X11 grab reaches a Wayland desktop: the portal's global shortcut where the
        // desktop has one, and `tandry --toggle` everywhere.
        capabilities.windowPick = PlatformCapabilities::WindowPick::desktopChooser;
        capabilities.hotKey = HotKeyRegistration::globalShortcutsPortal;
        capabilities.listsDisplaysThroughWindowSystem = true;
    }
    return capabilities;
}

void PlatformLoader::chooseWindowSystem() const
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if (backend_ == Backend::portal && (!platform || !*platform) && display && *display)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

std::unique_ptr<Platform> PlatformLoader::load(DefaultsStore& defaults, std::function<bool()> soundServerReachable) const
{
    auto platform = std::make_unique<Platform>();
    platform->capabilities = capabilities();
    // The windows are on X11 with either backend (chooseWindowSystem keeps them on
    // Xwayland); without an X display these do nothing.
    const bool showsWindows = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (showsWindows) {
        platform->capabilities.hasTray = TrayHostProbe::present();
        platform->floatingWindows = std::make_unique<X11FloatingWindowSupport>();
        platform->clickMonitor = std::make_unique<XInputClickMonitor>();
    }

    if (!soundServerReachable)
        soundServerReachable = [] { return false; };
    auto permissions = std::make_unique<DesktopPermissions>(std::move(soundServerReachable));
    if (backend_ == Backend::portal) {
        platform->capture = std::make_unique<PortalCaptureService>(&defaults);
        // The screen is open where the session bus has a ScreenCast portal.
        permissions->setScreenCaptureCheck([] { return PortalCaptureService::isAvailable(); });
        platform->windowChooser = {[] { return PortalCaptureService::offersWindows(); },
                                   PortalCaptureService::desktopChosenWindow};
    } else {
        platform->capture = std::make_unique<X11CaptureService>();
    }
    platform->permissions = std::move(permissions);
    if (!showsWindows)
        return platform;
    platform->hotKeyGrabber = makeHotKeyGrabber(platform->capabilities.hotKey);
    platform->makeCameraBubble = [&defaults]() -> std::unique_ptr<CameraBubbleWindow> {
        return std::make_unique<CameraBubble>(defaults);
    };
    return platform;
}
