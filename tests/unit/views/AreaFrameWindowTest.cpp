#include "selection/AreaFrameWindow.h"

#include "ViewTestSupport.h"


#include <gtest/gtest.h>

namespace {

TEST(AreaFrameWindow, FrameIsThreePointsOutsideTheArea)
{
    AreaFrameWindow frame(QRectF(100, 200, 640, 360));
    EXPECT_EQ(frame.geometry(), QRect(97, 197, 646, 366));
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(AreaFrameWindow, DashedLineNeverTouchesTheArea)
{
    AreaFrameWindow frame(QRectF(100, 200, 640, 360));
    const QImage image = render(&frame);
    // The area itself is (3, 3)–(643, 363) in the window: all of it stays transparent.
    for (int y = 3; y < 363; y += 7)
        for (int x = 3; x < 643; x += 7)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    for (int x = 3; x < 643; ++x)
        ASSERT_EQ(qAlpha(image.pixel(x, 3)), 0) << x;
    // The line runs in the band 0.75–2.25 outside: pixel row/column 1 of the window. The
    // first dash starts at the top-left corner: on for 6, off for 4.
    EXPECT_GT(qAlpha(image.pixel(4, 1)), 150);
    EXPECT_EQ(qAlpha(image.pixel(9, 1)), 0);
    EXPECT_GT(qAlpha(image.pixel(12, 1)), 150);
    // Six of every ten points along the 643-point top edge are lit, at alpha 0.85.
    double ink = 0;
    for (int x = 0; x < 646; ++x)
        ink += qAlpha(image.pixel(x, 1)) / (0.85 * 255);
    EXPECT_NEAR(ink, 643 * 0.6, 8);
    EXPECT_GT(qAlpha(image.pixel(1, 100)), 0);
    EXPECT_GT(qAlpha(image.pixel(644, 100)) + qAlpha(image.pixel(644, 104)), 0);
    EXPECT_EQ(qRed(image.pixel(4, 1)), qAlpha(image.pixel(4, 1))); // white
}

} // namespace
