#pragma once

#include "media/DirtyRegion.h"
#include "media/FrameConverter.h"
#include "x11/X11ShmImage.h"

#include <xcb/xcb.h>

#include <cstdint>

// A copy of one rectangle of a drawable (the root window of a recorded display), kept
// current by reading back only the parts that changed. When little moves on a large screen
// (a video in a window, a blinking caret) this is most of the cost of a frame saved.
class X11RegionMirror {
public:
    // x, y: the rectangle's origin in the drawable; width × height its size.
    X11RegionMirror(xcb_connection_t* connection, int x, int y, int width, int height);

    // Forgets the copy: the next update reads everything.
    void invalidate() { valid_ = false; }

    // Reads `changed` (rectangle coordinates), or everything when nothing is known yet or
    // most of it changed. The copy, valid until the next update; null when the server
    // refused, after which the copy counts as unknown.
    const BgraImage* update(xcb_drawable_t drawable, const DirtyRegion& changed);

    // What the last successful update read: `changed` or the whole rectangle.
    const DirtyRegion& lastRead() const { return lastRead_; }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    X11ShmImage image_;
    int x_, y_, width_, height_;
    size_t mirrorBytes_;
    bool valid_ = false;
    DirtyRegion lastRead_;
    BgraImage picture_;
};
