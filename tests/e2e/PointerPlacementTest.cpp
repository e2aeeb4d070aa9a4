// A user records with the pointer resting over a window, as people do: the pointer in the
// file is where it was on the recorded picture, for a display, an area and a window, and
// still so after the recorded window was moved away under the pointer.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"

#include <gtest/gtest.h>
#include <xcb/xfixes.h>

using namespace e2e;

namespace {

constexpr uint32_t blue = 0x3060c0;

// The pointer's image as the X server draws it now: its box in root pixels.
Box pointerImage(xcb_connection_t* c)
{
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    auto* cursor = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    Box box;
    if (cursor) {
        box = {cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width, cursor->height};
        free(cursor);
    }
    return box;
}

// The box around the pixels in `area` that are far from `rgb`, and how many there are.
std::pair<Box, int> departures(const Picture& picture, const Box& area, uint32_t rgb)
{
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN, count = 0;
    for (int y = std::max(0, area.y); y < std::min(picture.height, area.y + area.height); ++y)
        for (int x = std::max(0, area.x); x < std::min(picture.width, area.x + area.width); ++x) {
            const uint32_t pixel = picture.at(x, y);
            int distance = 0;
            for (int shift : {16, 8, 0})
                distance = std::max(distance, std::abs(int((pixel >> shift) & 0xff) - int((rgb >> shift) & 0xff)));
            if (distance > 60) {
                left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
                ++count;
            }
        }
    if (!count)
        return {Box{}, 0};
    return {Box{left, top, right - left + 1, bottom - top + 1}, count};
}

enum class Target { display, area, window, movedWindow };

struct PointerCase {
    const char* name;
    Target target;
};

class PointerPlacement : public testing::TestWithParam<PointerCase> {};

TEST_P(PointerPlacement, ThePointerIsWhereItWasOnTheRecordedPicture)
{
    const Target target = GetParam().target;
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // A framed window above the HUD's place, with a title bar and a border.
    const xcb_window_t w = windows.create(500, 120, 640, 400, blue, false, "Pointer", 0, "tandry-e2e-pointer");
    windows.settle(500);
    auto client = windows.clientArea(w);
    auto outer = windows.outerFrame(w);
    ASSERT_GT(client.y - outer.y, 5) << "the window manager gave the window no title bar";

    const char* mode = target == Target::display ? "display" : target == Target::area ? "area" : "window";
    TandrySession tandry({{"captureMode", mode}, {"countdownEnabled", "false"}, {"frameRate", "30"}, {"codec", "h264"}});
    ASSERT_TRUE(tandry.launch());
    // Its icon shows once start-up is over, the hot key's grab included: on a busy machine
    // that takes longer than the launch allows for.
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    const int pointerX = client.x + 300, pointerY = client.y + 200;
    xdotool("mousemove " + std::to_string(pointerX) + ' ' + std::to_string(pointerY));
    xdotool("key super+alt+r");
    // With one display there is nothing to pick in display mode: the recording starts.
    const Box area{client.x + 40, client.y + 30, 560, 340};
    if (target != Target::display) {
        ASSERT_TRUE(waitForPicker()) << tandry.errors();
        sleepFor(0.3);
        if (target == Target::area)
            drag(area.x, area.y, area.x + area.width, area.y + area.height);
        else
            click(pointerX, pointerY);
    }
    ASSERT_TRUE(waitForHud()) << "the recording did not start; " << tandry.errors();
    // The hand comes back to rest over the window.
    xdotool("mousemove " + std::to_string(pointerX) + ' ' + std::to_string(pointerY));
    if (target == Target::movedWindow) {
        sleepFor(0.5);
        // A program moves the window up and left; the pointer stays where it is, now
        // further right and lower on the window.
        windows.move(w, outer.x - 150, outer.y - 90);
        ASSERT_TRUE(waitUntil([&] { return windows.clientArea(w).x != client.x; }, 3)) << "the window did not move";
        client = windows.clientArea(w);
        outer = windows.outerFrame(w);
    }
    sleepFor(1.5);
    screenshotNow(std::string("pointer-") + GetParam().name);
    const Box pointer = pointerImage(windows.connection());
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const Picture frame = frameNearEnd(*movie, 0.5);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;

    // Where the recorded picture lies on the desktop.
    Box recorded{0, 0, 1920, 1080};
    if (target == Target::area)
        recorded = area;
    else if (target == Target::window || target == Target::movedWindow)
        recorded = Box{outer.x, outer.y, outer.width, outer.height};
    EXPECT_NEAR(frame.width, recorded.width, 1);
    EXPECT_NEAR(frame.height, recorded.height, 1);
    if (target == Target::window || target == Target::movedWindow) {
        EXPECT_LT(frame.shareNear(Box{0, 0, frame.width, client.y - outer.y}, blue), 0.5) << "no title bar recorded";
    }

    const Box expected{pointer.x - recorded.x, pointer.y - recorded.y, pointer.width, pointer.height};
    // Inside the window's own colour, clear of its edges and of the area's edges.
    const Box inside{std::max(client.x, recorded.x) - recorded.x + 4, std::max(client.y, recorded.y) - recorded.y + 4,
                     std::min(client.x + client.width, recorded.x + recorded.width) - std::max(client.x, recorded.x) - 8,
                     std::min(client.y + client.height, recorded.y + recorded.height) - std::max(client.y, recorded.y) - 8};
    const auto [drawn, count] = departures(frame, inside, blue);
    EXPECT_GT(count, 10) << "no pointer in the recording";
    // Compression blurs the pointer's outline by a pixel or two.
    const Box allowed{expected.x - 3, expected.y - 3, expected.width + 6, expected.height + 6};
    EXPECT_TRUE(allowed.contains(drawn)) << "the pointer is drawn at " << drawn << ", expected within " << expected;
    EXPECT_EQ(tandry.quit(), 0);
    windows.destroy(w);
}

INSTANTIATE_TEST_SUITE_P(Recordings, PointerPlacement,
                         testing::Values(PointerCase{"display", Target::display}, PointerCase{"area", Target::area},
                                         PointerCase{"window", Target::window},
                                         PointerCase{"movedWindow", Target::movedWindow}),
                         [](const testing::TestParamInfo<PointerCase>& info) { return info.param.name; });

} // namespace
