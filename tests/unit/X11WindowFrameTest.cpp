#include "x11/X11WindowFrame.h"

#include <gtest/gtest.h>

#include <ostream>

inline bool operator==(const PixelRect& a, const PixelRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline void PrintTo(const PixelRect& r, std::ostream* os) { *os << r.width << 'x' << r.height << '+' << r.x << '+' << r.y; }

namespace {

using Extents = X11WindowFrame::Extents;

struct VisibleCase {
    const char* name;
    PixelRect outer;
    PixelRect client;
    std::optional<Extents> frame;  // _NET_FRAME_EXTENTS
    std::optional<Extents> shadow; // _GTK_FRAME_EXTENTS
    PixelRect visible;
};

class VisibleRect : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleRect, IsTheWindowAsTheUserSeesIt)
{
    const VisibleCase& c = GetParam();
    EXPECT_EQ(X11WindowFrame::visibleRect(c.outer, c.client, c.frame, c.shadow), c.visible);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleRect,
    testing::Values(
        // A reparenting window manager: a title bar of 20 and borders of 1 and 5.
        VisibleCase{"framed", {300, 200, 402, 325}, {301, 220, 400, 300}, Extents{1, 1, 20, 5}, std::nullopt,
                    {300, 200, 402, 325}},
        VisibleCase{"framedWithoutExtentsProperty", {300, 200, 402, 325}, {301, 220, 400, 300}, std::nullopt,
                    std::nullopt, {300, 200, 402, 325}},
        // A frame larger than what it draws (invisible resize borders): the extents decide.
        VisibleCase{"frameWithInvisibleBorders", {290, 190, 422, 345}, {301, 220, 400, 300}, Extents{1, 1, 20, 5},
                    std::nullopt, {300, 200, 402, 325}},
        VisibleCase{"bare", {300, 200, 400, 300}, {300, 200, 400, 300}, std::nullopt, std::nullopt, {300, 200, 400, 300}},
        VisibleCase{"xBorder", {300, 200, 404, 304}, {302, 202, 400, 300}, std::nullopt, std::nullopt,
                    {300, 200, 404, 304}},
        // Client-side decorations in a frame without decorations, and with no window manager.
        VisibleCase{"clientSide", {200, 250, 440, 340}, {200, 250, 440, 340}, Extents{0, 0, 0, 0}, Extents{20, 20, 15, 25},
                    {220, 265, 400, 300}},
        VisibleCase{"clientSideUnmanaged", {200, 250, 440, 340}, {200, 250, 440, 340}, std::nullopt,
                    Extents{20, 20, 15, 25}, {220, 265, 400, 300}},
        // Decorations around a client that also draws a shadow: the decorations are the edge.
        VisibleCase{"clientSideFramedAnyway", {199, 230, 442, 365}, {200, 250, 440, 340}, Extents{1, 1, 20, 5},
                    Extents{20, 20, 15, 25}, {199, 230, 442, 365}},
        // Extents that leave nothing: the whole top-level rather than nothing at all.
        VisibleCase{"shadowWiderThanTheWindow", {0, 0, 100, 100}, {0, 0, 100, 100}, std::nullopt,
                    Extents{60, 60, 0, 0}, {0, 0, 100, 100}},
        VisibleCase{"extentsBeyondTheTopLevel", {300, 200, 400, 300}, {300, 200, 400, 300}, Extents{50, 50, 50, 50},
                    std::nullopt, {300, 200, 400, 300}}),
    [](const testing::TestParamInfo<VisibleCase>& info) { return info.param.name; });

} // namespace
