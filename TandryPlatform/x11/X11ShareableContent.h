#pragma once

#include "pipeline/ShareableContent.h"

#include <functional>
#include <optional>
#include <string>

class X11Connection;

// Reads the displays (RandR monitors, primary first), the client windows front to back
// (_NET_CLIENT_LIST_STACKING, or the root's children without a window manager) and their
// applications. The server speaks pixels; the content speaks points, each display at the
// point-to-pixel scale that `scaleOf` gives for it (its RandR monitor's name and native
// frame), and every window at the scale of the display showing most of it.
struct X11ShareableContent {
    X11ShareableContent() = delete;

    using ScaleLookup = std::function<double(const std::string& name, const Rect& nativeFrame)>;

    // Without `scaleOf` every display has scale 1 (points are pixels).
    static std::optional<ShareableContent> read(X11Connection& x, std::string* error, const ScaleLookup& scaleOf = {});
    // The displays alone (a few requests, where `read` asks about every window too).
    static std::vector<CaptureDisplay> readDisplays(X11Connection& x, const ScaleLookup& scaleOf = {});

    // Global screen coordinates (bottom-left origin, y up) of a rectangle given in Qt's
    // global points (root origin, y down), relative to the primary display's frame there.
    static Rect globalFrame(const Rect& points, const Rect& primaryPoints);
};
