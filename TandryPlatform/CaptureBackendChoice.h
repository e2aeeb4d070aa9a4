#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CaptureService;
class DefaultsStore;

// Which screen capture service this session needs, decided once at start: X11 on an X11
// session; the ScreenCast portal on a Wayland session (WAYLAND_DISPLAY set, or
// XDG_SESSION_TYPE=wayland), where X11 sees only its own (Xwayland) windows and the
// screen reads black. TANDRY_CAPTURE=x11 or =portal overrides either way.
struct CaptureBackendChoice {
    enum class Backend { x11, portal };
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    CaptureBackendChoice() = delete;

    static Backend choose(const Environment& environment);
    // From this process's environment.
    static Backend current();
    // The service for `backend`; the portal's keeps its restore tokens in `defaults`
    // (may be null).
    static std::unique_ptr<CaptureService> makeService(Backend backend, DefaultsStore* defaults);
    static const char* name(Backend backend);

    // Before the QApplication exists. On a Wayland session with Xwayland the windows stay
    // on X11 (QT_QPA_PLATFORM=xcb) unless the user chose a platform: only there can the
    // picker cover every display, the HUD and toasts place themselves and stay above,
    // and the hot key and the window list work at all. Recording still goes through the
    // portal.
    static void chooseWindowSystem();
};
