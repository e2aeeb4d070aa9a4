#include "pipeline/CaptureGeometry.h"

#include <cmath>

namespace {

constexpr PixelSize minimumPixelSize{2, 2};

// 2^63: the first double beyond the int64 range.
constexpr double int64Limit = 9223372036854775808.0;

bool usable(double value) { return std::isfinite(value) && value >= 0; }

bool hasNaN(const Rect& rect)
{
    return std::isnan(rect.x) || std::isnan(rect.y) || std::isnan(rect.width) || std::isnan(rect.height);
}

// Floor, at least 2, then even.
int64_t pixelSide(double side)
{
    const auto whole = std::max<int64_t>(static_cast<int64_t>(std::floor(side)), 2);
    return whole & ~int64_t{1};
}

// A whole number for a product that missed it by rounding error only.
double snapped(double value)
{
    const double whole = std::round(value);
    return std::abs(value - whole) <= 1e-9 * std::max(1.0, std::abs(value)) ? whole : value;
}

} // namespace

PixelSize CaptureGeometry::outputPixelSize(Size pointSize, double scale, std::optional<Size> cap)
{
    if (!usable(pointSize.width) || !usable(pointSize.height) || !usable(scale))
        return minimumPixelSize;
    if (cap && (!usable(cap->width) || !usable(cap->height)))
        return minimumPixelSize;
    double width = snapped(pointSize.width * scale);
    double height = snapped(pointSize.height * scale);
    if (!(width < int64Limit && height < int64Limit))
        return minimumPixelSize;

    if (cap) {
        const bool landscape = width >= height;
        double& longSide = landscape ? width : height;
        double& shortSide = landscape ? height : width;
        const double capLong = std::max(cap->width, cap->height);
        const double capShort = std::min(cap->width, cap->height);
        // A zero side never limits (its ratio would be infinite).
        const bool longLimits = longSide > 0 && capLong < longSide;
        const bool shortLimits = shortSide > 0 && capShort < shortSide;
        // The winning side becomes its cap exactly and the other is scaled by the exact
        // fraction cap ÷ side: multiplying by a rounded factor can land just below a whole
        // number and lose a pixel pair. Ratios are compared by cross-multiplying.
        if (longLimits && (!shortLimits || capLong * shortSide < capShort * longSide)) {
            shortSide = shortSide * capLong / longSide;
            longSide = capLong;
        } else if (longLimits && capLong * shortSide == capShort * longSide) {
            longSide = capLong;
            shortSide = capShort;
        } else if (shortLimits) {
            longSide = longSide * capShort / shortSide;
            shortSide = capShort;
        }
    }
    return {pixelSide(width), pixelSide(height)};
}

Rect CaptureGeometry::displayLocalRect(Rect area, Rect screenFrame)
{
    if (hasNaN(area) || hasNaN(screenFrame))
        return Rect{};
    const double minX = std::max(area.minX(), screenFrame.minX());
    const double maxX = std::min(area.maxX(), screenFrame.maxX());
    const double minY = std::max(area.minY(), screenFrame.minY());
    const double maxY = std::min(area.maxY(), screenFrame.maxY());
    if (!(maxX > minX && maxY > minY))
        return Rect{};
    // An axis the screen does not clip keeps the area's own extent: max − min can land a
    // hair below a half (958.6 + 78.5 − 958.6 < 78.5) and round the wrong way.
    const bool clipsX = area.minX() < screenFrame.minX() || area.maxX() > screenFrame.maxX();
    const bool clipsY = area.minY() < screenFrame.minY() || area.maxY() > screenFrame.maxY();
    return Rect{
        std::round(minX - screenFrame.minX()),
        std::round(screenFrame.maxY() - maxY),
        std::round(clipsX ? maxX - minX : std::abs(area.width)),
        std::round(clipsY ? maxY - minY : std::abs(area.height)),
    };
}

Rect CaptureGeometry::cocoaRect(Rect fromQuartz, double primaryScreenHeight)
{
    return Rect{
        fromQuartz.minX(),
        primaryScreenHeight - fromQuartz.maxY(),
        std::abs(fromQuartz.width),
        std::abs(fromQuartz.height),
    };
}

Rect CaptureGeometry::normalizedSelection(Point from, Point to)
{
    // Far edges come straight from the points: origin + size can overshoot a whole number
    // by one ulp and then round up a point too far.
    const double left = std::floor(std::min(from.x, to.x));
    const double bottom = std::floor(std::min(from.y, to.y));
    const double right = std::ceil(std::max(from.x, to.x));
    const double top = std::ceil(std::max(from.y, to.y));
    return Rect{left, bottom, right - left, top - bottom};
}

Rect CaptureGeometry::normalizedSelection(Point from, Point to, Point gridOrigin, double scale)
{
    if (!(std::isfinite(scale) && scale > 0))
        scale = 1;
    constexpr double onLine = 1e-6; // pixels
    const auto pixels = [&](double points, double origin) { return (points - origin) * scale; };
    const double left = std::floor(pixels(std::min(from.x, to.x), gridOrigin.x) + onLine);
    const double bottom = std::floor(pixels(std::min(from.y, to.y), gridOrigin.y) + onLine);
    const double right = std::ceil(pixels(std::max(from.x, to.x), gridOrigin.x) - onLine);
    const double top = std::ceil(pixels(std::max(from.y, to.y), gridOrigin.y) - onLine);
    return Rect{gridOrigin.x + left / scale, gridOrigin.y + bottom / scale, (right - left) / scale, (top - bottom) / scale};
}

Rect CaptureGeometry::displayLocalRect(Rect area, Rect screenFrame, double scale)
{
    if (!(std::isfinite(scale) && scale > 0))
        scale = 1;
    if (scale == 1)
        return displayLocalRect(area, screenFrame);
    // Both rectangles in the screen's pixels, measured from its bottom-left corner.
    const auto pixels = [&](const Rect& r) {
        return Rect{(r.x - screenFrame.x) * scale, (r.y - screenFrame.y) * scale, r.width * scale, r.height * scale};
    };
    const Rect local = displayLocalRect(pixels(area), pixels(screenFrame));
    return Rect{local.x / scale, local.y / scale, local.width / scale, local.height / scale};
}
