#pragma once

#include <functional>
#include <optional>
#include <string>

// Which screen capture service this session needs, decided once at start: X11 on an X11
// session; the ScreenCast portal on a Wayland session (WAYLAND_DISPLAY set, or
// XDG_SESSION_TYPE=wayland), where X11 sees only its own (Xwayland) windows and the
// screen reads black. TANDRY_CAPTURE=x11 or =portal overrides either way. PlatformLoader
// builds the chosen backend's services.
struct CaptureBackendChoice {
    enum class Backend { x11, portal };
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    CaptureBackendChoice() = delete;

    static Backend choose(const Environment& environment);
    // From this process's environment.
    static Backend current();
    static const char* name(Backend backend);
};
