// tandry-av-flasher [SECONDS]: the picture and the sound of one event at one instant, once
// a second — a black square at (100, 100) turns white for 200 ms while a 50 ms beep plays
// into the default sink — so a recording can be checked for A/V sync
// (tandry-av-analyse). The flash is scheduled at the moment the sound server will play
// the beep: the write time plus the stream's playback latency.

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr int chunkFrames = rate / 100; // 10 ms

void paint(xcb_connection_t* c, xcb_window_t w, uint32_t rgb)
{
    xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(c, 0, w, 0, 0, 0, 0);
    xcb_flush(c);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 12;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("tandry-av-flasher: no X display\n", stderr);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {0x000000, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    xcb_flush(c);

    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, rate, 2};
    // A short buffer keeps the playback latency small and steady.
    const pa_buffer_attr attr{uint32_t(-1), uint32_t(chunkFrames * 4 * 3), uint32_t(-1), uint32_t(-1), uint32_t(-1)};
    int error = 0;
    pa_simple* sound = pa_simple_new(nullptr, "Tandry A/V flasher", PA_STREAM_PLAYBACK, nullptr, "beeps", &sampleFormat, nullptr,
                                     &attr, &error);
    if (!sound) {
        std::fprintf(stderr, "tandry-av-flasher: %s\n", pa_strerror(error));
        return 1;
    }

    std::vector<int16_t> chunk(size_t(chunkFrames) * 2);
    const int chunks = int(seconds * 100);
    long beepFrame = -1;
    for (int i = 0; i < chunks; ++i) {
        const bool beepStarts = i % 100 == 50; // half a second into each second
        if (beepStarts)
            beepFrame = 0;
        for (int f = 0; f < chunkFrames; ++f) {
            int16_t v = 0;
            if (beepFrame >= 0 && beepFrame < rate / 20) { // 50 ms of 1 kHz
                v = int16_t(20000 * std::sin(2 * M_PI * 1000 * double(beepFrame) / rate));
                ++beepFrame;
            }
            chunk[size_t(2 * f)] = chunk[size_t(2 * f + 1)] = v;
        }
        if (pa_simple_write(sound, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
            std::fprintf(stderr, "tandry-av-flasher: %s\n", pa_strerror(error));
            return 1;
        }
        if (beepStarts) {
            // The beep's first sample is heard after everything still queued ahead of it.
            const pa_usec_t latency = pa_simple_get_latency(sound, &error);
            const auto queuedAhead = std::chrono::microseconds(latency) - std::chrono::milliseconds(10);
            std::thread([c, w, queuedAhead] {
                std::this_thread::sleep_for(std::max(queuedAhead, std::chrono::microseconds(0)));
                paint(c, w, 0xffffff);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                paint(c, w, 0x000000);
            }).detach();
        }
    }
    pa_simple_drain(sound, &error);
    pa_simple_free(sound);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xcb_disconnect(c);
    return 0;
}
