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
    // made even. A product within a billionth of a whole number is taken as that number: a
    // size that came from pixels through a fractional scale (400 ÷ 1.5 × 1.5) lands a hair
    // off its pixels. Outside the domain (a NaN, infinite or negative input anywhere, or a side of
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

    // At a fractional scale a whole point is no whole pixel, so the two functions above
    // would move an area's edges off the pixels the user dragged to. These do the same on
    // the pixel grid of a display with `scale` pixels per point.

    // normalizedSelection with its edges grown to whole pixels of a display whose top-left
    // corner is at `gridOrigin`; a corner within a millionth of a pixel of a grid line is on
    // it. With scale 2 and origin (0, 0), a drag from (10.3, 5) to (20.6, 9.75) gives
    // (10, 5, 10.5, 5); with scale 1.5, a drag from (435.333, 235.333) to (702, 435.333)
    // gives the 400 × 300 pixels in between exactly.
    static Rect normalizedSelection(Point from, Point to, Point gridOrigin, double scale);

    // displayLocalRect rounded to whole pixels of the screen instead of whole points, still
    // given in points (so every field times `scale` is whole). Scale 1 is displayLocalRect.
    static Rect displayLocalRect(Rect area, Rect screenFrame, double scale);
};
