// BGRA to NV12 BT.709 for captured frames: the plain conversion and scale-to-fit.
#include "media/FrameConverter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Varied bytes, so the measured rate does not come from a uniform picture: byte i is bits 24 to 31
// of i × 2654435761.
std::vector<uint8_t> pattern(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 2654435761u >> 24);
    return pixels;
}

void convert(benchmark::State& state, int sourceWidth, int sourceHeight, int width, int height)
{
    const auto pixels = pattern(sourceWidth, sourceHeight);
    // Rows tightly packed: the stride is sourceWidth × 4 bytes.
    const BgraImage image{pixels.data(), sourceWidth, sourceHeight, sourceWidth * 4};
    // The frame and converter are made once and reused by every iteration.
    auto frame = VideoFrame::create(width, height);
    FrameConverter converter;
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.convert(image, {0, 0, sourceWidth, sourceHeight}, *frame));
    // Conversions per second over the measured time: at 5 ms a conversion it reads 200.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(convert, bgra1080p_to_nv12_1080p, 1920, 1080, 1920, 1080)->Unit(benchmark::kMillisecond);
// Each side scaled by 2/3.
BENCHMARK_CAPTURE(convert, bgra1080p_to_nv12_720p, 1920, 1080, 1280, 720)->Unit(benchmark::kMillisecond);
// Each side halved.
BENCHMARK_CAPTURE(convert, bgra4k_to_nv12_1080p, 3840, 2160, 1920, 1080)->Unit(benchmark::kMillisecond);
