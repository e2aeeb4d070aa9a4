#pragma once

#include "pipeline/SampleBuffer.h"

#include <cstdint>
#include <vector>

// A BGRA picture in memory (X11's 32-bit little-endian layout: B, G, R, X per pixel).
struct BgraImage {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
};

// Pixel rectangle inside a BgraImage.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Crops, scales to fit (aspect kept, black bars) and converts BGRA to NV12 in BT.709
// video range. Keeps its scratch buffer between frames, so one converter per stream;
// not thread-safe.
class FrameConverter {
public:
    // False when the crop lies outside the image or the output is empty; the frame is
    // then left untouched.
    bool convert(const BgraImage& source, PixelRect crop, VideoFrame& output);

    // Converts only `rect` (even edges, inside both) of a source exactly the output's size;
    // the rest of the output keeps what it had. For pictures of which little changed.
    bool convertRect(const BgraImage& source, PixelRect rect, VideoFrame& output);

    // The largest rectangle of the crop's aspect ratio inside width × height, centred,
    // with even origin and size (NV12 chroma is 2 × 2).
    static PixelRect fittedRect(int sourceWidth, int sourceHeight, int width, int height);

    // BGRA (tight or strided) to NV12 BT.709 video range, no scaling. Width and height even.
    static void bgraToNv12(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
                           uint8_t* uv, int uvStride);

private:
    std::vector<uint8_t> scaled_;
};
