// The camera bubble's picture: a black circle inside a white ring while there is no
// camera picture, and a picture scaled to cover the circle, its longer side cropped evenly.

#include "camera/PreviewView.h"

#include "ViewTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool inside(int x, int y, int diameter, double margin)
{
    const double r = diameter / 2.0;
    return std::hypot(x + 0.5 - r, y + 0.5 - r) < r - margin;
}

class PreviewViewSizeTest : public testing::TestWithParam<int> {};

TEST_P(PreviewViewSizeTest, NoPictureIsABlackCircleInsideTheRing)
{
    const int d = GetParam();
    PreviewView view;
    view.resize(d, d);
    const QImage image = render(&view);

    // Clear outside the circle.
    for (const QPoint p : {QPoint(1, 1), QPoint(d - 2, 1), QPoint(1, d - 2), QPoint(d - 2, d - 2)})
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p.x() << "," << p.y();
    // The ring's 2.5 points just inside the edge: white at 0.55 over black.
    for (const QPoint p : {QPoint(1, d / 2), QPoint(d / 2, 1), QPoint(d - 2, d / 2), QPoint(d / 2, d - 2)}) {
        const QRgb c = image.pixel(p);
        EXPECT_NEAR(qRed(c), 140, 16) << p.x() << "," << p.y();
        EXPECT_EQ(qAlpha(c), 255);
    }
    // Opaque black everywhere inside the ring.
    for (int y = 0; y < d; y += 3) {
        for (int x = 0; x < d; x += 3) {
            if (inside(x, y, d, 4)) {
                ASSERT_EQ(image.pixel(x, y), qRgba(0, 0, 0, 255)) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Diameters, PreviewViewSizeTest, testing::Values(150, 210, 290));

// A picture with red and blue bands on both ends of its longer side, exactly as wide as
// what covering a square crops away; green between.
QImage bandedPicture(bool landscape)
{
    QImage picture(320, 180, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 70, 180, Qt::red);
    painter.fillRect(70, 0, 180, 180, Qt::green);
    painter.fillRect(250, 0, 70, 180, Qt::blue);
    painter.end();
    return landscape ? picture : picture.transformed(QTransform().rotate(90));
}

class PreviewViewPictureTest : public testing::TestWithParam<bool> {};

TEST_P(PreviewViewPictureTest, PictureCoversTheCircleCroppingTheLongerSide)
{
    PreviewView view;
    view.resize(210, 210);
    view.setPicture(bandedPicture(GetParam()));
    ASSERT_TRUE(view.hasPicture());
    const QImage image = render(&view);

    for (int y = 0; y < 210; y += 2) {
        for (int x = 0; x < 210; x += 2) {
            if (!inside(x, y, 210, 4))
                continue;
            const QRgb c = image.pixel(x, y);
            // Green across the whole circle, edges included: nothing stretched, no bars.
            ASSERT_GT(qGreen(c), 200) << x << "," << y;
            ASSERT_LT(qRed(c) + qBlue(c), 60) << x << "," << y;
        }
    }
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);

    view.setPicture(QImage());
    EXPECT_EQ(render(&view).pixel(105, 105), qRgba(0, 0, 0, 255));
}

INSTANTIATE_TEST_SUITE_P(Orientations, PreviewViewPictureTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Landscape" : "Portrait"; });

} // namespace
