// One camera frame into the bubble's picture, per frame: what the camera's thread spends
// at 30 frames a second.

#include "camera/BubblePicture.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Fills a frame with a synthetic YUYV picture: each row holds width × 2 bytes, odd bytes fixed at
// 128 and even bytes (x + y) mod 256, so the picture is diagonal ramps; rows are stepped by
// bytesPerLine, which padding can make larger than width × 2.
QVideoFrame yuyvFrame(QSize size)
{
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_YUYV));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < size.height(); ++y) {
        uint8_t* row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < size.width() * 2; ++x)
            row[x] = uint8_t((x & 1) ? 128 : (x + y) & 0xff);
    }
    frame.unmap();
    return frame;
}

void BM_BubblePicture_YUYV640x480(benchmark::State& state)
{
    // Built once, outside the timed loop, so each iteration measures fromFrame alone.
    const QVideoFrame frame = yuyvFrame({640, 480});
    // The bubble's side in pixels, one run for each Arg below: 150, 210, 290 and 420.
    const int side = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(BubblePicture::fromFrame(frame, side));
}
BENCHMARK(BM_BubblePicture_YUYV640x480)->Arg(150)->Arg(210)->Arg(290)->Arg(420)->Unit(benchmark::kMicrosecond);

void BM_BubblePicture_YUYV1280x720(benchmark::State& state)
{
    // A larger source at side 210, for comparison with the 640×480 run at the same side.
    const QVideoFrame frame = yuyvFrame({1280, 720});
    for (auto _ : state)
        benchmark::DoNotOptimize(BubblePicture::fromFrame(frame, 210));
}
BENCHMARK(BM_BubblePicture_YUYV1280x720)->Unit(benchmark::kMicrosecond);

} // namespace
