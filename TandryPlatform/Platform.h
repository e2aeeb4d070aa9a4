#pragma once

#include "control/RecorderWindows.h"
#include "pipeline/CaptureStream.h"
#include "pipeline/Permissions.h"
#include "settings/HotKeyGrabber.h"
#include "views/GlobalClickMonitor.h"
#include "windows/FloatingWindowSupport.h"

#include <cstdint>
#include <functional>
#include <memory>

// What this desktop offers, as the loader found it at start. The program goes by these
// answers, never by the name of a capture backend or a desktop.
struct PlatformCapabilities {
    // How the window of a window recording is picked.
    using WindowPick = RecorderWindows::WindowPick;

    // How the global hot key reaches the desktop.
    enum class HotKeyRegistration {
        x11Grab,               // a passive key grab on the X root window
        globalShortcutsPortal, // the GlobalShortcuts portal, where the desktop has it
        desktopService,        // the desktop's own shortcut service (KGlobalAccel, a GNOME custom keybinding)
        none,                  // nothing: `tandry --toggle`, bound by the user, is the way
    };

    // Known from the backend alone, and settled by PlatformLoader::load: a portal whose
    // screen sharing offers no windows (wlroots desktops) picks none.
    WindowPick windowPick = WindowPick::ownPicker;
    HotKeyRegistration hotKey = HotKeyRegistration::x11Grab;
    // A tray host was there at launch (a StatusNotifierWatcher on the session bus with a
    // host registered, or an XEmbed tray manager); probed by PlatformLoader::load, taken as
    // there before. Without one the options panel shows as an ordinary window. The status
    // item is made either way, so it appears in a tray that comes later.
    bool hasTray = true;
    // The displays are listed through the window system (the ScreenCast portal names none
    // before a session starts), so a program that never shows a window still needs a
    // QGuiApplication to record.
    bool listsDisplaysThroughWindowSystem = false;
};

// The desktop's chooser, on the portal (capabilities.windowPick desktopChooser, or none
// where the portal offered no windows at load: it is asked again at each pick).
struct DesktopWindowChooser {
    // Whether the desktop's screen sharing offers single windows; asked at each pick, on
    // the main thread.
    std::function<bool()> offersWindows;
    // The one window the capture service lists there: whichever the chooser picks when
    // the recording starts.
    uint32_t chosenWindowID = 0;
};

// The desktop's services in one bundle, made once at start by PlatformLoader. The app,
// tandry-record and the tests take their pieces from here. Main thread only.
struct Platform {
    PlatformCapabilities capabilities;
    // Displays, windows and the streams that record them.
    std::unique_ptr<CaptureService> capture;
    // Screen, microphone and camera access.
    std::unique_ptr<Permissions> permissions;
    // The global hot key, registered as capabilities.hotKey says.
    std::unique_ptr<HotKeyGrabber> hotKeyGrabber;
    // Presses anywhere on the desktop, so the panel closes on a click elsewhere; the
    // status bar takes it over.
    std::unique_ptr<GlobalClickMonitor> clickMonitor;
    // For the floating windows; the app installs it (FloatingWindowSupport::install)
    // before its first window.
    std::unique_ptr<FloatingWindowSupport> floatingWindows;
    // The camera bubble; it keeps its size and place in the settings the loader was given.
    std::function<std::unique_ptr<CameraBubbleWindow>()> makeCameraBubble;
    DesktopWindowChooser windowChooser;
};
