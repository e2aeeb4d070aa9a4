#pragma once

#include "pipeline/CaptureGeometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What can be captured right now: the displays, the windows front to back, and the
// applications that own them. A snapshot; it does not follow later changes.

struct CaptureDisplay {
    uint32_t displayID = 0;      // stable while the display exists
    std::string name;            // the output's name, e.g. "DP-1"
    Rect frame;                  // global screen coordinates (points, bottom-left origin, y up)
    Rect nativeFrame;            // the same display in the server's pixels, top-left origin
    double pointPixelScale = 1;  // pixels per point
    bool isPrimary = false;
};

struct CaptureWindow {
    // Layer 0 is an ordinary application window; docks, desktops, menus, notifications,
    // tooltips and keep-above windows are on other layers.
    enum Layer : int { normal = 0, above = 3, dock = 20, menu = 24, notification = 25, tooltip = 26, desktop = -1000 };

    uint32_t windowID = 0; // the X window of the client (not the frame)
    // As the user sees it, the window manager's decorations included and a client-drawn
    // shadow excluded; global window-list coordinates (points, top-left origin, y down).
    Rect frame;
    int layer = normal;
    double alpha = 1;      // 0 … 1, from _NET_WM_WINDOW_OPACITY
    int64_t processID = 0; // 0 when the client did not say
    std::string applicationName;
    std::optional<std::string> title;
    bool isOnScreen = true;
};

struct CaptureApplication {
    int64_t processID = 0;
    std::string applicationName;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;    // primary first
    std::vector<CaptureWindow> windows;      // front-most first
    std::vector<CaptureApplication> applications;
};
