#pragma once

// Test pictures drawn straight into NV12 frames (BT.709, video range), for writing real
// movies and comparing what comes back.

#include "pipeline/SampleBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

struct Nv12Pattern {
    struct Rgb {
        uint8_t r, g, b;
    };
    struct Yuv {
        uint8_t y, u, v;
    };

    // 75 % colour bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
    static constexpr std::array<Rgb, 8> bars{{
        {191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
        {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {0, 0, 0},
    }};

    // BT.709 with Y in 16–235 and Cb, Cr in 16–240.
    static Yuv toYuv(Rgb c)
    {
        const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double cb = (b - y) / 1.8556;
        const double cr = (r - y) / 1.5748;
        auto level = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        return {level(16 + 219 * y), level(128 + 224 * cb), level(128 + 224 * cr)};
    }

    // The bar under column x of a picture `width` wide.
    static int barAt(int x, int width) { return x * static_cast<int>(bars.size()) / width; }

    static std::shared_ptr<VideoFrame> solid(int width, int height, Yuv colour)
    {
        auto frame = VideoFrame::create(width, height);
        for (int row = 0; row < height; ++row)
            std::fill_n(frame->yPlane() + row * frame->yStride(), width, colour.y);
        for (int row = 0; row < height / 2; ++row) {
            uint8_t* uv = frame->uvPlane() + row * frame->uvStride();
            for (int x = 0; x < width / 2; ++x) {
                uv[2 * x] = colour.u;
                uv[2 * x + 1] = colour.v;
            }
        }
        return frame;
    }

    // Bar edges fall on even columns when the width is a multiple of 16, so no chroma sample
    // straddles two bars.
    static std::shared_ptr<VideoFrame> colourBars(int width, int height)
    {
        auto frame = VideoFrame::create(width, height);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                frame->yPlane()[row * frame->yStride() + x] = toYuv(bars[barAt(x, width)]).y;
        for (int row = 0; row < height / 2; ++row) {
            uint8_t* uv = frame->uvPlane() + row * frame->uvStride();
            for (int x = 0; x < width / 2; ++x) {
                const Yuv c = toYuv(bars[barAt(2 * x, width)]);
                uv[2 * x] = c.u;
                uv[2 * x + 1] = c.v;
            }
        }
        return frame;
    }

    // Moving picture number `index`: diagonal luma stripes and a chroma gradient that drift
    // every frame, plus fresh grain of amplitude ±`grain` so no two frames are alike. The
    // encoder has to spend its whole budget on it, yet can meet any sensible rate.
    static std::shared_ptr<VideoFrame> moving(int width, int height, int index, int grain = 12)
    {
        auto frame = VideoFrame::create(width, height);
        uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(index * 7919 + 1);
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        const int span = 2 * grain + 1;
        for (int row = 0; row < height; ++row) {
            uint8_t* y = frame->yPlane() + row * frame->yStride();
            for (int x = 0; x < width; ++x) {
                const int stripe = ((x + row + 4 * index) / 16) % 2 ? 170 : 70;
                const int noise = grain > 0 ? static_cast<int>(next() % static_cast<uint32_t>(span)) - grain : 0;
                y[x] = static_cast<uint8_t>(std::clamp(stripe + noise, 16, 235));
            }
        }
        for (int row = 0; row < height / 2; ++row) {
            uint8_t* uv = frame->uvPlane() + row * frame->uvStride();
            for (int x = 0; x < width / 2; ++x) {
                uv[2 * x] = static_cast<uint8_t>(64 + (x * 2 + index * 3) % 128);
                uv[2 * x + 1] = static_cast<uint8_t>(64 + (row * 2 + index) % 128);
            }
        }
        return frame;
    }

    // A desktop-like picture: flat background and window chrome that stay put, a text-like
    // block that scrolls one line per frame, and a small box that moves like a pointer.
    static void drawDesktop(VideoFrame& frame, int index)
    {
        const int width = frame.width();
        const int height = frame.height();
        for (int row = 0; row < height; ++row) {
            uint8_t* y = frame.yPlane() + row * frame.yStride();
            const bool inWindow = row > height / 8 && row < height * 7 / 8;
            for (int x = 0; x < width; ++x) {
                uint8_t value = static_cast<uint8_t>(60 + row * 40 / height);
                if (inWindow && x > width / 6 && x < width * 5 / 6) {
                    const int line = (row + index * 2) / 18;
                    const int glyph = (x / 9) * 31 + line * 17;
                    const bool ink = (row + index * 2) % 18 < 12 && (glyph * 2654435761u >> 29) % 3 != 0
                                     && (x % 9) < 6 && ((x * 7 + row * 3 + glyph) % 5) < 3;
                    value = ink ? 40 : 225;
                }
                y[x] = value;
            }
        }
        for (int row = 0; row < height / 2; ++row) {
            uint8_t* uv = frame.uvPlane() + row * frame.uvStride();
            for (int x = 0; x < width / 2; ++x) {
                uv[2 * x] = 140;
                uv[2 * x + 1] = 120;
            }
        }
        const int boxX = (index * 13) % std::max(1, width - 32);
        const int boxY = (index * 7) % std::max(1, height - 32);
        for (int row = boxY; row < boxY + 32; ++row)
            std::fill_n(frame.yPlane() + row * frame.yStride() + boxX, 32, uint8_t{16});
    }
};
