/*
 * Collects changed areas as a short list of rectangles. add grows each new rectangle by every one
 * it touches, repeating until none is left, and collapses the list to its bounding box past the
 * cap. area sums the list and bounds unites it. evenClipped stands alone and aligns a rectangle to
 * the 2 × 2 chroma grid.
 */
#include "media/DirtyRegion.h"

#include <algorithm>

namespace {

bool touches(const PixelRect& a, const PixelRect& b)
{
    // Shared edges count as touching, so a rectangle ending at x 10 and one starting there merge.
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

PixelRect united(const PixelRect& a, const PixelRect& b)
{
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

} // namespace

void DirtyRegion::add(PixelRect rect)
{
    // Rectangles with no area are ignored.
    if (rect.width <= 0 || rect.height <= 0)
        return;
    // A merged box may reach rectangles the original did not, so look again after each merge.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = rects_.begin(); it != rects_.end(); ++it) {
            if (touches(*it, rect)) {
                rect = united(*it, rect);
                // Erasing invalidates the iterator, so the scan breaks and starts again.
                rects_.erase(it);
                merged = true;
                break;
            }
        }
    }
    rects_.push_back(rect);
    if (rects_.size() > maximumRects) {
        const PixelRect all = bounds();
        rects_.assign(1, all);
    }
}

void DirtyRegion::add(const DirtyRegion& other)
{
    for (const PixelRect& rect : other.rects_)
        add(rect);
}

int64_t DirtyRegion::area() const
{
    int64_t total = 0;
    for (const PixelRect& rect : rects_)
        total += int64_t(rect.width) * rect.height;
    return total;
}

PixelRect DirtyRegion::bounds() const
{
    if (rects_.empty())
        return {};
    PixelRect all = rects_.front();
    for (const PixelRect& rect : rects_)
        all = united(all, rect);
    return all;
}

PixelRect DirtyRegion::evenClipped(PixelRect rect, int width, int height)
{
    int left = std::max(0, rect.x), top = std::max(0, rect.y);
    int right = std::min(width, rect.x + rect.width), bottom = std::min(height, rect.y + rect.height);
    if (right <= left || bottom <= top)
        return {};
    // For x 3, y 1, 4 × 4 in a 7 × 7 picture, the result is left 2, top 0, right min(6, 8) 6,
    // bottom 6, giving {2, 0, 4, 6}.
    left &= ~1;
    top &= ~1;
    right = std::min(width & ~1, (right + 1) & ~1);
    bottom = std::min(height & ~1, (bottom + 1) & ~1);
    // A one-pixel column at x 6 of a 7-wide picture rounds to left 6 and right 6, and so comes out
    // empty.
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}
