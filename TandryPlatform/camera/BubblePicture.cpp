#include "camera/BubblePicture.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>

namespace {

// The square converted straight from the mapped planes, for the formats cameras send;
// null for the others. Only the square is converted, never the whole frame.
QImage convertSquare(const QVideoFrame& frame, const QRect& square, bool* shortFrame)
{
    // Chroma is shared by pixel pairs (and row pairs) in the YUV layouts: the crop starts on
    // an even pixel, one further in and one smaller, so it stays inside the square.
    const bool packedRGB = frame.pixelFormat() == QVideoFrameFormat::Format_BGRA8888
                           || frame.pixelFormat() == QVideoFrameFormat::Format_BGRX8888;
    int x = square.x();
    int y = square.y();
    int side = square.width();
    if (!packedRGB) {
        if (x & 1) {
            ++x;
            --side;
        }
        if (y & 1) {
            ++y;
            --side;
        }
    }
    const auto plane = [&](int i) { return frame.bits(i); };
    const auto stride = [&](int i) { return frame.bytesPerLine(i); };
    // A buffer may hold less than its format says (a camera pulled out mid-frame): every
    // row read must lie inside what was mapped.
    const auto covers = [&](int i, int firstRow, int rows, int rowBytes) {
        return plane(i) && stride(i) >= rowBytes && rows > 0
               && int64_t(firstRow + rows - 1) * stride(i) + rowBytes <= int64_t(frame.mappedBytes(i));
    };
    bool inside = false;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_UYVY:
        inside = covers(0, y, side, (x + side) * 2);
        break;
    case QVideoFrameFormat::Format_NV12:
        inside = covers(0, y, side, x + side) && covers(1, y / 2, (side + 1) / 2, x + side);
        break;
    case QVideoFrameFormat::Format_YUV420P:
        inside = covers(0, y, side, x + side) && covers(1, y / 2, (side + 1) / 2, (x + side + 1) / 2)
                 && covers(2, y / 2, (side + 1) / 2, (x + side + 1) / 2);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        inside = covers(0, y, side, (x + side) * 4);
        break;
    default:
        return QImage();
    }
    if (!inside) {
        *shortFrame = true;
        return QImage();
    }
    QImage out(side, side, QImage::Format_RGB32);
    uint8_t* dst = out.bits();
    const int dstStride = int(out.bytesPerLine());
    int result = -1;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUYV:
        result = libyuv::YUY2ToARGB(plane(0) + y * stride(0) + x * 2, stride(0), dst, dstStride, side, side);
        break;
    case QVideoFrameFormat::Format_UYVY:
        result = libyuv::UYVYToARGB(plane(0) + y * stride(0) + x * 2, stride(0), dst, dstStride, side, side);
        break;
    case QVideoFrameFormat::Format_NV12:
        result = libyuv::NV12ToARGB(plane(0) + y * stride(0) + x, stride(0), plane(1) + (y / 2) * stride(1) + x, stride(1),
                                    dst, dstStride, side, side);
        break;
    case QVideoFrameFormat::Format_YUV420P:
        result = libyuv::I420ToARGB(plane(0) + y * stride(0) + x, stride(0), plane(1) + (y / 2) * stride(1) + x / 2,
                                    stride(1), plane(2) + (y / 2) * stride(2) + x / 2, stride(2), dst, dstStride, side,
                                    side);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        // Byte order B, G, R, A: libyuv's ARGB, so a plain copy of the square's rows.
        for (int row = 0; row < side; ++row)
            std::copy_n(plane(0) + (y + row) * stride(0) + x * 4, side * 4, dst + row * dstStride);
        result = 0;
        break;
    default:
        return QImage();
    }
    return result == 0 ? out : QImage();
}

} // namespace

QRect BubblePicture::centredSquare(const QSize& size)
{
    if (size.isEmpty())
        return QRect();
    const int side = std::min(size.width(), size.height());
    return QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

QImage BubblePicture::fromFrame(const QVideoFrame& frame, int side)
{
    if (side <= 0 || !frame.isValid())
        return QImage();
    const QRect square = centredSquare(frame.size());
    if (square.isEmpty())
        return QImage();

    QImage cropped;
    bool shortFrame = false;
    QVideoFrame mapped = frame;
    if (mapped.map(QVideoFrame::ReadOnly)) {
        cropped = convertSquare(mapped, square, &shortFrame);
        mapped.unmap();
    }
    if (shortFrame) // Qt's conversion would read past the buffer as well
        return QImage();
    if (cropped.isNull()) {
        // Any other format: Qt's own conversion of the whole frame, then the square.
        const QImage whole = frame.toImage();
        if (whole.isNull())
            return QImage();
        cropped = whole.copy(centredSquare(whole.size())).convertToFormat(QImage::Format_RGB32);
    }
    if (cropped.width() == side)
        return cropped;
    QImage out(side, side, QImage::Format_RGB32);
    libyuv::ARGBScale(cropped.constBits(), int(cropped.bytesPerLine()), cropped.width(), cropped.height(), out.bits(),
                      int(out.bytesPerLine()), side, side, libyuv::kFilterBox);
    return out;
}
