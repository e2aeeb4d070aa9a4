// Which stored restore token of the ScreenCast portal goes with which display. Xwayland
// names its outputs XWAYLAND0, XWAYLAND1... in the order the desktop announced them,
// counting on at every plug: such a name does not stay with a monitor.

#include "portal/PortalCaptureService.h"

#include <gtest/gtest.h>

namespace {

QString keyOf(const std::string& name, Rect nativeFrame)
{
    CaptureDisplay display;
    display.name = name;
    display.nativeFrame = nativeFrame;
    display.frame = Rect{nativeFrame.x, 0, nativeFrame.width, nativeFrame.height};
    return PortalCaptureService::tokenKey(ContentFilter::display(display));
}

} // namespace

TEST(PortalRestoreTokenKey, StaysWithTheMonitorWhateverXwaylandCallsIt)
{
    const Rect left{0, 0, 1920, 1080}, right{1920, 0, 2560, 1440};
    struct Row {
        const char* what;
        QString a, b;
        bool same;
    };
    const Row rows[] = {
        {"a monitor plugged in again gets Xwayland's next name", keyOf("XWAYLAND1", right), keyOf("XWAYLAND2", right), true},
        {"two monitors side by side", keyOf("XWAYLAND0", left), keyOf("XWAYLAND1", right), false},
        {"another session gives the first name to the other monitor", keyOf("XWAYLAND0", left), keyOf("XWAYLAND0", right),
         false},
        {"a desktop that names its outputs: the name", keyOf("DP-1", left), keyOf("DP-1", right), true},
        {"two named outputs", keyOf("DP-1", left), keyOf("HDMI-A-1", left), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.a == row.b, row.same) << row.what << ": " << row.a.toStdString() << " and " << row.b.toStdString();
        EXPECT_TRUE(row.a.startsWith("screenCastRestoreToken/")) << row.a.toStdString();
    }
    EXPECT_EQ(keyOf("DP-1", left), "screenCastRestoreToken/DP-1");
}
