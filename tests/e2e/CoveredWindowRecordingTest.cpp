// A user in window mode clicks a window in the picker, then another window is put over
// it: the file keeps showing the picked window as the user saw it, title bar and border
// included, never what covers it on screen.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr uint32_t red = 0xe02020;
constexpr uint32_t blue = 0x2040e0;

TEST(CoveredWindowRecording, ThePickedWindowIsRecordedNotItsCover)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // A managed window, as an application's would be, so the picker offers it.
    const xcb_window_t picked = windows.create(300, 200, 640, 360, red, false, "Picked", 0, "tandry-e2e-picked");
    windows.settle(500);
    const auto where = windowBox(picked);
    ASSERT_TRUE(where) << "the test window vanished";
    const Box client = *where;
    const TestWindows::Rectangle outer = windows.outerFrame(picked);
    const Box box{outer.x, outer.y, outer.width, outer.height};
    ASSERT_GT(client.y - box.y, 5) << "the window manager gave the window no title bar";

    TandrySession tandry({{"captureMode", "window"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    // Its icon shows once start-up is over, the hot key's grab included: on a busy machine
    // that takes longer than the launch allows for.
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForPicker()) << tandry.errors();
    sleepFor(0.3);
    screenshotNow("window-picker");
    click(client.centerX(), client.centerY());
    ASSERT_TRUE(waitForHud()) << "the recording did not start; " << tandry.errors();

    // Another client's window, on top and wider on every side.
    windows.create(box.x - 40, box.y - 40, box.width + 80, box.height + 80, blue);
    windows.settle(200);
    ASSERT_GT(grabScreen(box).shareNear(blue), 0.99) << "the cover does not hide the picked window on screen";
    sleepFor(1.5);
    screenshotNow("window-covered-while-recording");
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    // Even pixel sizes suit the encoders: allow the window's size rounded down.
    EXPECT_NEAR(facts.width, box.width, 1);
    EXPECT_NEAR(facts.height, box.height, 1);

    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;
    const Box clientInFile{client.x - box.x, client.y - box.y, client.width, client.height};
    EXPECT_GT(frame.shareNear(clientInFile, red), 0.98) << "the picked window is not what was recorded; at the centre "
                                                       << describeColour(frame.at(frame.width / 2, frame.height / 2));
    EXPECT_LT(frame.shareNear(Box{0, 0, frame.width, clientInFile.y}, red), 0.5) << "the title bar is not recorded";
    EXPECT_LT(frame.shareNear(blue), 0.001) << "the covering window got into the recording";
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace
