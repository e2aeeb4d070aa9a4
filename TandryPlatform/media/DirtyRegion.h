#pragma once

#include "media/FrameConverter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The parts of a picture that changed, kept as a few disjoint rectangles: a rectangle that
// overlaps or touches another merges with it into their bounding box, and past
// `maximumRects` everything merges into one. Reading back or converting a little more than
// changed costs less than many small requests.
class DirtyRegion {
public:
    static constexpr size_t maximumRects = 8;

    void add(PixelRect rect);
    void add(const DirtyRegion& other);
    void clear() { rects_.clear(); }

    bool empty() const { return rects_.empty(); }
    const std::vector<PixelRect>& rects() const { return rects_; }
    // Pixels covered; the rectangles never overlap.
    int64_t area() const;
    PixelRect bounds() const;

    // `rect` cut to 0..width × 0..height, widened first to even edges (NV12 chroma covers
    // 2 × 2 pixels); empty when nothing is left.
    static PixelRect evenClipped(PixelRect rect, int width, int height);

private:
    std::vector<PixelRect> rects_;
};
