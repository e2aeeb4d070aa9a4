// Proves the private desktop that integration tests run on is real: an X server with the
// extensions capture relies on, a window manager, a tray, and a sound server whose default
// sink's monitor really carries what is played into it.

#include "support/TestSupport.h"
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Connects to DISPLAY and walks the roots iterator to the screen number it names. On a connection
// error, screen stays null and ok() is false. The destructor disconnects in every case.
struct XConnection {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    XConnection()
    {
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c))
            return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        screen = it.data;
    }
    ~XConnection() { xcb_disconnect(c); }
    bool ok() const { return screen != nullptr; }

    // only_if_exists is 0, so the atom is created if absent. XCB_ATOM_NONE comes back only when
    // there is no reply.
    xcb_atom_t atom(const char* name) const
    {
        auto reply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)>(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
};

std::string run(const std::string& command) { return runCommand(command); }

} // namespace

TEST(VirtualDesktop, XServerHasTheCaptureExtensions)
{
    XConnection x;
    ASSERT_TRUE(x.ok()) << "no X display at DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    EXPECT_EQ(x.screen->width_in_pixels, 1920);
    EXPECT_EQ(x.screen->height_in_pixels, 1080);
    EXPECT_EQ(x.screen->root_depth, 24);
    EXPECT_EQ(x.screen->backing_stores, XCB_BACKING_STORE_NOT_USEFUL) << "covered pixels must really be lost";

    // A missing reply stops the test; an absent extension fails only for its own name.
    for (const char* name : {"Composite", "MIT-SHM", "DAMAGE", "XFIXES", "RANDR", "XTEST"}) {
        auto reply = std::unique_ptr<xcb_query_extension_reply_t, decltype(&free)>(
            xcb_query_extension_reply(x.c, xcb_query_extension(x.c, uint16_t(strlen(name)), name), nullptr), &free);
        ASSERT_TRUE(reply) << name;
        EXPECT_TRUE(reply->present) << name;
    }
}

TEST(VirtualDesktop, RandRReportsOneMonitorCoveringTheScreen)
{
    XConnection x;
    ASSERT_TRUE(x.ok());
    // With get_active set to 1 only active monitors are listed. PanelWithTwoDisplays adds L and R
    // and deletes them again, which this test relies on.
    auto reply = std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&free)>(
        xcb_randr_get_monitors_reply(x.c, xcb_randr_get_monitors(x.c, x.screen->root, 1), nullptr), &free);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->nMonitors, 1u);
    const auto* monitor = xcb_randr_get_monitors_monitors_iterator(reply.get()).data;
    EXPECT_EQ(monitor->x, 0);
    EXPECT_EQ(monitor->y, 0);
    EXPECT_EQ(monitor->width, 1920);
    EXPECT_EQ(monitor->height, 1080);
}

TEST(VirtualDesktop, WindowManagerAndTrayAreRunning)
{
    XConnection x;
    ASSERT_TRUE(x.ok());
    // Returns the owner of a selection, or XCB_WINDOW_NONE when there is no reply. The S0 names
    // are the screen-0 selections of the window manager and the system tray.
    auto owner = [&](const char* selection) {
        auto reply = std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)>(
            xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x.atom(selection)), nullptr), &free);
        return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    };
    EXPECT_NE(owner("WM_S0"), XCB_WINDOW_NONE) << "no window manager";
    EXPECT_NE(owner("_NET_SYSTEM_TRAY_S0"), XCB_WINDOW_NONE) << "no system tray";

    auto check = std::unique_ptr<xcb_get_property_reply_t, decltype(&free)>(
        xcb_get_property_reply(x.c,
                               xcb_get_property(x.c, 0, x.screen->root, x.atom("_NET_SUPPORTING_WM_CHECK"),
                                                XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &free);
    ASSERT_TRUE(check);
    // The length is in bytes, so one 32-bit window id reads as 4.
    EXPECT_EQ(xcb_get_property_value_length(check.get()), 4) << "window manager is not EWMH-compliant";
}

TEST(VirtualDesktop, ToneInTheDefaultSinkComesBackFromItsMonitor)
{
    ASSERT_NE(getenv("PULSE_SERVER"), nullptr) << "run inside scripts/with-desktop";
    const std::string info = run("pactl info 2>&1");
    ASSERT_NE(info.find("Default Sink:"), std::string::npos) << info;

    // Record the monitor with small fragments (the default ones can hold seconds of audio
    // that a killed parec never hands over); raw little-endian s16 stereo.
    const std::string capture = std::string(testing::TempDir()) + "/monitor.raw";
    // Removing any earlier file lets reading() see only this run's bytes.
    std::remove(capture.c_str());
    // timeout ends parec after 4 s; that covers the wait for reading plus the one-second tone.
    std::thread recorder([&] {
        run("timeout 4 parec -d @DEFAULT_MONITOR@ --latency-msec=20 --raw --format=s16le --rate=48000 --channels=2 > '"
            + capture + "'");
    });
    // Play only once the monitor is really being read.
    const auto reading = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(capture, error);
        return !error && bytes > 0;
    };
    // Waits at most 300 × 10 ms = 3 s, then plays anyway.
    for (int i = 0; i < 300 && !reading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // One second of 440 Hz at half scale into the default sink.
    {
        FILE* player = popen("pacat --playback --raw --format=s16le --rate=48000 --channels=2", "w");
        ASSERT_NE(player, nullptr);
        // 48000 × 2 samples = 1 s of stereo at 48 kHz. Both channels get the same value, and 16000
        // is about half of 32767.
        std::vector<int16_t> tone(48000 * 2);
        for (size_t i = 0; i < tone.size() / 2; ++i)
            tone[2 * i] = tone[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        fwrite(tone.data(), sizeof(int16_t), tone.size(), player);
        // pclose closes the pipe and waits for pacat to exit.
        pclose(player);
    }
    recorder.join();

    FILE* f = fopen(capture.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Room for 3 s of stereo (288000 samples), shrunk to the count actually read. The 48000
    // checked next is half a second.
    std::vector<int16_t> samples(48000 * 2 * 3);
    samples.resize(fread(samples.data(), sizeof(int16_t), samples.size(), f));
    fclose(f);
    ASSERT_GT(samples.size(), 48000u) << "the monitor delivered almost nothing";

    // Loudest 100 ms window: a real tone at half scale has an RMS near 11 300.
    double best = 0;
    // 4800 frames × 2 channels = 100 ms per window. Windows do not overlap, and a trailing partial
    // one is skipped. A window only half filled with the tone gives 11 314 × √0.5 ≈ 8000, so
    // passing needs more than half a window of tone.
    const size_t window = 4800 * 2;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i)
            sum += double(samples[i]) * samples[i];
        best = std::max(best, std::sqrt(sum / window));
    }
    EXPECT_GT(best, 8000.0) << "the tone did not come back from the monitor";
}
