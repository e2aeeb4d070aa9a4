#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

// Geometry is in points unless a name says pixels. Three conventions meet here:
// - global screen coordinates: origin at the bottom-left of the primary screen, y up;
// - global window-list coordinates: origin at the top-left of the primary screen, y down;
// - display-local coordinates: origin at the top-left of one display, y down.

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The min/max accessors accept a negative width or height (the edges swap).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Pure capture arithmetic; no instances.
struct CaptureGeometry {
    CaptureGeometry() = delete;

    // The smallest width and height of an area the picker accepts.
    static constexpr double minimumSelectionSide = 40;

    // Output size in pixels: pointSize × scale, shrunk (never enlarged) so that the long side
    // fits max(cap) and the short side min(cap), then each side rounded down, raised to 2 and
    // made even. Outside the domain (a NaN, infinite or negative input anywhere, or a side of
    // pointSize × scale at or beyond 2^63) the result is the 2 × 2 floor.
    static PixelSize outputPixelSize(Size pointSize, double scale, std::optional<Size> cap);

    // An area in global screen coordinates, clipped to the frame of its screen, in that
    // display's local coordinates with every field rounded half away from zero. The zero
    // rectangle when the two share no area (touching edges or a NaN included).
    static Rect displayLocalRect(Rect area, Rect screenFrame);

    // A window-list rectangle in global screen coordinates; no rounding.
    static Rect cocoaRect(Rect fromQuartz, double primaryScreenHeight);

    // The rectangle spanned by two drag corners, grown to whole-number edges (origin down,
    // far edges up).
    static Rect normalizedSelection(Point from, Point to);
};
