#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

class QVideoFrame;

// Turns a camera frame into the bubble's picture: the centred square of the frame (the
// shorter side spans it, the longer one is cropped equally at both ends), scaled to the
// bubble's size in device pixels. Runs on the camera's threads, never on the main thread,
// so a 640x480 or 1080p camera costs the main thread only the drawing of a small square.
struct BubblePicture {
    BubblePicture() = delete;

    // Null when the frame cannot be read or `side` is not positive.
    static QImage fromFrame(const QVideoFrame& frame, int side);

    // The centred square of a frame of `size`, in its pixels; empty for an empty size.
    static QRect centredSquare(const QSize& size);
};
