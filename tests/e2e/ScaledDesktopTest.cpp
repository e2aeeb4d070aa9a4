// A user whose desktop is scaled to 200 % or 150 % (the desktop's display settings write
// Xft.dpi 192 or 144, and Qt draws every window at that scale) records an area, a window
// and the display: each file holds exactly the screen pixels that were picked, at their
// pixel size. Then two displays at different scales, the second one at 200 %.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace e2e;

namespace {

constexpr uint32_t red = 0xe02020;
constexpr uint32_t green = 0x20b040;
constexpr uint32_t blue = 0x2040e0;
constexpr uint32_t yellow = 0xe0d020;
constexpr uint32_t white = 0xf0f0f0;

// An environment variable of this process (and so of the program it launches) for the
// object's lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct Scale {
    int dpi;
    double factor;
};

void PrintTo(const Scale& s, std::ostream* os) { *os << s.dpi << " dpi"; }

// The HUD at a scale: the card's size in points times the scale, in the lower half of
// `display` (its window's shadow margin may reach past the display's bottom edge).
std::optional<Box> waitForScaledHud(double factor, const Box& display, double seconds = 8)
{
    return waitForTandryWindow(
        [&](const Box& b) {
            return b.x >= display.x && b.x + b.width <= display.x + display.width && b.y > display.y + display.height / 2
                && b.y < display.y + display.height && b.height >= 60 * factor && b.height <= 100 * factor
                && b.width >= 150 * factor && b.width <= 400 * factor;
        },
        seconds);
}

// Four solid windows meeting at `centre`, each `w` x `h`: red, green above, blue, yellow below.
void colourGrid(TestWindows& windows, int cx, int cy, int w, int h)
{
    windows.create(cx - w, cy - h, w, h, red);
    windows.create(cx, cy - h, w, h, green);
    windows.create(cx - w, cy, w, h, blue);
    windows.create(cx, cy, w, h, yellow);
    windows.settle(300);
}

// The recorded area shows the grid of colourGrid() meeting at (cx, cy) in file pixels:
// each colour near the meeting point and in the corners, nothing else at the edges.
void expectGrid(const Picture& frame, int cx, int cy)
{
    const int w = frame.width, h = frame.height;
    const struct {
        int x, y;
        uint32_t colour;
    } points[] = {{cx - 30, cy - 30, red},   {cx + 30, cy - 30, green}, {cx - 30, cy + 30, blue},
                  {cx + 30, cy + 30, yellow}, {2, 2, red},              {w - 3, 2, green},
                  {2, h - 3, blue},           {w - 3, h - 3, yellow}};
    for (const auto& p : points)
        EXPECT_GT(frame.shareNear(Box{p.x - 1, p.y - 1, 3, 3}, p.colour), 0.99)
            << "at " << p.x << ',' << p.y << " expected " << describeColour(p.colour) << ", found "
            << describeColour(frame.at(p.x, p.y));
    // The meeting point sits where it was on screen, to the pixel: one column left of it
    // is red, the column itself green. Brightness only, which the video keeps for every
    // pixel (colour is kept for pairs of them).
    const auto luma = [](uint32_t rgb) { return 0.2126 * (rgb >> 16) + 0.7152 * ((rgb >> 8) & 0xff) + 0.0722 * (rgb & 0xff); };
    const struct {
        const char* what;
        Box box;
        uint32_t colour;
    } lines[] = {{"the column left of the meeting point", {cx - 1, cy - 20, 1, 10}, red},
                 {"the meeting point's column", {cx, cy - 20, 1, 10}, green},
                 {"the row above the meeting point", {cx - 20, cy - 1, 10, 1}, red},
                 {"the meeting point's row", {cx - 20, cy, 10, 1}, blue}};
    for (const auto& line : lines)
        for (int y = line.box.y; y < line.box.y + line.box.height; ++y)
            for (int x = line.box.x; x < line.box.x + line.box.width; ++x)
                EXPECT_NEAR(luma(frame.at(x, y)), luma(line.colour), 12)
                    << line.what << " is not " << describeColour(line.colour) << " at " << x << ',' << y << " but "
                    << describeColour(frame.at(x, y)) << ": the picture is shifted";
}

class ScaledDesktop : public testing::TestWithParam<Scale> {};

TEST_P(ScaledDesktop, AnAreaRecordsExactlyTheDraggedPixels)
{
    const Scale scale = GetParam();
    XftDpi dpi(scale.dpi);
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    colourGrid(windows, 900, 500, 300, 200);
    // 400 x 300 pixels from a corner that lies between points at both scales.
    const Box area{653, 353, 400, 300};

    TandrySession tandry({{"captureMode", "area"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForPicker()) << tandry.errors();
    sleepFor(0.3);
    drag(area.x, area.y, area.x + area.width, area.y + area.height);
    ASSERT_TRUE(waitForScaledHud(scale.factor, Box{0, 0, 1920, 1080})) << "the recording did not start; " << tandry.errors();
    parkPointer();
    sleepFor(0.5);
    // The dashed frame hugs the area from outside: the band just above it is not the grid.
    const Picture band = grabScreen(Box{area.x, area.y - 3, area.width, 2});
    EXPECT_LT(band.shareNear(red) + band.shareNear(green), 0.9) << "no dashed frame just above the area";
    screenshotNow("scaled-" + std::to_string(scale.dpi) + "-area-recording");
    sleepFor(1.0);
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_NEAR(facts.width, area.width, 1);
    EXPECT_NEAR(facts.height, area.height, 1);
    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;
    expectGrid(frame, 900 - area.x, 500 - area.y);
    EXPECT_EQ(tandry.quit(), 0);
}

// Lets a window recording run a moment, stops it with the hot key and checks that the
// movie is the window's frame at its pixel size (even sizes: rounded down for the
// encoders) with its client area red. The movie's last picture, invalid when none.
Picture stopAndCheckWindowMovie(TandrySession& tandry, const Box& frame, const Box& client)
{
    parkPointer();
    sleepFor(1.5);
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    EXPECT_TRUE(movie) << tandry.errors();
    if (!movie)
        return {};
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, frame.width & ~1);
    EXPECT_EQ(facts.height, frame.height & ~1);
    const Picture picture = frameNearEnd(*movie);
    EXPECT_TRUE(picture.valid()) << "no frame decoded from " << *movie;
    if (!picture.valid())
        return picture;
    const Box clientInFile{client.x - frame.x, client.y - frame.y, client.width, client.height};
    EXPECT_GT(picture.shareNear(clientInFile, red), 0.98) << "the picked window is not what was recorded; at the centre "
                                                         << describeColour(picture.at(picture.width / 2, picture.height / 2));
    return picture;
}

enum class ClickOn { titleBar, middle };

struct WindowPick {
    Scale scale;
    ClickOn on;
};

void PrintTo(const WindowPick& p, std::ostream* os)
{
    *os << p.scale.dpi << " dpi, clicked on " << (p.on == ClickOn::titleBar ? "the title bar" : "the middle");
}

class ScaledWindowPick : public testing::TestWithParam<WindowPick> {};

TEST_P(ScaledWindowPick, TheWindowIsHighlightedAndRecordedAtItsPixelSize)
{
    const Scale scale = GetParam().scale;
    XftDpi dpi(scale.dpi);
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // A bright window behind, so the picker's dimming shows around the picked one.
    windows.create(100, 100, 1500, 800, white, false, "Behind", 0, "tandry-e2e-behind");
    const xcb_window_t picked = windows.create(451, 251, 641, 361, red, false, "Picked", 0, "tandry-e2e-picked");
    windows.settle(500);
    const auto where = windowBox(picked);
    ASSERT_TRUE(where);
    const Box client = *where;
    const TestWindows::Rectangle outer = windows.outerFrame(picked);
    const Box box{outer.x, outer.y, outer.width, outer.height};
    ASSERT_GT(client.y - box.y, 5) << "the window manager gave the window no title bar";

    TandrySession tandry({{"captureMode", "window"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForPicker()) << tandry.errors();
    const int clickX = box.x + box.width / 2;
    const int clickY = GetParam().on == ClickOn::titleBar ? box.y + (client.y - box.y) / 2 : client.centerY();
    xdotool("mousemove " + std::to_string(clickX) + ' ' + std::to_string(clickY));
    // The window is cut out of the dimming to the pixel: just inside its left edge it shows
    // as it is, just outside (past the highlight's border) the window behind is dimmed.
    const int midY = client.centerY();
    const Box inside{box.x + 3, midY - 2, 4, 4};
    const Box outside{box.x - int(4 * scale.factor) - 6, midY - 2, 4, 4};
    EXPECT_TRUE(waitUntil([&] { return grabScreen(inside).shareNear(red) > 0.99; }, 3))
        << "the window is not cut out of the dimming at its edge: " << describeColour(grabScreen(inside).at(1, 1));
    const Picture dimmed = grabScreen(outside);
    EXPECT_LT(dimmed.shareNear(white, 40), 0.01) << "the window behind is not dimmed next to the picked one";
    EXPECT_GT(dimmed.shareNear(0x000000, 0xd0), 0.99) << "something else than dimming beside the picked window";
    screenshotNow("scaled-" + std::to_string(scale.dpi) + "-window-picker");
    click(clickX, clickY);
    ASSERT_TRUE(waitForScaledHud(scale.factor, Box{0, 0, 1920, 1080})) << "the recording did not start; " << tandry.errors();
    const Picture frame = stopAndCheckWindowMovie(tandry, box, client);
    if (frame.valid()) {
        EXPECT_LT(frame.shareNear(white), 0.01) << "the window behind got into the recording";
    }
    EXPECT_EQ(tandry.quit(), 0);
}

struct DisplayCase {
    Scale scale;
    std::string resolution;
    int width, height;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.scale.dpi << " dpi, " << c.resolution; }

class ScaledDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(ScaledDisplay, TheDisplayIsRecordedAtItsPixelSize)
{
    const DisplayCase c = GetParam();
    XftDpi dpi(c.scale.dpi);
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // A spot near each corner, which a picture of a part of the display would miss.
    windows.create(0, 0, 200, 200, red);
    windows.create(1720, 880, 200, 200, blue);
    windows.settle(200);

    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}, {"frameRate", "30"},
                          {"resolution", c.resolution}});
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForScaledHud(c.scale.factor, Box{0, 0, 1920, 1080})) << "the recording did not start; " << tandry.errors();
    sleepFor(1.5);
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;
    const double k = double(frame.width) / 1920;
    EXPECT_GT(frame.shareNear(Box{0, 0, int(150 * k), int(150 * k)}, red), 0.98) << "the top-left corner is missing";
    EXPECT_GT(frame.shareNear(Box{frame.width - int(150 * k), frame.height - int(150 * k), int(150 * k), int(150 * k)}, blue),
              0.98)
        << "the bottom-right corner is missing";
    EXPECT_EQ(tandry.quit(), 0);
}

constexpr Scale at200{192, 2.0};
constexpr Scale at150{144, 1.5};

INSTANTIATE_TEST_SUITE_P(Scales, ScaledDesktop, testing::Values(at200, at150),
                         [](const auto& info) { return "Dpi" + std::to_string(info.param.dpi); });
INSTANTIATE_TEST_SUITE_P(Scales, ScaledWindowPick,
                         testing::Values(WindowPick{at200, ClickOn::titleBar}, WindowPick{at200, ClickOn::middle},
                                         WindowPick{at150, ClickOn::titleBar}, WindowPick{at150, ClickOn::middle}),
                         [](const auto& info) {
                             return "Dpi" + std::to_string(info.param.scale.dpi)
                                 + (info.param.on == ClickOn::titleBar ? "TitleBar" : "Middle");
                         });
// Native is the display's full pixel size; the presets fit the pixel picture.
INSTANTIATE_TEST_SUITE_P(Scales, ScaledDisplay,
                         testing::Values(DisplayCase{at200, "native", 1920, 1080}, DisplayCase{at150, "native", 1920, 1080},
                                         DisplayCase{at200, "p720", 1280, 720}),
                         [](const auto& info) { return "Dpi" + std::to_string(info.param.scale.dpi) + info.param.resolution; });

// Two displays side by side, the right one at 200 % (as QT_SCREEN_SCALE_FACTORS sets it
// per output): an area dragged on the right one, with the countdown, then a window there.
TEST(TwoScales, AnAreaOnTheScaledDisplayRecordsItsPixelsWithTheCountdownAndHudThere)
{
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.ok()) << runCommand("xrandr --listmonitors");
    ScopedVariable factors("QT_SCREEN_SCALE_FACTORS", "E2E-L=1;E2E-R=2");
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const Box right = TwoMonitors::right();
    colourGrid(windows, right.x + 500, 500, 300, 200);
    const Box area{right.x + 253, 353, 400, 300};

    TandrySession tandry({{"captureMode", "area"}, {"countdownEnabled", "true"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForPicker()) << tandry.errors();
    sleepFor(0.3);
    drag(area.x, area.y, area.x + area.width, area.y + area.height);
    // The countdown card shows on the display of the area, nothing of ours on the other
    // (the tray icon aside).
    const auto isAreaFrame = [&](const Box& b) {
        return b.x < area.x && b.x >= area.x - 20 && b.y < area.y && b.y >= area.y - 20 && b.width > area.width
            && b.width <= area.width + 40;
    };
    const auto countdown =
        waitForTandryWindow([&](const Box& b) { return b.width > 64 && b.width < 900 && !isAreaFrame(b); }, 5);
    ASSERT_TRUE(countdown) << "no countdown; " << tandry.errors();
    EXPECT_TRUE(right.contains(*countdown)) << "the countdown " << *countdown << " is not on the right display";
    EXPECT_LT(countdown->height, 540) << "that is the HUD, not the countdown";
    screenshotNow("two-scales-countdown");
    const auto hud = waitForScaledHud(2, right);
    ASSERT_TRUE(hud) << "no HUD on the right display; " << tandry.errors();
    parkPointer();
    sleepFor(1.5);
    screenshotNow("two-scales-area-recording");
    xdotool("key super+alt+r");

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_NEAR(facts.width, area.width, 1);
    EXPECT_NEAR(facts.height, area.height, 1);
    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid()) << "no frame decoded from " << *movie;
    expectGrid(frame, right.x + 500 - area.x, 500 - area.y);
    EXPECT_EQ(tandry.quit(), 0);
}

TEST(TwoScales, AWindowOnTheScaledDisplayIsRecordedAtItsPixelSize)
{
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.ok()) << runCommand("xrandr --listmonitors");
    ScopedVariable factors("QT_SCREEN_SCALE_FACTORS", "E2E-L=1;E2E-R=2");
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const Box right = TwoMonitors::right();
    const xcb_window_t picked = windows.create(right.x + 151, 251, 501, 361, red, false, "Picked", 0, "tandry-e2e-picked");
    windows.settle(500);
    const auto where = windowBox(picked);
    ASSERT_TRUE(where);
    const TestWindows::Rectangle outer = windows.outerFrame(picked);
    const Box box{outer.x, outer.y, outer.width, outer.height};
    ASSERT_TRUE(right.contains(box)) << "the window manager put the window at " << box;

    TandrySession tandry({{"captureMode", "window"}, {"countdownEnabled", "false"}, {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    parkPointer();
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForPicker()) << tandry.errors();
    xdotool("mousemove " + std::to_string(where->centerX()) + ' ' + std::to_string(where->centerY()));
    const Box inside{box.x + 3, where->centerY() - 2, 4, 4};
    EXPECT_TRUE(waitUntil([&] { return grabScreen(inside).shareNear(red) > 0.99; }, 3))
        << "the window is not cut out of the dimming at its edge: " << describeColour(grabScreen(inside).at(1, 1));
    screenshotNow("two-scales-window-picker");
    click(where->centerX(), where->centerY());
    ASSERT_TRUE(waitForScaledHud(2, right)) << "no HUD on the right display; " << tandry.errors();
    stopAndCheckWindowMovie(tandry, box, *where);
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace
