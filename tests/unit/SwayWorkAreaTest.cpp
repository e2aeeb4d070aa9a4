#include "desktop/SwayWorkArea.h"

#include <gtest/gtest.h>

// sway's answer to GET_WORKSPACES on two outputs, the left one with a bar 23 high on top,
// the right one with a bar at the bottom; workspace 3 is hidden behind 1.
static const QByteArray workspaces = R"([
  {"num": 3, "name": "3", "visible": false, "focused": false, "output": "HEADLESS-1",
   "rect": {"x": 0, "y": 0, "width": 640, "height": 360}},
  {"num": 1, "name": "1", "visible": true, "focused": true, "output": "HEADLESS-1",
   "rect": {"x": 0, "y": 23, "width": 640, "height": 337}},
  {"num": 2, "name": "2", "visible": true, "focused": false, "output": "HEADLESS-2",
   "rect": {"x": 640, "y": 0, "width": 1280, "height": 690}}
])";

TEST(SwayWorkArea, IsTheVisibleWorkspaceOfThatOutput)
{
    EXPECT_EQ(SwayWorkArea::fromWorkspaces(workspaces, QRect(0, 0, 640, 360)), QRect(0, 23, 640, 337));
    EXPECT_EQ(SwayWorkArea::fromWorkspaces(workspaces, QRect(640, 0, 1280, 720)), QRect(640, 0, 1280, 690));
    EXPECT_EQ(SwayWorkArea::fromWorkspaces(workspaces, QRect(3000, 0, 800, 600)), std::nullopt);
    EXPECT_EQ(SwayWorkArea::fromWorkspaces("not json", QRect(0, 0, 640, 360)), std::nullopt);
}

TEST(SwayWorkArea, TheTrayIsAtTheRightEndOfTheBar)
{
    const QRect output(0, 0, 640, 360);
    EXPECT_EQ(SwayWorkArea::trayEnd(output, QRect(0, 23, 640, 337)), QRect(617, 0, 23, 23));   // bar on top
    EXPECT_EQ(SwayWorkArea::trayEnd(output, QRect(0, 0, 640, 330)), QRect(610, 330, 30, 30));  // at the bottom
    EXPECT_EQ(SwayWorkArea::trayEnd(output, output), std::nullopt);                           // no bar
}
