#pragma once

#include "pipeline/ShareableContent.h"

#include <optional>
#include <string>

class X11Connection;

// Reads the displays (RandR monitors, primary first), the client windows front to back
// (_NET_CLIENT_LIST_STACKING, or the root's children without a window manager) and their
// applications. Every display has scale 1: the X server works in pixels and so do we.
struct X11ShareableContent {
    X11ShareableContent() = delete;

    static std::optional<ShareableContent> read(X11Connection& x, std::string* error);

    // Global screen coordinates (bottom-left origin, y up) of a rectangle given in root
    // pixels, relative to the primary display's native frame.
    static Rect globalFrame(const Rect& native, const Rect& primaryNative);
};
