// A user with two displays presses the hot key, gets the picker on both and clicks the
// second display: that display, and nothing of the first, is what the file shows.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr uint32_t blue = 0x2040e0;
constexpr uint32_t red = 0xe02020;

TEST(SecondDisplayRecording, TheClickedDisplayAloneIsInTheFile)
{
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.ok()) << runCommand("xrandr --listmonitors");
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // The same spot on each display in a different colour, so the file tells which display
    // it came from; outside the picker's hint and the HUD.
    const Box spot{100, 200, 400, 400};
    windows.create(TwoMonitors::left().x + spot.x, spot.y, spot.width, spot.height, blue);
    windows.create(TwoMonitors::right().x + spot.x, spot.y, spot.width, spot.height, red);

    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    parkPointer();
    xdotool("key super+alt+r");

    ASSERT_TRUE(waitForPicker()) << "no picker with two displays; " << tandry.errors();
    // One picker window a display, each on its own.
    ASSERT_TRUE(waitUntil(
        [] {
            int covered = 0;
            for (const Box& box : tandryWindowsOnScreen())
                covered += box.width == 960 && box.height == 1080;
            return covered == 2;
        },
        3))
        << "expected a picker window on each display";
    sleepFor(0.3); // the picker takes input once it is drawn
    screenshotNow("second-display-picker");
    click(TwoMonitors::right().centerX(), 900);

    ASSERT_TRUE(waitForHud()) << "the recording did not start; " << tandry.errors();
    sleepFor(1.5);
    screenshotNow("second-display-recording");
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, 960);
    EXPECT_EQ(facts.height, 1080);

    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;
    EXPECT_GT(frame.shareNear(spot, red), 0.95) << "the second display's window is not in the file; at its centre "
                                               << describeColour(frame.at(spot.centerX(), spot.centerY()));
    EXPECT_LT(frame.shareNear(blue), 0.001) << "the first display's window shows in the file";
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace
