#pragma once

#include "pipeline/CaptureGeometry.h"

#include <optional>
#include <string>
#include <vector>

// How one display's points map onto the X server's pixels. Points are Qt's
// device-independent pixels; `scale` is the display's device pixel ratio (pixels per
// point), fractional ones included. Like Qt, a display keeps its top-left corner in both
// units, so a pixel p of the display is at the point origin + (p − origin) ÷ scale, and
// both are measured from the root window's top-left, y down.
//
// Worked values for a display whose native frame starts at (960, 0):
//
//     scale   pixels (x, y, w, h)       points
//     1       (1060, 100, 400, 300)     (1060, 100, 400, 300)
//     1.5     (1263, 303, 400, 300)     (1162, 202, 266.67, 200)
//     2       (1060, 100, 400, 300)     (1010, 50, 200, 150)
struct DisplayScale {
    Rect nativeFrame; // root pixels
    double scale = 1;

    Rect toPoints(const Rect& pixels) const;
    Rect toPixels(const Rect& points) const;
    // The display itself, in points.
    Rect pointFrame() const { return toPoints(nativeFrame); }

    // The display of `displays` showing the largest part of a rectangle in root pixels
    // (the first one when none shows any), whose scale converts that rectangle: a window
    // across two displays is measured by the one it mostly lies on, as Qt does.
    static const DisplayScale& showingMostOf(const std::vector<DisplayScale>& displays, const Rect& pixels);

    // The scale Qt draws at on the RandR monitor `name` whose native frame is given: its
    // screen's device pixel ratio (Xft.dpi, QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS), found
    // by name, else by frame, else the primary screen's. 1 without a GUI application (a
    // command-line tool then works in pixels throughout) or off its thread, where Qt's
    // screens may not be read.
    static double ofMonitor(const std::string& name, const Rect& nativeFrame);

    // A place in root pixels in Qt's global points, through the scale of the screen that
    // shows it; nothing off every screen, without a GUI application or off its thread.
    static std::optional<Point> pointAtPixel(Point pixel);
};
