/*
 * Converts rectangles between root-window pixels and Qt points for one display, keeping the
 * display's top-left corner fixed in both units, and picks a display or scale for a place. The
 * conversions and showingMostOf use only the values passed in. ofMonitor and pointAtPixel read
 * QGuiApplication's screens, and only on the GUI thread.
 */
#include "x11/DisplayScale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>

Rect DisplayScale::toPoints(const Rect& pixels) const
{
    // A scale of zero or below counts as 1, so an unset display never divides by zero.
    const double k = scale > 0 ? scale : 1;
    // With the frame at x 960 and scale 1.5, pixel x 1263 gives 960 + 303 / 1.5 = 1162, and width
    // 400 gives 266.67.
    return {nativeFrame.x + (pixels.x - nativeFrame.x) / k, nativeFrame.y + (pixels.y - nativeFrame.y) / k,
            pixels.width / k, pixels.height / k};
}

Rect DisplayScale::toPixels(const Rect& points) const
{
    const double k = scale > 0 ? scale : 1;
    return {nativeFrame.x + (points.x - nativeFrame.x) * k, nativeFrame.y + (points.y - nativeFrame.y) * k,
            points.width * k, points.height * k};
}

const DisplayScale& DisplayScale::showingMostOf(const std::vector<DisplayScale>& displays, const Rect& pixels)
{
    // An empty list returns a static scale-1 display, so the reference is always valid; otherwise
    // it points into `displays`, which must outlive it.
    static const DisplayScale unscaled;
    if (displays.empty())
        return unscaled;
    const auto shown = [&](const DisplayScale& d) {
        const Rect& f = d.nativeFrame;
        const double w = std::min(f.maxX(), pixels.maxX()) - std::max(f.minX(), pixels.minX());
        const double h = std::min(f.maxY(), pixels.maxY()) - std::max(f.minY(), pixels.minY());
        // Overlap area, zero when the rectangles only touch or miss each other.
        return w > 0 && h > 0 ? w * h : 0.0;
    };
    const DisplayScale* best = &displays.front();
    double bestShown = shown(*best);
    for (const DisplayScale& d : displays) {
        const double s = shown(d);
        // The strict comparison keeps the earliest display on a tie, including when no display
        // shows any part.
        if (s > bestShown) {
            best = &d;
            bestShown = s;
        }
    }
    return *best;
}

double DisplayScale::ofMonitor(const std::string& name, const Rect& nativeFrame)
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return 1;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QString wanted = QString::fromStdString(name);
    // A match by name comes first; an empty name matches nothing.
    for (const QScreen* screen : screens)
        if (!wanted.isEmpty() && screen->name() == wanted)
            return screen->devicePixelRatio();
    // Qt keeps a screen's top-left in pixels and gives its size in points (rounded).
    for (const QScreen* screen : screens) {
        const QRect g = screen->geometry();
        const double k = screen->devicePixelRatio();
        // The top-left must match exactly, but the rounded point size times the ratio may miss the
        // pixel size by up to one ratio: 1366 pixels at 1.5 give 911 points, which is 1366.5
        // pixels back, within 1.5.
        if (g.x() == nativeFrame.x && g.y() == nativeFrame.y && std::abs(g.width() * k - nativeFrame.width) <= k
            && std::abs(g.height() * k - nativeFrame.height) <= k)
            return k;
    }
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        return primary->devicePixelRatio();
    return 1;
}

std::optional<Point> DisplayScale::pointAtPixel(Point pixel)
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return std::nullopt;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // Rebuilds the screen's native frame the way ofMonitor matches it, with the top-left in
        // pixels and the size scaled up.
        const DisplayScale display{{double(g.x()), double(g.y()), g.width() * screen->devicePixelRatio(),
                                    g.height() * screen->devicePixelRatio()},
                                   screen->devicePixelRatio()};
        const Rect& n = display.nativeFrame;
        // The bounds are half-open, so a pixel on the edge two screens share belongs to the screen
        // that starts there.
        if (pixel.x >= n.minX() && pixel.x < n.maxX() && pixel.y >= n.minY() && pixel.y < n.maxY())
            return display.toPoints({pixel.x, pixel.y, 0, 0}).origin();
    }
    return std::nullopt;
}
