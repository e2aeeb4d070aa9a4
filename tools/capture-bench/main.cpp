// tandry-capture-bench: how fast the X11 capture stream grabs a display that changes every
// frame. Run on a desktop (scripts/with-desktop build/tools/capture-bench/tandry-capture-bench).
// Prints grabs per second, CPU per grab and the latency from a change on screen to the
// delivery of the frame that shows it.

#include "pipeline/SerialQueue.h"
#include "x11/X11CaptureService.h"
#include "x11/X11CaptureStream.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Elsewhere, durations are compared with seconds × 1e9 and divided by 1e6 to get milliseconds, so
// this host clock value is treated as nanoseconds.
int64_t now() { return MediaTime::hostNow().value(); }

// This is CPU time for the whole process across all its threads, so it covers the capture threads
// as well as the painting loop in main.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The grey level a change paints, and when the server had painted it.
struct Changes {
    std::mutex mutex;
    // The array is indexed by grey level 0–63, and 0 means the level was never painted. The main
    // loop writes it and the probe reads it on the capture queue, both under the mutex.
    int64_t paintedAt[64] = {};
};

class Probe final : public StreamOutput {
public:
    explicit Probe(Changes& changes) : changes_(changes) {}
    // Runs on the capture queue for each delivered frame. The luma sample is mapped back to a
    // level, and the latency is measured from the most recent time that level was painted.
    void streamDidOutputVideo(const VideoSample& sample) override
    {
        if (sample.status != FrameStatus::complete || !sample.frame)
            return;
        const int64_t delivered = now();
        const VideoFrame& f = *sample.frame;
        // Example: level 37 is painted as grey 148, which is Y ≈ 143 in video range. Then (143 −
        // 16) × 255 ÷ 219 ÷ 4 + 0.5 ≈ 37.5, which truncates to 37.
        const int y = f.yPlane()[100 * f.yStride() + 100]; // away from the pointer, which starts centred
        // Undo video range (Y = 16 + 219 × grey ÷ 255); greys are painted in steps of 4 so
        // rounding cannot confuse two of them.
        const int level = std::clamp(int((y - 16) * 255.0 / 219.0 / 4 + 0.5), 0, 63);
        std::lock_guard lock(changes_.mutex);
        // If the level was painted again after this frame was delivered, painted exceeds delivered
        // and the match is dropped rather than counted as negative.
        if (const int64_t painted = changes_.paintedAt[level]; painted > 0 && delivered > painted)
            latencies.push_back(double(delivered - painted) / 1e6);
    }
    void streamDidOutputAudio(StreamOutputType, const AudioSample&) override {}
    // The main thread reads this only after capture stops and the queue has been synced.
    std::vector<double> latencies; // milliseconds
private:
    Changes& changes_;
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int fps = argc > 2 ? std::atoi(argv[2]) : 240;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "tandry-capture-bench: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0x000000, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    // Waiting for a reply makes the server handle the create and map requests first, so the window
    // is up before capture starts.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    if (!content) {
        std::fprintf(stderr, "tandry-capture-bench: %s\n", error.c_str());
        return 1;
    }
    const CaptureDisplay display = content->displays.front();
    StreamConfiguration configuration;
    // & ~1 rounds down to an even size, for example 1365 becomes 1364.
    configuration.width = int(display.nativeFrame.width) & ~1;
    configuration.height = int(display.nativeFrame.height) & ~1;
    configuration.minimumFrameInterval = MediaTime(1, fps);
    configuration.showsCursor = true;

    Changes changes;
    Probe probe(changes);
    SerialQueue queue("tandry.bench.capture");
    auto stream = service.makeStream(ContentFilter::display(display), configuration, nullptr);
    stream->addStreamOutput(probe, StreamOutputType::screen, queue, &error);
    // Blocks main until startCapture calls back. An empty optional means capture started.
    std::promise<std::optional<std::string>> started;
    stream->startCapture([&](std::optional<std::string> e) { started.set_value(e); });
    if (auto e = started.get_future().get()) {
        std::fprintf(stderr, "tandry-capture-bench: %s\n", e->c_str());
        return 1;
    }

    // Change the whole screen as fast as the server allows, remembering when each grey
    // level was on screen.
    const double cpuStart = cpuSeconds();
    const int64_t start = now();
    int changesMade = 0;
    for (int i = 1; now() - start < int64_t(seconds * 1e9); ++i) {
        // Since 37 is odd, i × 37 mod 64 visits all 64 levels in every run of 64 changes, and two
        // consecutive changes never share a level.
        const uint32_t level = uint32_t(i * 37 % 64);
        const uint32_t grey = level * 4;
        // Packs the grey into 0xRRGGBB, with equal red, green and blue.
        const uint32_t pixel = grey << 16 | grey << 8 | grey;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        // The round trip makes the clear finish on the server before its time is stored, so that
        // time follows the paint.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        {
            std::lock_guard lock(changes.mutex);
            changes.paintedAt[level] = now();
        }
        ++changesMade;
        // The sleep keeps changes below 500 per second.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double elapsed = double(now() - start) / 1e9;
    stream->stopCapture(nullptr);
    // Runs an empty task through the capture queue before probe.latencies is read.
    queue.sync([] {});
    const double cpu = cpuSeconds() - cpuStart;

    // The cast relies on stream having been made by an X11CaptureService.
    const auto stats = static_cast<X11CaptureStream*>(stream.get())->statistics();
    std::vector<double> latency = probe.latencies;
    std::sort(latency.begin(), latency.end());
    // The index is p × (n − 1), truncated. For example, with 11 samples p90 picks index 9, and p =
    // 1 picks the maximum.
    auto percentile = [&](double p) { return latency.empty() ? 0.0 : latency[size_t(p * double(latency.size() - 1))]; };
    std::printf("screen %dx%d, cap %d fps, %.1f s, %d changes\n", configuration.width, configuration.height, fps,
                elapsed, changesMade);
    std::printf("grabs per second:        %.1f\n", double(stats.completeFrames) / elapsed);
    std::printf("grab+cursor+convert:     %.2f ms per frame (wall, grabber thread)\n",
                stats.completeFrames ? double(stats.grabNanoseconds) / 1e6 / double(stats.completeFrames) : 0.0);
    std::printf("process CPU per grab:    %.2f ms (includes this tool's own screen changes)\n",
                stats.completeFrames ? cpu * 1e3 / double(stats.completeFrames) : 0.0);
    std::printf("change-to-delivery:      median %.1f ms, p90 %.1f ms, max %.1f ms (%zu frames matched)\n",
                percentile(0.5), percentile(0.9), percentile(1.0), latency.size());
    std::printf("skipped (pool exhausted): %llu\n", static_cast<unsigned long long>(stats.skippedNoBuffer));
    xcb_disconnect(c);
    return 0;
}
