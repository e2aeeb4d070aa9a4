/*
 * Allocates an NV12 frame whose two planes share one buffer, with each row padded to a 64-byte
 * stride and the buffer's start moved to a 64-byte boundary.
 */
#include "pipeline/SampleBuffer.h"

std::shared_ptr<VideoFrame> VideoFrame::create(int width, int height)
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return nullptr;
    // Rows aligned to 64 bytes so SIMD converters and encoders read whole vectors.
    constexpr int alignment = 64;
    // A width of 1366 rounds up to a stride of 1408. The CbCr plane uses the same stride because
    // its interleaved pairs also take width bytes per row.
    const int stride = (width + alignment - 1) / alignment * alignment;
    std::shared_ptr<VideoFrame> frame(new VideoFrame);
    frame->width_ = width;
    frame->height_ = height;
    frame->yStride_ = stride;
    frame->uvStride_ = stride;
    const size_t ySize = size_t(stride) * size_t(height);
    const size_t uvSize = size_t(stride) * size_t(height / 2);
    // The extra alignment bytes leave room to move the start up to the next boundary.
    frame->storage_ = std::make_unique_for_overwrite<uint8_t[]>(ySize + uvSize + alignment);
    auto* base = frame->storage_.get();
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + alignment - 1) & ~uintptr_t(alignment - 1));
    frame->y_ = aligned;
    // ySize is a multiple of 64 because the stride is, so the CbCr plane starts aligned too.
    frame->uv_ = aligned + ySize;
    return frame;
}
