#include "x11/X11RegionMirror.h"

#include <cstring>
#include <vector>

X11RegionMirror::X11RegionMirror(xcb_connection_t* connection, int x, int y, int width, int height)
    : image_(connection), x_(x), y_(y), width_(width), height_(height),
      mirrorBytes_(size_t(width) * size_t(height) * 4)
{
}

const BgraImage* X11RegionMirror::update(xcb_drawable_t drawable, const DirtyRegion& changed)
{
    // Parts land after the copy, tightly packed, and are then copied into place row by row.
    // Past half the picture one whole read is cheaper than the parts and the copying.
    const int64_t whole = int64_t(width_) * height_;
    const bool everything = !valid_ || changed.area() * 2 > whole;
    std::vector<X11ShmImage::Part> parts;
    if (everything) {
        parts.push_back({x_, y_, width_, height_, 0});
    } else {
        size_t offset = mirrorBytes_;
        for (const PixelRect& r : changed.rects()) {
            parts.push_back({x_ + r.x, y_ + r.y, r.width, r.height, offset});
            offset += size_t(r.width) * size_t(r.height) * 4;
        }
    }
    uint8_t* memory = image_.readParts(drawable, parts, mirrorBytes_ + mirrorBytes_ / 2);
    if (!memory) {
        valid_ = false;
        return nullptr;
    }
    const size_t stride = size_t(width_) * 4;
    if (everything) {
        lastRead_.clear();
        lastRead_.add(PixelRect{0, 0, width_, height_});
    } else {
        for (size_t i = 0; i < parts.size(); ++i) {
            const PixelRect& r = changed.rects()[i];
            const uint8_t* from = memory + parts[i].offset;
            for (int row = 0; row < r.height; ++row)
                std::memcpy(memory + (size_t(r.y) + size_t(row)) * stride + size_t(r.x) * 4,
                            from + size_t(row) * size_t(r.width) * 4, size_t(r.width) * 4);
        }
        lastRead_ = changed;
    }
    valid_ = true;
    picture_ = {memory, width_, height_, int(stride)};
    return &picture_;
}
