/*
 * Turns BGRA pictures into NV12 frames in BT.709 video range. convert first checks the crop. It
 * then asks fittedRect for an even, centred target of the crop's aspect inside the output and
 * paints black bars only when that target leaves part of the frame uncovered. When sizes differ,
 * it box-scales the crop into the reused scaled_ buffer before handing it to bgraToNv12.
 * convertRect skips scaling and rewrites one even-aligned rectangle of a frame of the same size in
 * place.
 */
#include "media/FrameConverter.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// BT.709 video range in 16.16 fixed point:
//   Y  = 16  + 219/255 × ( 0.2126 R + 0.7152 G + 0.0722 B)
//   Cb = 128 + 224/255 × (−0.1146 R − 0.3854 G + 0.5    B)
//   Cr = 128 + 224/255 × ( 0.5    R − 0.4542 G − 0.0458 B)
constexpr int32_t yr = 11966, yg = 40254, yb = 4064;
constexpr int32_t ur = -6596, ug = -22189, ub = 28785;
constexpr int32_t vr = 28785, vg = -26145, vb = -2640;
// Adding half of 1 << 16 before the final shift rounds to nearest instead of truncating; uvOffset
// does the same around 128.
constexpr int32_t yOffset = (16 << 16) + (1 << 15);
constexpr int32_t uvOffset = (128 << 16) + (1 << 15);

// Shifts the 16.16 sum back to an integer and keeps it within 0..255 before narrowing to a byte.
inline uint8_t clamp8(int32_t v) { return uint8_t(std::clamp(v >> 16, 0, 255)); }

// Paints the frame black in video range: luma 16 on every row, and 128 for both interleaved chroma
// bytes on each of the height / 2 chroma rows.
void fillBlack(VideoFrame& frame)
{
    for (int row = 0; row < frame.height(); ++row)
        std::memset(frame.yPlane() + ptrdiff_t(row) * frame.yStride(), 16, size_t(frame.width()));
    for (int row = 0; row < frame.height() / 2; ++row)
        std::memset(frame.uvPlane() + ptrdiff_t(row) * frame.uvStride(), 128, size_t(frame.width()));
}

} // namespace

void FrameConverter::bgraToNv12(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
                                uint8_t* uv, int uvStride)
{
    // Each pass consumes two source rows and writes two luma rows, so the even height the header
    // asks for keeps `bottom` inside the image.
    for (int row = 0; row < height; row += 2) {
        const uint8_t* top = bgra + ptrdiff_t(row) * bgraStride;
        const uint8_t* bottom = top + bgraStride;
        uint8_t* yTop = y + ptrdiff_t(row) * yStride;
        uint8_t* yBottom = yTop + yStride;
        // One NV12 chroma row serves two luma rows, hence row / 2.
        uint8_t* uvRow = uv + ptrdiff_t(row / 2) * uvStride;
        // Luma: a plain loop the compiler vectorises.
        for (int col = 0; col < width; ++col) {
            const uint8_t* p = top + col * 4;
            const uint8_t* q = bottom + col * 4;
            // Bytes come as B, G, R, so p[2] is red; white (255, 255, 255) gives (56284 × 255 +
            // yOffset) >> 16 = 235, and black gives 16.
            yTop[col] = uint8_t((yr * p[2] + yg * p[1] + yb * p[0] + yOffset) >> 16);
            yBottom[col] = uint8_t((yr * q[2] + yg * q[1] + yb * q[0] + yOffset) >> 16);
        }
        // Chroma from the average of each 2 × 2 block.
        for (int col = 0; col < width; col += 2) {
            const uint8_t* p = top + col * 4;
            const uint8_t* q = bottom + col * 4;
            // The + 2 rounds the average of the four pixels of a 2 × 2 block to nearest.
            const int32_t b = (p[0] + p[4] + q[0] + q[4] + 2) >> 2;
            const int32_t g = (p[1] + p[5] + q[1] + q[5] + 2) >> 2;
            const int32_t r = (p[2] + p[6] + q[2] + q[6] + 2) >> 2;
            // NV12 interleaves Cb then Cr, so each 2 × 2 block's pair lands at col and col + 1 of
            // the chroma row, which is why col steps by two.
            uvRow[col] = clamp8(ur * r + ug * g + ub * b + uvOffset);
            uvRow[col + 1] = clamp8(vr * r + vg * g + vb * b + uvOffset);
        }
    }
}

PixelRect FrameConverter::fittedRect(int sourceWidth, int sourceHeight, int width, int height)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0)
        return {0, 0, 0, 0};
    // Compare aspect ratios exactly in integers.
    int fittedWidth = width;
    int fittedHeight = height;
    // Cross-multiplying in 64 bits compares the two aspect ratios without rounding or overflow.
    // Example: a 1920 × 1200 crop into 1920 × 1080 gives 2073600 < 2304000, so the height is kept
    // and the width becomes 1080 × 1920 / 1200 = 1728, placed at x = 96.
    if (int64_t(sourceWidth) * height > int64_t(sourceHeight) * width)
        fittedHeight = int(int64_t(width) * sourceHeight / sourceWidth);
    else
        fittedWidth = int(int64_t(height) * sourceWidth / sourceHeight);
    // Sizes are rounded down to even and kept at least 2, and the origin is made even below, so
    // the chroma of the fitted block lines up with whole chroma samples.
    fittedWidth = std::max(2, fittedWidth & ~1);
    fittedHeight = std::max(2, fittedHeight & ~1);
    return {((width - fittedWidth) / 2) & ~1, ((height - fittedHeight) / 2) & ~1, fittedWidth, fittedHeight};
}

bool FrameConverter::convert(const BgraImage& source, PixelRect crop, VideoFrame& output)
{
    // Every rejection returns before any write, so the output frame keeps what it had.
    if (!source.pixels || crop.width <= 0 || crop.height <= 0 || crop.x < 0 || crop.y < 0
        || crop.x + crop.width > source.width || crop.y + crop.height > source.height)
        return false;
    const PixelRect target = fittedRect(crop.width, crop.height, output.width(), output.height());
    if (target.width <= 0)
        return false;

    // When the fitted picture covers the whole frame, the conversion below overwrites every pixel,
    // so the bars are painted only when it does not.
    if (target.width != output.width() || target.height != output.height())
        fillBlack(output);

    const uint8_t* origin = source.pixels + ptrdiff_t(crop.y) * source.stride + ptrdiff_t(crop.x) * 4;
    const uint8_t* pixels = origin;
    int stride = source.stride;
    // Odd crops are converted from a scaled copy too, so chroma pairs never straddle the edge.
    if (crop.width != target.width || crop.height != target.height) {
        scaled_.resize(size_t(target.width) * size_t(target.height) * 4);
        // Box filtering averages all the source pixels that cover each target pixel; the scaled
        // copy is tightly packed, with a stride of width × 4.
        libyuv::ARGBScale(origin, source.stride, crop.width, crop.height, scaled_.data(), target.width * 4,
                          target.width, target.height, libyuv::kFilterBox);
        pixels = scaled_.data();
        stride = target.width * 4;
    }
    // target.x and target.y are even, so target.y / 2 is exact. Because each 2 × 2 block has two
    // chroma bytes, the chroma byte offset equals target.x and lands on a Cb byte.
    uint8_t* y = output.yPlane() + ptrdiff_t(target.y) * output.yStride() + target.x;
    uint8_t* uv = output.uvPlane() + ptrdiff_t(target.y / 2) * output.uvStride() + target.x;
    bgraToNv12(pixels, stride, target.width, target.height, y, output.yStride(), uv, output.uvStride());
    return true;
}

// OR-ing the four values and testing bit 0 rejects any odd edge at once; the rectangle then sits
// at the same place in source and output, so no scaling is needed.
bool FrameConverter::convertRect(const BgraImage& source, PixelRect rect, VideoFrame& output)
{
    if (!source.pixels || source.width != output.width() || source.height != output.height() || rect.width <= 0
        || rect.height <= 0 || rect.x < 0 || rect.y < 0 || (rect.x | rect.y | rect.width | rect.height) & 1
        || rect.x + rect.width > source.width || rect.y + rect.height > source.height)
        return false;
    const uint8_t* pixels = source.pixels + ptrdiff_t(rect.y) * source.stride + ptrdiff_t(rect.x) * 4;
    uint8_t* y = output.yPlane() + ptrdiff_t(rect.y) * output.yStride() + rect.x;
    uint8_t* uv = output.uvPlane() + ptrdiff_t(rect.y / 2) * output.uvStride() + rect.x;
    bgraToNv12(pixels, source.stride, rect.width, rect.height, y, output.yStride(), uv, output.uvStride());
    return true;
}
