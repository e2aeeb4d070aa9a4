// Points and the X server's pixels on displays at fractional and whole scales, laid out as
// Qt lays them out: a display keeps its top-left corner and shrinks towards it.

#include "x11/DisplayScale.h"
#include "x11/X11ShareableContent.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>


namespace {

// A tolerance of 1e-9 absorbs the rounding that fractional scales leave in the points.
void expectNear(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

struct ConversionCase {
    const char* name;
    DisplayScale display;
    Rect pixels;
    Rect points;
};

// Each case is converted both ways. A display's pixel origin stays put and only the offset from it
// is divided: 960 + (1060 − 960) ÷ 2 = 1010, and −1440 + 250 ÷ 1.25 = −1240.
TEST(DisplayScale, ConvertsBetweenPixelsAndPoints)
{
    const Rect laptop{0, 0, 1920, 1080};
    const Rect right{960, 0, 960, 1080};
    const Rect above{200, -1440, 2560, 1440};
    const std::vector<ConversionCase> cases = {
        {"scale 1", {laptop, 1}, {653, 353, 400, 300}, {653, 353, 400, 300}},
        {"scale 1.25", {laptop, 1.25}, {650, 350, 400, 300}, {520, 280, 320, 240}},
        {"scale 1.5", {laptop, 1.5}, {653, 353, 400, 300}, {653 / 1.5, 353 / 1.5, 400 / 1.5, 200}},
        {"scale 1.75", {laptop, 1.75}, {700, 350, 420, 301}, {400, 200, 240, 172}},
        {"scale 2", {laptop, 2}, {653, 353, 400, 300}, {326.5, 176.5, 200, 150}},
        {"the whole display at 1.5", {laptop, 1.5}, laptop, {0, 0, 1280, 720}},
        {"second display at 2 keeps its corner", {right, 2}, {1060, 100, 400, 300}, {1010, 50, 200, 150}},
        {"second display at 1.5", {right, 1.5}, {1263, 303, 400, 300}, {1162, 202, 400 / 1.5, 200}},
        {"display above the primary at 1.25", {above, 1.25}, {450, -1190, 500, 250}, {400, -1240, 400, 200}},
        {"a scale of zero is 1", {laptop, 0}, {653, 353, 400, 300}, {653, 353, 400, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(c.display.toPoints(c.pixels), c.points);
        expectNear(c.display.toPixels(c.points), c.pixels);
    }
}

// Worked: a window at x 900..1300 lies 60 wide on the left display and 340 on the right, so it
// takes scale 2. When the window is on no display, the first display's scale is used, and an empty
// list gives scale 1.
TEST(DisplayScale, AWindowIsMeasuredByTheDisplayShowingMostOfIt)
{
    const std::vector<DisplayScale> displays = {{{0, 0, 960, 1080}, 1}, {{960, 0, 960, 1080}, 2}};
    struct Case {
        const char* name;
        Rect window;
        double scale;
    };
    const std::vector<Case> cases = {
        {"wholly on the left", {100, 100, 400, 300}, 1},
        {"wholly on the right", {1100, 100, 400, 300}, 2},
        {"mostly on the right", {900, 100, 400, 300}, 2},
        {"mostly on the left", {700, 100, 400, 300}, 1},
        {"on neither: the primary", {5000, 5000, 10, 10}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayScale::showingMostOf(displays, c.window).scale, c.scale);
    }
    EXPECT_EQ(DisplayScale::showingMostOf({}, {0, 0, 10, 10}).scale, 1);
}

// The test name says the scale is 1 when there is no GUI application.
TEST(DisplayScale, WithoutAGuiApplicationPointsArePixels)
{
    EXPECT_EQ(DisplayScale::ofMonitor("DP-1", {0, 0, 1920, 1080}), 1);
}

// Global screen coordinates (y up from the primary's bottom-left) of displays in points.
TEST(DisplayScale, DisplaysAtTwoScalesInGlobalCoordinates)
{
    const DisplayScale left{{0, 0, 960, 1080}, 1};
    const DisplayScale right{{960, 0, 960, 1080}, 2};
    // The right display's 960 x 1080 pixels at scale 2 are 480 x 540 points. Measured up from the
    // primary's bottom, y = 1080 − 540 = 540.
    const Rect primary = left.pointFrame();
    expectNear(X11ShareableContent::globalFrame(primary, primary), {0, 0, 960, 1080});
    expectNear(X11ShareableContent::globalFrame(right.pointFrame(), primary), {960, 540, 480, 540});
    // The other way round: the primary at 2, a display at 1 beside it.
    const DisplayScale primaryAt2{{0, 0, 1920, 1080}, 2};
    const DisplayScale besideAt1{{1920, 0, 1280, 1024}, 1};
    // The primary at 2 is 540 points tall and the display beside it is 1024 tall, so y = 540 −
    // 1024 = −484.
    expectNear(X11ShareableContent::globalFrame(besideAt1.pointFrame(), primaryAt2.pointFrame()), {1920, -484, 1280, 1024});
}

} // namespace
