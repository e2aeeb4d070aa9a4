/*
 * Parameterised test of WaylandOutputs::pixelsPerXPixel, which gives the ratio of output pixels to
 * X screen pixels for an X frame. When the frame matches an output's layout rectangle the ratio is
 * pixel size over layout size, for example 1920 / 1280 = 1.5; a frame already at pixel size, an
 * unmatched frame or no outputs give 1.
 */
#include "portal/WaylandOutputs.h"

#include <gtest/gtest.h>

namespace {

struct ScaleCase {
    const char* what;
    std::vector<WaylandOutput> outputs;
    Rect xFrame;
    double expected;
};

class WaylandOutputsScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(WaylandOutputsScale, PixelsPerXPixel)
{
    const ScaleCase& c = GetParam();
    EXPECT_DOUBLE_EQ(WaylandOutputs::pixelsPerXPixel(c.outputs, c.xFrame), c.expected) << c.what;
}

// Second value is the place and size in the layout, third the size in pixels, so 1280 / 640 gives
// the 200 % noted.
const WaylandOutput laptop{"eDP-1", {0, 0, 640, 360}, {1280, 720}};          // 200 %
const WaylandOutput monitor{"DP-1", {640, 0, 1280, 720}, {1920, 1080}};      // 150 %
const WaylandOutput plain{"HDMI-A-1", {1920, 0, 1920, 1080}, {1920, 1080}};  // 100 %

// Cases are named by index because googletest test names may not hold the spaces and percent signs
// of the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WaylandOutputsScale,
    testing::Values(
        ScaleCase{"an output at 200 %, shown by Xwayland at its layout size", {laptop}, {0, 0, 640, 360}, 2},
        ScaleCase{"the one at 150 % among three, found by its place", {laptop, monitor, plain}, {640, 0, 1280, 720}, 1.5},
        ScaleCase{"the unscaled one among three", {laptop, monitor, plain}, {1920, 0, 1920, 1080}, 1},
        // An Xwayland that knows no layout sizes shows the output's pixels as they are.
        ScaleCase{"a lone output whose X screen has its pixels", {{"", {0, 0, 640, 360}, {1280, 720}}}, {0, 0, 1280, 720}, 1},
        ScaleCase{"a layout size rounded on one side", {{"", {0, 0, 911, 512}, {1366, 768}}}, {0, 0, 911, 512}, 1366.0 / 911},
        ScaleCase{"a quarter-turned output", {{"", {0, 0, 540, 960}, {1080, 1920}}}, {0, 0, 540, 960}, 2},
        ScaleCase{"no compositor", {}, {0, 0, 1280, 720}, 1},
        ScaleCase{"a screen no output shows, among several", {laptop, plain}, {5000, 0, 800, 600}, 1}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return "case" + std::to_string(info.index); });

} // namespace
