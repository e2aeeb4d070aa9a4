// A user in area mode drags a rectangle over part of a window, with the HUD landing
// inside it: the file has the rectangle's size and the window's picture only; the dashed
// frame around the area and the HUD, both on screen, stay out of it.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr uint32_t green = 0x20b040;

TEST(AreaRecording, TheDraggedAreaIsRecordedWithoutTheFrameOrTheHud)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // A managed window over the lower middle of the screen, where the HUD shows up.
    const xcb_window_t content = windows.create(360, 560, 1200, 460, green, false, "Content", 0, "tandry-e2e-content");
    windows.settle(500);
    const auto where = windowBox(content);
    ASSERT_TRUE(where);
    // Inside the window with room for the frame's band all round; even sides, so no
    // rounding for the encoder.
    const Box area{where->x + 280, where->y + 100, 640, (where->height - 110) / 2 * 2};
    ASSERT_GE(area.height, 300) << "the window manager shrank the window to " << *where;

    TandrySession tandry({{"captureMode", "area"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForPicker()) << tandry.errors();
    sleepFor(0.3);
    drag(area.x, area.y, area.x + area.width, area.y + area.height);

    const auto hud = waitForHud();
    ASSERT_TRUE(hud) << "the recording did not start; " << tandry.errors();
    parkPointer();
    const Box hudCard{hud->window.x + cardMarginLeft, hud->window.y + cardMarginTop,
                      hud->window.width - cardMarginLeft - cardMarginRight,
                      hud->window.height - cardMarginTop - cardMarginBottom};
    ASSERT_TRUE(area.contains(hudCard)) << "the HUD " << hudCard << " is not inside the area " << area
                                        << ", so the scenario proves nothing about it";
    sleepFor(0.5);
    // On screen both are there: the HUD over the area, the dashes just outside it.
    EXPECT_LT(grabScreen(hudCard).shareNear(green), 0.5) << "the HUD is not drawn over the area";
    const Picture band = grabScreen(Box{area.x - 3, area.y - 3, area.width + 6, 3});
    EXPECT_LT(band.shareNear(green), 0.9) << "no dashed frame above the area";
    screenshotNow("area-recording");
    sleepFor(1.0);
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, area.width);
    EXPECT_EQ(facts.height, area.height);

    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;
    const Box inFile{0, 0, frame.width, frame.height};
    EXPECT_GT(frame.shareNear(inFile, green), 0.99)
        << "the area's content is missing; at the centre " << describeColour(frame.at(frame.width / 2, frame.height / 2));
    // Each edge, two pixels deep: where a frame drawn a little off would show.
    const int w = frame.width, h = frame.height;
    for (const Box& edge : {Box{0, 0, w, 2}, Box{0, h - 2, w, 2}, Box{0, 0, 2, h}, Box{w - 2, 0, 2, h}})
        EXPECT_GT(frame.shareNear(edge, green), 0.98) << "something other than the content at the edge " << edge;
    const Box hudInFile{hudCard.x - area.x, hudCard.y - area.y, hudCard.width, hudCard.height};
    EXPECT_GT(frame.shareNear(hudInFile, green), 0.98) << "the HUD is in the recording";
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace
