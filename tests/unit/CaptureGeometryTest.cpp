/*
 * Checks the capture geometry helpers against worked numbers and a small audio rule.
 * outputPixelSize turns a size in points, a scale and an optional cap into even whole pixels, with
 * a 2 x 2 floor for anything unusable. displayLocalRect clips a global area to one screen, flips
 * it so y counts down from the screen's top, and rounds to whole points or, given a scale, to that
 * screen's pixels. cocoaRect flips without rounding, and normalizedSelection turns two drag
 * corners into an integral rectangle. Table cases run either as parameterized suites sharing one
 * TEST_P body or as loops naming each case through SCOPED_TRACE.
 */
#include "pipeline/CaptureGeometry.h"
#include "pipeline/RecordingConfiguration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure output for the geometry value types.
static void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << " x " << s.height; }
// gtest prints a value through a matching PrintTo overload when an EXPECT_EQ fails; without these
// two it falls back to a dump of the object's bytes.
static void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")"; }

namespace {

// Shared by the Rejected suite and the NaN rectangle case to feed values that no real display
// produces.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The cap bounds the output's long side by 1920 and its short side by 1080, whichever way round
// the picture stands: 800 x 1200 at scale 2 is 1600 x 2400 and comes out as 1080 x 1620.
const std::optional<Size> p1080 = Size{1920, 1080};
const std::optional<Size> p720 = Size{1280, 720};
// No cap: the scaled size is kept, apart from rounding down to even sides.
const std::optional<Size> noCap = std::nullopt;

// One outputPixelSize case; the name becomes the test's name, so it may hold only letters, digits
// and underscores.
struct PixelCase {
    const char* name;
    Size points;
    double scale;
    std::optional<Size> cap;
    PixelSize expected;
};

// Makes a failing parameterized case print just its name instead of its fields.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// Every INSTANTIATE_TEST_SUITE_P below adds its values to this one fixture under its own prefix,
// and all of them run the single Computes body.
class OutputPixelSize : public testing::TestWithParam<PixelCase> {};

TEST_P(OutputPixelSize, Computes)
{
    const PixelCase& c = GetParam();
    EXPECT_EQ(CaptureGeometry::outputPixelSize(c.points, c.scale, c.cap), c.expected);
}

// Worked: 1512 x 982 at 2 is 3024 x 1964. The 1080 cap scales it by 1080 ÷ 1964, giving 1662.9 x
// 1080, and the width rounds down to the even 1662. Under the 720 cap the width is 2177280 ÷ 1964
// = 1108.6, which becomes 1108. With a zero width, the 0 x 5000 case is bounded only by its long
// side, giving 2 x 1920.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, OutputPixelSize,
    testing::Values(
        PixelCase{"hidpi_native", {1512, 982}, 2, noCap, {3024, 1964}},
        PixelCase{"hidpi_1080_width_just_under_1663", {1512, 982}, 2, p1080, {1662, 1080}},
        PixelCase{"hidpi_720", {1512, 982}, 2, p720, {1108, 720}},
        PixelCase{"portrait_capped_by_orientation", {800, 1200}, 2, p1080, {1080, 1620}},
        PixelCase{"both_ratios_equal", {2560, 1440}, 1, p1080, {1920, 1080}},
        PixelCase{"smaller_than_cap_never_enlarged", {640, 480}, 1, p1080, {640, 480}},
        PixelCase{"odd_sides_made_even", {1001, 601}, 1, noCap, {1000, 600}},
        PixelCase{"odd_width_1663", {1663, 1000}, 1, noCap, {1662, 1000}},
        PixelCase{"zero_area", {0, 0}, 2, p1080, {2, 2}},
        PixelCase{"three_and_one_pixels_become_two", {1.5, 0.5}, 2, noCap, {2, 2}},
        PixelCase{"fractional_scale_rounds_down", {1512, 982}, 1.5, noCap, {2268, 1472}},
        PixelCase{"zero_short_side_never_limits", {0, 5000}, 1, p1080, {2, 1920}}),
    [](const auto& info) { return std::string(info.param.name); });

// Scaling by a precomputed factor (side × (cap ÷ short)) lands a hair under the cap for
// these sides and loses a pixel pair (1078 instead of 1080); the cap must come out exact.
INSTANTIATE_TEST_SUITE_P(
    ExactCapFraction, OutputPixelSize,
    testing::Values(
        PixelCase{"short_side_2140_to_1080", {1902, 1070}, 2, p1080, {1918, 1080}},
        PixelCase{"portrait_short_side_2140_to_1080", {1070, 1902}, 2, p1080, {1080, 1918}},
        PixelCase{"long_side_2148_to_1920", {2148, 1000}, 1, p1080, {1920, 892}},
        PixelCase{"short_side_1142_to_720", {2000, 1142}, 1, p720, {1260, 720}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes that came from pixels through a fractional scale: the product lands a hair off the
// pixels (460 ÷ 1.75 × 1.75 is 459.99999999999994) and must not lose a pixel pair.
INSTANTIATE_TEST_SUITE_P(
    FractionalScales, OutputPixelSize,
    testing::Values(
        PixelCase{"area_at_1_75", {460 / 1.75, 244 / 1.75}, 1.75, noCap, {460, 244}},
        PixelCase{"area_at_1_5", {400 / 1.5, 300 / 1.5}, 1.5, noCap, {400, 300}},
        PixelCase{"display_at_1_25", {1536, 864}, 1.25, noCap, {1920, 1080}},
        PixelCase{"display_at_1_5_capped_to_720", {1280, 720}, 1.5, p720, {1280, 720}},
        PixelCase{"display_at_2_under_the_1080_cap", {960, 540}, 2, p1080, {1920, 1080}},
        PixelCase{"a_real_fraction_still_rounds_down", {266.9, 200}, 1.5, noCap, {400, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

// Input that no real target produces is rejected the same way every time: the 2 x 2 floor.
INSTANTIATE_TEST_SUITE_P(
    Rejected, OutputPixelSize,
    testing::Values(
        PixelCase{"nan_width", {nan, 1080}, 1, noCap, {2, 2}},
        PixelCase{"infinite_height", {1920, inf}, 1, p1080, {2, 2}},
        PixelCase{"nan_scale", {1920, 1080}, nan, noCap, {2, 2}},
        PixelCase{"infinite_scale", {1920, 1080}, inf, p1080, {2, 2}},
        PixelCase{"negative_width", {-1920, 1080}, 1, noCap, {2, 2}},
        PixelCase{"negative_scale", {1920, 1080}, -2, noCap, {2, 2}},
        PixelCase{"nan_cap", {1920, 1080}, 1, Size{nan, 1080}, {2, 2}},
        PixelCase{"negative_cap", {1920, 1080}, 1, Size{1920, -1080}, {2, 2}},
        PixelCase{"product_beyond_int64", {1e19, 1080}, 1, p1080, {2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// One displayLocalRect case: a global area, the screen it is measured on, and the expected
// screen-local result.
struct RectCase {
    const char* name;
    Rect input;
    Rect screen;
    Rect expected;
};

// The screens share one global space, and each screen's origin is subtracted. Worked on the
// laptop: y = 982 − (200.6 + 400.5) = 380.9 rounds to 381, and the height 400.5 rounds up to 401.
// For the clipped case, x 1400..1700 is cut at 1512 to a width of 112, and y −50..150 is cut to
// 0..150, which flips to 832.
TEST(CaptureGeometry, DisplayLocalRect)
{
    const Rect laptop{0, 0, 1512, 982};
    const Rect external{1512, 0, 1920, 1080};
    // Left of the primary the screen's x is negative: −1000.5 − (−1920) = 919.5 rounds away from
    // zero to 920, and y becomes 1080 − 150 = 930.
    const Rect leftOfPrimary{-1920, 0, 1920, 1080};
    const std::vector<RectCase> cases = {
        {"inside: flipped, halves away from zero", {100.4, 200.6, 300.2, 400.5}, laptop, {100, 381, 300, 401}},
        {"reaching past the edges is clipped first", {1400, -50, 300, 200}, laptop, {1400, 832, 112, 150}},
        {"second screen", {1600, 100, 300, 200}, external, {88, 780, 300, 200}},
        {"screen left of the primary", {-1000.5, 50, 100, 100}, leftOfPrimary, {920, 930, 100, 100}},
        {"whole screen", {-10, -10, 2000, 2000}, laptop, {0, 0, 1512, 982}},
        // 958.6 + 78.5 − 958.6 is 78.4999…: the half must still round up.
        {"a half-point size is not lost to edge arithmetic", {1600, 958.6, 200, 78.5}, external, {88, 43, 200, 79}},
        {"wholly off the screen", {2000, 100, 300, 200}, laptop, {0, 0, 0, 0}},
        {"touching the edge only", {1512, 100, 300, 200}, laptop, {0, 0, 0, 0}},
        {"NaN", {nan, 100, 300, 200}, laptop, {0, 0, 0, 0}},
    };
    // SCOPED_TRACE tags every failure inside this iteration with the case's name, because the loop
    // itself gives the failures no name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureGeometry::displayLocalRect(c.input, c.screen), c.expected);
    }
}

// An area wholly off its screen becomes an empty rectangle, and outputPixelSize then yields the 2
// x 2 floor rather than a zero-sized stream.
TEST(CaptureGeometry, AreaOffItsScreenRecordsTheFloorSize)
{
    const Rect source = CaptureGeometry::displayLocalRect({5000, 5000, 300, 200}, {0, 0, 1512, 982});
    EXPECT_EQ(CaptureGeometry::outputPixelSize(source.size(), 2, p1080), (PixelSize{2, 2}));
}

TEST(CaptureGeometry, CocoaRectFlipsWithoutRounding)
{
    EXPECT_EQ(CaptureGeometry::cocoaRect({100, 50, 800, 600}, 1117), (Rect{100, 467, 800, 600}));
    EXPECT_EQ(CaptureGeometry::cocoaRect({10.25, 20.5, 30.75, 40.125}, 1000), (Rect{10.25, 939.375, 30.75, 40.125}));
    // A window on a display above the primary one has a negative window-list y.
    EXPECT_EQ(CaptureGeometry::cocoaRect({0, -500, 400, 300}, 1080), (Rect{0, 1280, 400, 300}));
}

struct SelectionCase {
    const char* name;
    Point from;
    Point to;
    Rect expected;
};

// The corners may come in either order. The near edges round down and the far edges round up: x
// 5.1..10.5 becomes 5..11, a width of 6, and y 2.9..20.2 becomes 2..21, a height of 19.
TEST(CaptureGeometry, NormalizedSelection)
{
    // A click at 5.5 floors to 5 and ceils to 6, so it still yields a 1 x 1 rectangle.
    const std::vector<SelectionCase> cases = {
        {"drag up-left, made integral", {10.5, 20.2}, {5.1, 2.9}, {5, 2, 6, 19}},
        {"drag down-right, same rectangle", {5.1, 2.9}, {10.5, 20.2}, {5, 2, 6, 19}},
        {"whole points stay", {0, 0}, {100, 50}, {0, 0, 100, 50}},
        // −1497.3 + 3083.3 is 1586.0000000000002: a far edge from origin + size would
        // round up to 1587.
        {"far edge taken from the point itself", {-1497.3, 0}, {1586, 40}, {-1498, 0, 3084, 40}},
        {"a click inside a point covers that point", {5.5, 5.5}, {5.5, 5.5}, {5, 5, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureGeometry::normalizedSelection(c.from, c.to), c.expected);
    }
}

// One normalizedSelection case on a pixel grid, with the display's origin in points and its scale.
struct GridCase {
    const char* name;
    Point from;
    Point to;
    Point origin;
    double scale;
    Rect expectedPixels; // the result times the scale, from the grid's origin
};

// The pointer's places in points at a fractional scale are pixels divided by it; the
// selection must come back to those pixels exactly, on any display.
TEST(CaptureGeometry, NormalizedSelectionOnThePixelGrid)
{
    // Worked at 1.25: the corners are 10.1 and 2.3 and 4.9 in points, which are 12.625 and 2.875
    // and 6.125 in pixels. Flooring the low pixel edges and ceiling the high ones gives x 2..13
    // and y 6..13, that is 11 x 7. On the second display the origin comes off first: (1086.5 −
    // 960) × 2 = 253.
    const std::vector<GridCase> cases = {
        {"scale 1 is whole points", {10.5, 20.2}, {5.1, 2.9}, {0, 0}, 1, {5, 2, 6, 19}},
        {"scale 2, corners between points", {326.5, 176.5}, {526.5, 326.5}, {0, 0}, 2, {653, 353, 400, 300}},
        {"scale 1.5, corners on pixels", {653 / 1.5, 353 / 1.5}, {1053 / 1.5, 653 / 1.5}, {0, 0}, 1.5, {653, 353, 400, 300}},
        {"scale 1.75, corners on pixels", {61 / 1.75, 115 / 1.75}, {461 / 1.75, 415 / 1.75}, {0, 0}, 1.75, {61, 115, 400, 300}},
        {"scale 1.25, drag up-left inside pixels", {10.1, 10.1}, {2.3, 4.9}, {0, 0}, 1.25, {2, 6, 11, 7}},
        {"second display at scale 2", {960 + 126.5, 176.5}, {960 + 326.5, 326.5}, {960, 0}, 2, {253, 353, 400, 300}},
        {"nonsense scale is 1", {10.5, 20.2}, {5.1, 2.9}, {0, 0}, 0, {5, 2, 6, 19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect r = CaptureGeometry::normalizedSelection(c.from, c.to, c.origin, c.scale);
        // The test falls back to 1 for a scale that is not positive, so that it reads the result
        // with the same scale the zero-scale case expects.
        const double k = c.scale > 0 ? c.scale : 1;
        // The result goes back to pixels relative to the grid's origin. The checks allow 1e-9
        // because point values such as 653 ÷ 1.5 are not exact in a double.
        const Rect pixels{(r.x - c.origin.x) * k, (r.y - c.origin.y) * k, r.width * k, r.height * k};
        EXPECT_NEAR(pixels.x, c.expectedPixels.x, 1e-9);
        EXPECT_NEAR(pixels.y, c.expectedPixels.y, 1e-9);
        EXPECT_NEAR(pixels.width, c.expectedPixels.width, 1e-9);
        EXPECT_NEAR(pixels.height, c.expectedPixels.height, 1e-9);
    }
}

// An area in y-up points at a scale: display-local, rounded to the screen's pixels.
TEST(CaptureGeometry, DisplayLocalRectOnThePixelGrid)
{
    struct Case {
        const char* name;
        Rect area;
        Rect screen;
        double scale;
        Rect expectedPixels;
    };
    // In y-up global points: 1280 x 720 points are 1920 x 1080 pixels at 1.5.
    const Rect scaled150{0, 0, 1280, 720};   // 1920 x 1080 pixels at 1.5
    // Starting at y 540 in y-up points, this display's top is level with the top of a 1080-high
    // primary.
    const Rect rightAt2{960, 540, 480, 540}; // a second display, 960 x 1080 pixels at 2
    // Worked at 1.5: x 100.2 × 1.5 = 150.3 becomes 150. y flips to 720 − 620.2 = 99.8, and 99.8 ×
    // 1.5 = 149.7 becomes 150. Clipping happens in points first: x 1200..1400 is cut at 1280,
    // which is 80 points or 120 pixels.
    const std::vector<Case> cases = {
        {"scale 1 is displayLocalRect", {100.4, 200.6, 300.2, 400.5}, {0, 0, 1512, 982}, 1, {100, 381, 300, 401}},
        {"scale 1.5, pixel edges kept", {653 / 1.5, 720 - 653 / 1.5, 400 / 1.5, 300 / 1.5}, scaled150, 1.5, {653, 353, 400, 300}},
        {"scale 1.5, rounded to the nearest pixel", {100.2, 520.1, 200.1, 100.1}, scaled150, 1.5, {150, 150, 300, 150}},
        {"scale 2 on the second display", {960 + 126.5, 540 + 540 - 326.5, 200, 150}, rightAt2, 2, {253, 353, 400, 300}},
        {"clipped at the scaled display's edge", {1200, 600, 200, 200}, scaled150, 1.5, {1800, 0, 120, 180}},
        {"off the display", {2000, 100, 30, 20}, scaled150, 1.5, {0, 0, 0, 0}},
    };
    // Each case is also passed through outputPixelSize, which must give the expected pixels taken
    // down to even, with 2 as the least.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect r = CaptureGeometry::displayLocalRect(c.area, c.screen, c.scale);
        EXPECT_NEAR(r.x * c.scale, c.expectedPixels.x, 1e-9);
        EXPECT_NEAR(r.y * c.scale, c.expectedPixels.y, 1e-9);
        EXPECT_NEAR(r.width * c.scale, c.expectedPixels.width, 1e-9);
        EXPECT_NEAR(r.height * c.scale, c.expectedPixels.height, 1e-9);
        // What the stream and the encoder make of it: the same whole pixels.
        EXPECT_EQ(CaptureGeometry::outputPixelSize(r.size(), c.scale, noCap),
                  (PixelSize{std::max<int64_t>(2, int64_t(c.expectedPixels.width)) & ~1,
                             std::max<int64_t>(2, int64_t(c.expectedPixels.height)) & ~1}));
    }
}

// All four flag combinations are tried: audio is expected whenever either source is on.
TEST(RecordingConfiguration, HasAudioWhenEitherSourceIsCaptured)
{
    struct Case {
        bool system;
        bool microphone;
        bool expected;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
        // Each case starts from a fresh configuration, so the flags set in one iteration cannot
        // carry into the next.
        RecordingConfiguration configuration;
        configuration.captureSystemAudio = c.system;
        configuration.captureMicrophone = c.microphone;
        EXPECT_EQ(configuration.hasAudio(), c.expected) << c.system << " " << c.microphone;
    }
}

} // namespace
