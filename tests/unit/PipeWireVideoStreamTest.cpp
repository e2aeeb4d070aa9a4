// Where a screen-sharing buffer is cut: the compositor's crop (the part holding the
// picture), an area of the display within it at the output's scale, clamped at the edges;
// and the size a window's frames take from its first picture.

#include "portal/PipeWireVideoStream.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

static bool operator==(const PixelRect& a, const PixelRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

static std::ostream& operator<<(std::ostream& out, const PixelRect& r)
{
    return out << r.width << 'x' << r.height << '+' << r.x << '+' << r.y;
}

TEST(PipeWireVideoStream, SourceRectTakesTheAreaFromThePictureAtTheOutputsScale)
{
    struct Row {
        const char* what;
        int width, height;                  // the buffer
        std::optional<PixelRect> compositor; // its SPA_META_VideoCrop
        std::optional<Rect> area;           // display-local points
        Size space;                          // the display in points
        PixelRect expected;
    };
    const Row rows[] = {
        {"whole buffer", 1280, 720, {}, {}, {1280, 720}, {0, 0, 1280, 720}},
        {"scale 1: an area", 1280, 720, {}, Rect{100, 0, 320, 60}, {1280, 720}, {100, 0, 320, 60}},
        {"scale 1: past the bottom-right edge", 1280, 720, {}, Rect{1200, 700, 200, 100}, {1280, 720}, {1200, 700, 80, 20}},
        {"scale 1: past the top-left edge", 1280, 720, {}, Rect{-20, -10, 100, 50}, {1280, 720}, {0, 0, 80, 40}},
        {"scale 1: outside", 1280, 720, {}, Rect{1300, 0, 100, 100}, {1280, 720}, {1280, 0, 0, 100}},
        {"scale 2: an area", 1280, 720, {}, Rect{100, 0, 320, 60}, {640, 360}, {200, 0, 640, 120}},
        {"scale 2: half points round away from zero", 1280, 720, {}, Rect{10.5, 5.25, 100, 50}, {640, 360},
         {21, 11, 200, 100}},
        {"scale 2: past the bottom-right edge", 1280, 720, {}, Rect{600, 340, 100, 100}, {640, 360}, {1200, 680, 80, 40}},
        // A window at the top-left of a monitor-sized buffer (GNOME), or anywhere in it.
        {"compositor: a window", 1920, 1080, PixelRect{0, 0, 640, 400}, {}, {}, {0, 0, 640, 400}},
        {"compositor: a window placed inside", 1920, 1080, PixelRect{100, 50, 640, 400}, {}, {}, {100, 50, 640, 400}},
        {"compositor: past the buffer's edge", 1920, 1080, PixelRect{1800, 1000, 640, 400}, {}, {}, {1800, 1000, 120, 80}},
        {"compositor: an empty crop means none", 1920, 1080, PixelRect{0, 0, 0, 0}, {}, {}, {0, 0, 1920, 1080}},
        // A display whose buffer is padded below the picture: the area is the picture's.
        {"compositor and scale 1: offset picture", 1300, 760, PixelRect{10, 20, 1280, 720}, Rect{100, 0, 320, 60},
         {1280, 720}, {110, 20, 320, 60}},
        {"compositor and scale 2: an area", 3840, 2200, PixelRect{0, 0, 3840, 2160}, Rect{100, 50, 320, 60}, {1920, 1080},
         {200, 100, 640, 120}},
        {"compositor and scale 2: clamped to the picture, not the buffer", 3840, 2200, PixelRect{0, 0, 3840, 2160},
         Rect{0, 1060, 100, 40}, {1920, 1080}, {0, 2120, 200, 40}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PipeWireVideoStream::sourceRect(row.width, row.height, row.compositor, row.area, row.space), row.expected)
            << row.what;
}

TEST(PipeWireVideoStream, FrameSizeIsTheFirstPicturesFittedAndEven)
{
    struct Row {
        int width, height, largestWidth, largestHeight;
        PixelSize expected;
    };
    const Row rows[] = {
        {640, 400, 1920, 1080, {640, 400}},    // as it is: never enlarged
        {641, 401, 1920, 1080, {640, 400}},    // even
        {2560, 1440, 1920, 1080, {1920, 1080}}, // shrunk to fit, aspect kept
        {1000, 2000, 1920, 1080, {540, 1080}},  // a tall window fits the height
        {1920, 1080, 1280, 720, {1280, 720}},   // a resolution cap
    };
    for (const Row& row : rows)
        EXPECT_EQ(PipeWireVideoStream::frameSizeFor(row.width, row.height, row.largestWidth, row.largestHeight), row.expected)
            << row.width << 'x' << row.height;
}
