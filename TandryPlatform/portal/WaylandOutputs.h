#pragma once

#include "pipeline/CaptureGeometry.h"

#include <string>
#include <vector>

// The Wayland compositor's outputs as the compositor itself describes them. Tandry's
// windows live on Xwayland, which sees every output at its logical size (points of the
// compositor's layout): on an output scaled 200 % the X screen is half the output's
// pixels. The ScreenCast portal streams the output's real pixels, so the recording's size
// is measured here, from the output's current mode against its logical size.
struct WaylandOutput {
    std::string name;  // the connector ("HEADLESS-1", "Virtual-1"); empty if not told
    Rect logical;      // position and size in the compositor's layout, y down
    Size pixels;       // the current mode, as the picture on the output is upright

};

namespace WaylandOutputs {

// Asks the compositor of $WAYLAND_DISPLAY (a few round trips, well under a second). Empty
// without a Wayland compositor or when it does not say where its outputs lie.
std::vector<WaylandOutput> list();

// The output showing the X screen frame `xFrame` (Xwayland's pixels, which are layout
// points): the one whose logical rectangle matches it within a pixel, or the only output;
// null if none fits.
const WaylandOutput* showing(const std::vector<WaylandOutput>& outputs, const Rect& xFrame);

// Output pixels per X pixel on the X screen frame `xFrame`: 2 where Xwayland shows an
// output scaled 200 % at its layout size, 1 where the X screen has the output's own
// pixels or no output is known.
double pixelsPerXPixel(const std::vector<WaylandOutput>& outputs, const Rect& xFrame);

} // namespace WaylandOutputs
