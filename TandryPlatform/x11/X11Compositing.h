#pragma once

// Whether a compositing manager runs on the X display: it owns the _NET_WM_CM_Sn
// selection of the screen. Without one, translucent windows are not blended with what lies
// beneath them and show their own pixels (black where clear).
struct X11Compositing {
    X11Compositing() = delete;

    // False when the display cannot be reached.
    static bool isActive();
};
