// The changed-parts bookkeeping behind partial screen reads: it may cover more than
// changed, never less, and stays a handful of disjoint rectangles.

#include "media/DirtyRegion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks pixel by pixel that some part of the region contains every pixel of r. This is slow but
// exact, which suffices for the small cases here.
bool covers(const DirtyRegion& region, const PixelRect& r)
{
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            bool inside = false;
            for (const PixelRect& part : region.rects())
                inside = inside || (x >= part.x && x < part.x + part.width && y >= part.y && y < part.y + part.height);
            if (!inside)
                return false;
        }
    return true;
}

// Compares every pair with a half-open overlap test, so rectangles that only touch at an edge
// count as disjoint.
bool disjoint(const DirtyRegion& region)
{
    const auto& rects = region.rects();
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j) {
            const PixelRect &a = rects[i], &b = rects[j];
            if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                return false;
        }
    return true;
}

// One case: the rectangles to add in order, and the rectangle count and total area expected
// afterwards.
struct Case {
    const char* name;
    std::vector<PixelRect> added;
    size_t rects;
    int64_t area;
};

} // namespace

// Worked: {2,0,10,2} overlaps {0,0,4,4}, and their bounding box 0..12 x 0..4 then overlaps
// {10,0,4,4}, giving one box of 14 x 4 = 56. Nine apart 2 x 2 boxes collapse into one 82 x 2 box.
TEST(DirtyRegion, CoversEverythingAddedWithFewDisjointRects)
{
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"empty rects are ignored", {{5, 5, 0, 10}, {5, 5, 10, -1}}, 0, 0},
        {"apart stay apart", {{0, 0, 10, 10}, {20, 0, 10, 10}}, 2, 200},
        {"side by side merge exactly", {{0, 0, 10, 10}, {10, 0, 5, 10}}, 1, 150},
        {"overlap merges into the box", {{0, 0, 10, 10}, {5, 5, 10, 10}}, 1, 225},
        {"a merge that reaches a third", {{0, 0, 4, 4}, {10, 0, 4, 4}, {2, 0, 10, 2}}, 1, 56},
        {"contained adds nothing", {{0, 0, 100, 100}, {10, 10, 5, 5}}, 1, 10000},
        {"past the limit one box",
         {{0, 0, 2, 2}, {10, 0, 2, 2}, {20, 0, 2, 2}, {30, 0, 2, 2}, {40, 0, 2, 2}, {50, 0, 2, 2}, {60, 0, 2, 2},
          {70, 0, 2, 2}, {80, 0, 2, 2}},
         1, 82 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyRegion region;
        for (const PixelRect& r : c.added)
            region.add(r);
        EXPECT_EQ(region.rects().size(), c.rects);
        EXPECT_EQ(region.area(), c.area);
        EXPECT_TRUE(disjoint(region));
        // Empty or negative rectangles add nothing, so only positive ones are checked for
        // coverage.
        for (const PixelRect& r : c.added) {
            if (r.width > 0 && r.height > 0) {
                EXPECT_TRUE(covers(region, r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
            }
        }
    }
}

// Cuts to a 100 x 60 picture and puts every edge on an even pixel. Worked: x 3..7 widens to 2..8,
// a width of 6. The rectangle −7..13 is cut at 0 and its end rounds up to 14.
TEST(DirtyRegion, EvenClippedWidensToChromaBlocksInsideThePicture)
{
    struct Clip {
        PixelRect in;
        PixelRect out;
    };
    const Clip clips[] = {
        {{3, 5, 4, 4}, {2, 4, 6, 6}},         // odd edges widen outwards
        {{-7, -3, 20, 10}, {0, 0, 14, 8}},    // cut at the top-left
        {{95, 55, 30, 30}, {94, 54, 6, 6}},   // cut at the bottom-right of 100 × 60
        {{120, 0, 5, 5}, {0, 0, 0, 0}},       // wholly outside
        {{99, 0, 1, 2}, {98, 0, 2, 2}},       // the last column
    };
    for (const Clip& clip : clips) {
        const PixelRect got = DirtyRegion::evenClipped(clip.in, 100, 60);
        EXPECT_EQ(got.x, clip.out.x);
        EXPECT_EQ(got.y, clip.out.y);
        EXPECT_EQ(got.width, clip.out.width);
        EXPECT_EQ(got.height, clip.out.height);
    }
}
