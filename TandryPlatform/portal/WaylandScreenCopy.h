#pragma once

#include "pipeline/CaptureGeometry.h"

#include <cstdint>
#include <optional>
#include <vector>

// One picture of a Wayland output, read straight from a compositor that offers the
// wlroots screen-copy protocol (sway and other wlroots desktops).
//
// Why: the wlroots desktops' ScreenCast portal copies the output only where it changed
// since its own last copy, and it keeps one connection to the compositor for all its
// screen shares. A share started on a still screen after an earlier one therefore gets
// no picture at all until something on the screen moves, and a recording of a slide
// would have nothing to show. A plain copy (not "with damage") makes the compositor
// send the output's current picture at once; the portal's stream then goes on from it.
namespace WaylandScreenCopy {

struct Picture {
    std::vector<uint8_t> pixels; // B, G, R, X in memory, rows top to bottom
    int width = 0;
    int height = 0;
    int stride = 0;
};

// The current picture of the output at `logical` (its position and size in the
// compositor's layout, as the portal reported them; any output when there is only one),
// with the pointer drawn in when `withCursor`. Nothing without a Wayland compositor that
// offers the protocol, when no output fits, or when no picture came within `timeoutMs`.
std::optional<Picture> capture(const std::optional<Rect>& logical, bool withCursor, int timeoutMs = 1000);

} // namespace WaylandScreenCopy
