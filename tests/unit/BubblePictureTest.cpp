// Camera frames into the bubble's square picture: the centred square of the frame, the
// sides cropped away, at the size asked for, for each pixel layout cameras send.

#include "camera/BubblePicture.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

// A frame whose outer columns (or rows, when tall) are bright and whose centred square is
// dark: each pixel's brightness as given, colourless.
QVideoFrame bandedFrame(QVideoFrameFormat::PixelFormat format, QSize size)
{
    // A failed map is recorded by EXPECT_TRUE but does not stop the fill, so a later check still
    // runs against whatever the frame holds.
    QVideoFrame frame(QVideoFrameFormat(size, format));
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // The dark area comes from the same centredSquare that fromFrame is expected to crop to, so a
    // correct crop keeps only pixels of luma 16. Everything outside the square is 235.
    const QRect centre = BubblePicture::centredSquare(size);
    const auto luma = [&](int x, int y) -> uint8_t { return centre.contains(x, y) ? 16 : 235; };
    const int w = size.width(), h = size.height();
    switch (format) {
    // YUYV packs each pair of pixels into four bytes, Y0 U Y1 V, so pixel x starts at byte 2x and
    // the loop steps two pixels at a time. A chroma of 128 adds no colour.
    case QVideoFrameFormat::Format_YUYV:
        for (int y = 0; y < h; ++y) {
            uint8_t* row = frame.bits(0) + y * frame.bytesPerLine(0);
            for (int x = 0; x < w; x += 2) {
                row[x * 2] = luma(x, y);
                row[x * 2 + 1] = 128;
                row[x * 2 + 2] = luma(x + 1, y);
                row[x * 2 + 3] = 128;
            }
        }
        break;
    // UYVY is the same pair with the chroma bytes first: U Y0 V Y1.
    case QVideoFrameFormat::Format_UYVY:
        for (int y = 0; y < h; ++y) {
            uint8_t* row = frame.bits(0) + y * frame.bytesPerLine(0);
            for (int x = 0; x < w; x += 2) {
                row[x * 2] = 128;
                row[x * 2 + 1] = luma(x, y);
                row[x * 2 + 2] = 128;
                row[x * 2 + 3] = luma(x + 1, y);
            }
        }
        break;
    // Both layouts start with a full-size luma plane. Each later plane (NV12's interleaved chroma
    // plane, I420's separate U and V planes) is filled entirely with the neutral 128.
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_YUV420P:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = luma(x, y);
        for (int plane = 1; plane < frame.planeCount(); ++plane)
            std::memset(frame.bits(plane), 128, size_t(frame.mappedBytes(plane)));
        break;
    // Here dark becomes 0 and bright becomes 255 in blue, green and red, with an opaque alpha.
    case QVideoFrameFormat::Format_BGRA8888:
        for (int y = 0; y < h; ++y) {
            uint8_t* row = frame.bits(0) + y * frame.bytesPerLine(0);
            for (int x = 0; x < w; ++x) {
                const uint8_t v = luma(x, y) == 16 ? 0 : 255;
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
                row[x * 4 + 3] = 255;
            }
        }
        break;
    default:
        ADD_FAILURE() << "no fixture for this format";
    }
    // Unmapping hands the frame back unmapped, so fromFrame has to map it itself.
    frame.unmap();
    return frame;
}

struct Case {
    const char* name;
    QVideoFrameFormat::PixelFormat format;
    QSize size;
    // The side, in pixels, asked of fromFrame for the square picture.
    int side;
    friend std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }
};

class BubblePictureFormats : public testing::TestWithParam<Case> {};

TEST_P(BubblePictureFormats, TheCentredSquareAtTheBubblesSize)
{
    const Case& c = GetParam();
    const QImage picture = BubblePicture::fromFrame(bandedFrame(c.format, c.size), c.side);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(c.side, c.side));
    // Only the dark square made it in: no bright side band at any edge, none in the middle.
    int brightest = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            brightest = std::max(brightest, qGray(picture.pixel(x, y)));
    // A single pixel from a bright band (235, or 255 in BGRA) at any edge would raise the maximum
    // far above 40. The margin allows for the dark level after colour conversion and scaling.
    EXPECT_LT(brightest, 40);
}

// The odd-crop sizes put the square at an odd offset. 642 wide gives (642 - 480) / 2 = 81, which
// splits a YUYV pixel pair. 482 high gives a 1-row offset inside NV12's 2 x 2 chroma blocks. The
// last case needs no crop and no scaling.
INSTANTIATE_TEST_SUITE_P(
    Cameras, BubblePictureFormats,
    testing::Values(Case{"YUYV_640x480_to_210", QVideoFrameFormat::Format_YUYV, {640, 480}, 210},
                    Case{"UYVY_640x480_to_420", QVideoFrameFormat::Format_UYVY, {640, 480}, 420},
                    Case{"NV12_1280x720_to_290", QVideoFrameFormat::Format_NV12, {1280, 720}, 290},
                    Case{"I420_480x640_tall_to_150", QVideoFrameFormat::Format_YUV420P, {480, 640}, 150},
                    Case{"BGRA_642x480_odd_crop_to_210", QVideoFrameFormat::Format_BGRA8888, {642, 480}, 210},
                    Case{"YUYV_642x480_odd_crop_to_210", QVideoFrameFormat::Format_YUYV, {642, 480}, 210},
                    Case{"NV12_640x482_odd_crop_to_210", QVideoFrameFormat::Format_NV12, {640, 482}, 210},
                    Case{"YUYV_480x480_at_its_own_size", QVideoFrameFormat::Format_YUYV, {480, 480}, 480}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(BubblePicture, NothingForAnEmptyFrameOrSize)
{
    EXPECT_TRUE(BubblePicture::fromFrame(QVideoFrame(), 210).isNull());
    EXPECT_TRUE(BubblePicture::fromFrame(bandedFrame(QVideoFrameFormat::Format_YUYV, {640, 480}), 0).isNull());
    // The side is the shorter dimension, 480, centred along the longer one: (640 - 480) / 2 = 80.
    EXPECT_EQ(BubblePicture::centredSquare({640, 480}), QRect(80, 0, 480, 480));
    EXPECT_EQ(BubblePicture::centredSquare({480, 640}), QRect(0, 80, 480, 480));
    EXPECT_TRUE(BubblePicture::centredSquare({0, 480}).isEmpty());
}

} // namespace
