#include "PlatformLoader.h"

#include "camera/CameraBubble.h"
#include "desktop/DesktopPermissions.h"
#include "desktop/TrayHostProbe.h"
#include "gnome/GnomeCustomShortcutGrabber.h"
#include "kde/KGlobalAccelHotKeyGrabber.h"
#include "portal/PortalCaptureService.h"
#include "portal/PortalHotKeyGrabber.h"
#include "portal/ScreenCastPortal.h"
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

std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber(HotKeyRegistration registration, bool onKde)
{
    switch (registration) {
    case HotKeyRegistration::x11Grab:
        return std::make_unique<XcbHotKeyGrabber>();
    case HotKeyRegistration::globalShortcutsPortal:
        return std::make_unique<PortalHotKeyGrabber>();
    case HotKeyRegistration::desktopService:
        if (onKde)
            return std::make_unique<KGlobalAccelHotKeyGrabber>();
        return std::make_unique<GnomeCustomShortcutGrabber>();
    case HotKeyRegistration::none:
        break;
    }
    return std::make_unique<NoHotKeyGrabber>();
}

} // namespace

PlatformLoader PlatformLoader::forSession()
{
    return PlatformLoader(CaptureBackendChoice::current(), qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

PlatformLoader::PlatformLoader(CaptureBackendChoice::Backend backend, QString currentDesktop)
    : backend_(backend), currentDesktop_(std::move(currentDesktop))
{
}

bool PlatformLoader::onDesktop(const char* name) const
{
    return currentDesktop_.split(':', Qt::SkipEmptyParts).contains(QString(name), Qt::CaseInsensitive);
}

PlatformCapabilities PlatformLoader::capabilities() const
{
    PlatformCapabilities capabilities;
    if (backend_ == Backend::portal) {
        // No X11 grab reaches a Wayland desktop. KDE and GNOME have shortcut services of
        // their own (KGlobalAccel, GNOME's custom shortcuts), which their own programs use
        // and which work where the portal has no GlobalShortcuts (GNOME before 48);
        // elsewhere the portal's global shortcut where the desktop has one.
        // `tandry --toggle` works everywhere.
        capabilities.windowPick = PlatformCapabilities::WindowPick::desktopChooser;
        capabilities.hotKey = onDesktop("KDE") || onDesktop("GNOME") ? HotKeyRegistration::desktopService
                                                                     : HotKeyRegistration::globalShortcutsPortal;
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
        platform->capture = std::make_unique<PortalCaptureService>(
            &defaults, remembersChosenWindow_ ? PortalCaptureService::WindowChoice::remembered
                                              : PortalCaptureService::WindowChoice::askedEachTime);
        // The screen is open where the session bus has a ScreenCast portal.
        permissions->setScreenCaptureCheck([] { return PortalCaptureService::isAvailable(); });
        platform->windowChooser = {[] { return PortalCaptureService::offersWindows(); },
                                   PortalCaptureService::desktopChosenWindow};
        // wlroots desktops share whole outputs only. A portal that does not answer (yet)
        // keeps the chooser: the pick asks again when it comes.
        if (const auto offer = ScreenCastPortal::offer(); offer && !(offer->sourceTypes & ScreenCastPortal::window))
            platform->capabilities.windowPick = PlatformCapabilities::WindowPick::none;
    } else {
        platform->capture = std::make_unique<X11CaptureService>();
    }
    platform->permissions = std::move(permissions);
    if (!showsWindows)
        return platform;
    HotKeyRegistration& hotKey = platform->capabilities.hotKey;
    if (hotKey == HotKeyRegistration::desktopService) {
        // GNOME 48's portal has GlobalShortcuts, and asks the user about the key there; a
        // desktop whose own service is missing may still have the portal.
        const bool serviceThere = onDesktop("KDE") ? KGlobalAccelHotKeyGrabber::isAvailable()
                                                   : GnomeCustomShortcutGrabber::isAvailable();
        if ((onDesktop("GNOME") && PortalHotKeyGrabber::isAvailable()) || !serviceThere)
            hotKey = HotKeyRegistration::globalShortcutsPortal;
    }
    platform->hotKeyGrabber = makeHotKeyGrabber(hotKey, onDesktop("KDE"));
    platform->makeCameraBubble = [&defaults]() -> std::unique_ptr<CameraBubbleWindow> {
        return std::make_unique<CameraBubble>(defaults);
    };
    return platform;
}
