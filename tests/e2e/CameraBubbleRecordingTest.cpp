// A user with a PipeWire camera (the test desktop's virtual one) turns the camera on in the
// panel and records the display: the bubble shows the live picture, the movie has it
// moving, and neither a camera pulled out mid-recording nor one that never delivers stops
// the panel, the hot key or quitting.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"
#include "support/VirtualCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>

using namespace e2e;

namespace {

constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;
constexpr int bubbleDiameter = 210;
// The bubble's window is the circle plus room for its shadow on every side.
constexpr int bubbleMarginLeft = 24, bubbleMarginTop = 18, bubbleMarginRight = 24, bubbleMarginBottom = 30;

// The closed panel: the sources card's last row is the camera, its switch at the card's
// trailing edge; the record button closes the card. Offsets are points, `scale` pixels
// each.
struct Panel {
    Box window;
    int scale = 1;
    int cardRight() const { return window.x + window.width - cardMarginRight * scale; }
    int recordButtonY() const { return window.y + window.height - (cardMarginBottom + 14 + 16) * scale; }
    int cameraSwitchX() const { return cardRight() - 40 * scale; }
    int cameraSwitchY() const { return recordButtonY() - 58 * scale; }
    // The camera's device menu, the grey line under the row's title.
    int cameraMenuX() const { return window.x + (cardMarginLeft + 14 + 44 + 20) * scale; }
    int cameraMenuY() const { return cameraSwitchY() + 8 * scale; }
    // The capture mode row: Display, Window, Area across the card.
    int areaModeX() const { return cardRight() - (14 + 45) * scale; }
    int modeRowY() const { return window.y + (cardMarginTop + 14 + 24 + 12 + 26) * scale; }
};

std::optional<Panel> openPanel(int scale = 1)
{
    const auto tray = waitForTrayIcon();
    if (!tray)
        return std::nullopt;
    click(tray->centerX(), tray->centerY());
    const auto box = waitForTandryWindow(
        [&](const Box& b) { return b.width == panelWindowWidth * scale && b.height > 200 * scale; }, 5);
    if (!box)
        return std::nullopt;
    return Panel{*box, scale};
}

// The circle of the bubble on screen (its window less the shadow's room), in pixels.
std::optional<Box> waitForBubble(double seconds = 10, int scale = 1)
{
    const auto window = waitForTandryWindow(
        [&](const Box& b) {
            return b.width == (bubbleDiameter + bubbleMarginLeft + bubbleMarginRight) * scale
                   && b.height == (bubbleDiameter + bubbleMarginTop + bubbleMarginBottom) * scale;
        },
        seconds);
    if (!window)
        return std::nullopt;
    return Box{window->x + bubbleMarginLeft * scale, window->y + bubbleMarginTop * scale, bubbleDiameter * scale,
               bubbleDiameter * scale};
}

// The circle's inside (away from the ring) in `box` of `picture`: the share of pixels that
// are not near black, and how many differ from the same place in `other`.
double litShare(const Picture& picture, const Box& box)
{
    int lit = 0, total = 0;
    const double r = box.width / 2.0 - 10;
    for (int y = 0; y < box.height; y += 3) {
        for (int x = 0; x < box.width; x += 3) {
            const double dx = x - box.width / 2.0, dy = y - box.height / 2.0;
            if (dx * dx + dy * dy > r * r)
                continue;
            ++total;
            const uint32_t c = picture.at(box.x + x, box.y + y);
            lit += ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff) > 60;
        }
    }
    return total ? double(lit) / total : 0;
}
int differingPixels(const Picture& a, const Picture& b, const Box& box)
{
    int n = 0;
    for (int y = 0; y < box.height; y += 3)
        for (int x = 0; x < box.width; x += 3)
            n += a.at(box.x + x, box.y + y) != b.at(box.x + x, box.y + y);
    return n;
}

struct CameraBubbleRecording : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(VirtualCamera::available()) << "runs on scripts/with-desktop, which serves the test cameras";
        parkPointer();
    }

    // Launches the program, turns the camera on in the panel and waits for the bubble.
    std::optional<Box> launchWithCamera()
    {
        if (!session.launch())
            return std::nullopt;
        panel = openPanel();
        if (!panel)
            return std::nullopt;
        click(panel->cameraSwitchX(), panel->cameraSwitchY());
        if (!waitUntil([&] { return session.setting("cameraEnabled") == "true"; }, 5))
            return std::nullopt;
        return waitForBubble();
    }

    TandrySession session{{{"countdownEnabled", "false"}, {"captureMode", "display"}, {"frameRate", "30"}}};
    std::optional<Panel> panel;
};

TEST_F(CameraBubbleRecording, TheBubbleShowsTheMovingPictureAndADisplayRecordingHasIt)
{
    VirtualCamera camera("E2E Camera");
    ASSERT_TRUE(waitUntil([&] { return camera.isListed(); }, 10));
    const auto bubble = launchWithCamera();
    ASSERT_TRUE(bubble) << "no bubble after the Camera switch\n" << session.errors();

    // The live picture on screen, moving.
    const Box whole{0, 0, 1920, 1080};
    ASSERT_TRUE(waitUntil([&] { return litShare(grabScreen(whole), *bubble) > 0.6; }, 15)) << session.errors();
    const Picture first = grabScreen(whole);
    sleepFor(1);
    const Picture second = grabScreen(whole);
    screenshotNow("camera-bubble-live");
    EXPECT_GT(differingPixels(first, second, *bubble), 300);

    // The panel still answers: its record button starts the recording.
    click(panel->window.centerX(), panel->recordButtonY());
    ASSERT_TRUE(waitForHud(10)) << session.errors();
    sleepFor(3);
    xdotool("key super+alt+r");
    const auto movie = session.waitForSavedMovie(30);
    ASSERT_TRUE(movie) << session.errors();

    const MovieFacts facts = probe(*movie);
    ASSERT_EQ(facts.width, 1920);
    const Picture earlier = frameNearEnd(*movie, 2.0);
    const Picture later = frameNearEnd(*movie, 0.5);
    ASSERT_TRUE(earlier.valid() && later.valid());
    EXPECT_GT(litShare(earlier, *bubble), 0.6) << "the bubble's picture is in the movie";
    EXPECT_GT(litShare(later, *bubble), 0.6);
    EXPECT_GT(differingPixels(earlier, later, *bubble), 300) << "and it moves there";
    EXPECT_TRUE(decodesCleanly(*movie));
}

// The user picks the last camera of the camera menu; after a restart the bubble shows
// that camera's picture, as nothing else uses it.
TEST_F(CameraBubbleRecording, TheCameraChosenInTheMenuStillShowsAfterARestart)
{
    VirtualCamera camera("Test Cam");
    ASSERT_TRUE(waitUntil([&] { return camera.isListed(); }, 10));
    ASSERT_TRUE(session.launch());
    panel = openPanel();
    ASSERT_TRUE(panel) << session.errors();
    const size_t windowsBefore = tandryWindowsOnScreen().size();
    click(panel->cameraMenuX(), panel->cameraMenuY());
    const bool menuOpen = waitUntil([&] { return tandryWindowsOnScreen().size() > windowsBefore; }, 5);
    screenshotNow("camera-menu");
    ASSERT_TRUE(menuOpen) << "no camera menu";
    // From no highlighted item, Up reaches the last one.
    xdotool("key Up Return");
    ASSERT_TRUE(waitUntil([&] { return !session.setting("cameraDeviceID").empty(); }, 5)) << "nothing chosen";
    const std::string chosen = session.setting("cameraDeviceID");
    EXPECT_EQ(session.quit(), 0);

    const auto bubble = launchWithCamera();
    ASSERT_TRUE(bubble) << "no bubble after the Camera switch\n" << session.errors();
    const Box whole{0, 0, 1920, 1080};
    EXPECT_TRUE(waitUntil([&] { return litShare(grabScreen(whole), *bubble) > 0.6; }, 15))
        << "the chosen camera " << chosen << " shows no picture; " << session.errors();
    screenshotNow("camera-chosen-after-restart");
    EXPECT_EQ(session.errors().find("isn\u2019t sending a picture"), std::string::npos) << session.errors();
    EXPECT_EQ(session.setting("cameraDeviceID"), chosen);
}

TEST_F(CameraBubbleRecording, PullingTheCameraOutMidRecordingLeavesTheRecordingAndTheAppGoing)
{
    auto camera = std::make_unique<VirtualCamera>("Pulled Camera");
    ASSERT_TRUE(waitUntil([&] { return camera->isListed(); }, 10));
    const auto bubble = launchWithCamera();
    ASSERT_TRUE(bubble) << session.errors();
    ASSERT_TRUE(waitUntil([&] { return litShare(grabScreen({0, 0, 1920, 1080}), *bubble) > 0.6; }, 15));

    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud(10)) << session.errors();
    sleepFor(1.5);
    camera->unplug();
    EXPECT_TRUE(session.waitForError("was disconnected", 10)) << session.errors();
    sleepFor(1.5);
    EXPECT_TRUE(hudOnScreen()) << "still recording";

    xdotool("key super+alt+r");
    const auto movie = session.waitForSavedMovie(30);
    ASSERT_TRUE(movie) << session.errors();
    EXPECT_GE(probe(*movie).duration, 3.0);
    EXPECT_TRUE(decodesCleanly(*movie));
    // After the camera left, the bubble in the movie is black.
    EXPECT_LT(litShare(frameNearEnd(*movie, 0.5), *bubble), 0.05);
}

TEST_F(CameraBubbleRecording, AStalledCameraFreezesNothingAndTheProgramStillQuitsOnSigterm)
{
    VirtualCamera stalled("Stalled E2E Camera", VirtualCamera::Kind::stalled);
    ASSERT_TRUE(waitUntil([&] { return stalled.isListed(); }, 10));
    const auto bubble = launchWithCamera();
    ASSERT_TRUE(bubble) << session.errors();

    // The panel answers while the camera hangs.
    click(panel->areaModeX(), panel->modeRowY());
    EXPECT_TRUE(waitUntil([&] { return session.setting("captureMode") == "area"; }, 5));
    EXPECT_TRUE(session.waitForError("sending a picture", 10)) << session.errors();
    screenshotNow("camera-bubble-stalled");
    EXPECT_LT(litShare(grabScreen({0, 0, 1920, 1080}), *bubble), 0.05) << "the black circle";

    const auto start = std::chrono::steady_clock::now();
    session.quit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The recorder's own bound is 3 seconds; the camera adds at most one more.
    EXPECT_LT(seconds, 5.0);
}

// --- the shadow around the circle --------------------------------------------------------------

constexpr uint32_t backdropGrey = 0xb4b4b4;

int brightness(uint32_t rgb) { return int(((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff)) / 3; }

// How much darker than the backdrop a picture is at a point of the desktop (`picture`
// covers `area` of it).
int darkening(const Picture& picture, const Box& area, int x, int y)
{
    return brightness(backdropGrey) - brightness(picture.at(x - area.x, y - area.y));
}

struct Desktop {
    const char* name;
    bool compositing;
    int scale; // Xft.dpi 96 × scale
    friend std::ostream& operator<<(std::ostream& out, const Desktop& desktop) { return out << desktop.name; }
};

// A grey application window, framed by the window manager, with the bubble over its middle.
struct BubbleShadow : testing::TestWithParam<Desktop> {
    void SetUp() override
    {
        ASSERT_TRUE(VirtualCamera::available()) << "runs on scripts/with-desktop, which serves the test cameras";
        if (GetParam().compositing) {
            compositor.emplace();
            ASSERT_TRUE(compositor->running()) << "xcompmgr did not take the display";
        } else {
            ASSERT_FALSE(CompositingManager::isRunning());
        }
        parkPointer();
        ASSERT_TRUE(windows.ok());
        backdrop = windows.create(backdropBox.x, backdropBox.y, backdropBox.width, backdropBox.height, backdropGrey, false,
                                  "Backdrop", 0, "tandry-e2e-backdrop");
        // Its own presses, to tell whether a click went through the bubble's shadow.
        const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS;
        xcb_change_window_attributes(windows.connection(), backdrop, XCB_CW_EVENT_MASK, &events);
        windows.settle(500);
    }

    // Waits for a press on the backdrop window, dropping every other event.
    bool backdropPressed(double seconds)
    {
        bool pressed = false;
        waitUntil(
            [&] {
                while (xcb_generic_event_t* e = xcb_poll_for_event(windows.connection())) {
                    if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS
                        && reinterpret_cast<xcb_button_press_event_t*>(e)->event == backdrop)
                        pressed = true;
                    free(e);
                }
                return pressed;
            },
            seconds);
        return pressed;
    }

    // The circle's top-left corner on screen, in pixels; stored as a user who dragged it
    // there left it: in points from the display's bottom-left corner.
    static constexpr int circleX = 500, circleY = 250;
    // Its frame ends above the HUD.
    static constexpr Box backdropBox{150, 100, 1250, 820};
    static std::string storedOrigin(int scale)
    {
        return "\"{" + std::to_string(circleX / scale) + ", "
               + std::to_string(1080 / scale - circleY / scale - bubbleDiameter) + "}\"";
    }

    std::optional<CompositingManager> compositor;
    XftDpi dpi{96 * GetParam().scale};
    TestWindows windows;
    xcb_window_t backdrop = XCB_WINDOW_NONE;
    TandrySession session{{{"countdownEnabled", "false"},
                           {"captureMode", "display"},
                           {"frameRate", "30"},
                           {"cameraBubbleOrigin", storedOrigin(GetParam().scale)}}};
};

TEST_P(BubbleShadow, FallsAroundTheCircleOnlyTakesNoClicksAndIsRecordedAsSeen)
{
    const bool shadowed = GetParam().compositing;
    const int s = GetParam().scale; // pixels a point
    VirtualCamera camera("Shadow Camera", VirtualCamera::Kind::moving, QStringLiteral("white"));
    ASSERT_TRUE(waitUntil([&] { return camera.isListed(); }, 10));
    ASSERT_TRUE(session.launch());
    const auto panel = openPanel(s);
    ASSERT_TRUE(panel) << session.errors();
    click(panel->cameraSwitchX(), panel->cameraSwitchY());
    const auto bubble = waitForBubble(10, s);
    ASSERT_TRUE(bubble) << "no bubble after the Camera switch\n" << session.errors();
    // The remembered place is the circle's, shadow or not.
    ASSERT_EQ(bubble->x, circleX);
    ASSERT_EQ(bubble->y, circleY);
    // Off the panel, which stays open: the bubble is seen over the grey window alone.
    parkPointer();

    const Box area{bubble->x - 60 * s, bubble->y - 60 * s, bubble->width + 120 * s, bubble->height + 120 * s};
    const int centreX = bubble->centerX();
    const int bottom = bubble->y + bubble->height; // the first row below the circle
    const int radius = bubble->width / 2;
    const auto white = [](uint32_t rgb) { return brightness(rgb) >= 235; };
    // The picture up to the ring, just inside the circle's lower edge (the shadow is
    // drawn from there downwards); 2 pixels in, whatever the scale.
    const auto pictureIntact = [&](const Picture& p) {
        for (const int dx : {-radius / 2, 0, radius / 2}) {
            const int edge = bubble->centerY() + int(std::sqrt(double(radius) * radius - double(dx) * dx));
            for (int y = edge - 3; y > edge - 30 * s; y -= 2)
                if (!white(p.at(centreX + dx - area.x, y - area.y)))
                    return false;
        }
        return true;
    };
    const bool intact = waitUntil([&] { return pictureIntact(grabScreen(area)); }, 15);
    sleepFor(0.4); // the fade-in
    const Picture seen = grabScreen(area);
    screenshotNow(std::string("camera-bubble-shadow-") + GetParam().name);
    ASSERT_TRUE(intact && pictureIntact(seen))
        << "the white picture is not in the circle, or something darkens it: "
        << describeColour(seen.at(centreX - area.x, bottom - 3 - area.y)) << " above the bottom edge\n"
        << session.errors();

    // Well away from the circle the window is the plain grey, on every side.
    for (const auto& [x, y] : {std::pair{centreX, bottom + 45 * s}, std::pair{centreX, bubble->y - 40 * s},
                               std::pair{bubble->x - 40 * s, bubble->centerY()},
                               std::pair{bubble->x + bubble->width + 40 * s, bubble->centerY()}})
        EXPECT_LE(std::abs(darkening(seen, area, x, y)), 2) << "at " << x << "," << y;
    if (shadowed) {
        // Darkest just below the circle, fading out within the margin; above it the
        // shadow is fainter (it falls downwards). Its size is in points.
        const int below = darkening(seen, area, centreX, bottom + 2 * s);
        EXPECT_GE(below, 20) << "no shadow below the circle";
        EXPECT_GT(below, darkening(seen, area, centreX, bottom + 12 * s));
        EXPECT_GE(darkening(seen, area, centreX, bottom + 12 * s), 3) << "the shadow is too short";
        EXPECT_LE(darkening(seen, area, centreX, bottom + (bubbleMarginBottom - 2) * s), 3)
            << "the shadow ends in its room";
        EXPECT_GT(below, darkening(seen, area, centreX, bubble->y - 3 * s) + 10);
        EXPECT_GE(darkening(seen, area, bubble->x - 2 * s, bubble->centerY()), 8) << "the shadow goes around the circle";
        // Also in the corners of the circle's square, up to its edge.
        const int diagonal = int(std::lround((radius + 3 * s) / std::sqrt(2.0)));
        for (const int dx : {-diagonal, diagonal})
            EXPECT_GE(darkening(seen, area, centreX + dx, bubble->centerY() + diagonal), 10)
                << "no shadow just outside the circle at " << centreX + dx << "," << bubble->centerY() + diagonal;
    } else {
        // Nothing blends the shadow with the window beneath: the bubble is the circle alone,
        // with no box or black corners around it.
        for (const auto& [x, y] : {std::pair{centreX, bottom + 2 * s}, std::pair{bubble->x - 2 * s, bubble->centerY()},
                                   std::pair{bubble->x + 8 * s, bubble->y + 8 * s},
                                   std::pair{bubble->x - 20 * s, bottom + 25 * s}})
            EXPECT_LE(std::abs(darkening(seen, area, x, y)), 2) << "at " << x << "," << y;
    }

    // A press in the shadow goes to the window beneath and drags nothing.
    windows.settle(0);
    click(centreX, bottom + 10 * s);
    EXPECT_TRUE(backdropPressed(5)) << "the click below the circle did not reach the window beneath";
    drag(bubble->x - 12 * s, bubble->centerY(), bubble->x - 112 * s, bubble->centerY() + 100 * s);
    sleepFor(0.3);
    const auto afterShadowDrag = waitForBubble(2, s);
    ASSERT_TRUE(afterShadowDrag);
    EXPECT_EQ(afterShadowDrag->x, bubble->x) << "a drag from the shadow moved the bubble";
    EXPECT_EQ(afterShadowDrag->y, bubble->y);
    parkPointer();

    // The recording holds the bubble as the screen shows it, shadow included.
    xdotool("key super+alt+r");
    const auto hud = waitForTandryWindow(
        [&](const Box& b) { return b.y > 540 && b.height >= 60 * s && b.height <= 100 * s && b.width >= 150 * s; }, 10);
    ASSERT_TRUE(hud) << session.errors();
    sleepFor(2);
    xdotool("key super+alt+r");
    const auto movie = session.waitForSavedMovie(30);
    ASSERT_TRUE(movie) << session.errors();
    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid());
    const Box whole{0, 0, frame.width, frame.height};
    for (const int y : {bottom + 2 * s, bottom + 8 * s, bottom + 16 * s, bottom + 45 * s})
        EXPECT_NEAR(darkening(frame, whole, centreX, y), darkening(seen, area, centreX, y), 6)
            << y - bottom << " pixels below the circle, the movie and the screen differ";
    EXPECT_TRUE(white(frame.at(centreX, bottom - 12 * s)));
    // The HUD is left out: the desktop beneath its card is recorded, as beside it.
    const uint32_t besideHud = frame.at(hud->x + 2, hud->centerY());
    EXPECT_GT(frame.shareNear(Box{hud->centerX() - 40 * s, hud->centerY() - 5 * s, 80 * s, 10 * s}, besideHud, 8), 0.99)
        << "the HUD is in the recording";

    // A drag from the circle still moves it.
    drag(centreX, bubble->centerY(), centreX - 200, bubble->centerY() + 100);
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto moved = waitForBubble(0, s);
            return moved && moved->x == bubble->x - 200 && moved->y == bubble->y + 100;
        },
        5));
    EXPECT_EQ(session.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, BubbleShadow,
                         testing::Values(Desktop{"Compositing", true, 1}, Desktop{"Plain", false, 1},
                                         Desktop{"CompositingAt200Percent", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user turns the desktop's effects on or off, and back, while the bubble is up.
struct CompositingComesAndGoes : BubbleShadow {};

TEST_P(CompositingComesAndGoes, TheShadowFollowsAndNoBoxIsLeftAroundTheCircle)
{
    VirtualCamera camera("Shadow Camera", VirtualCamera::Kind::moving, QStringLiteral("white"));
    ASSERT_TRUE(waitUntil([&] { return camera.isListed(); }, 10));
    ASSERT_TRUE(session.launch());
    const auto panel = openPanel();
    ASSERT_TRUE(panel) << session.errors();
    click(panel->cameraSwitchX(), panel->cameraSwitchY());
    const auto bubble = waitForBubble();
    ASSERT_TRUE(bubble) << session.errors();
    parkPointer();
    const Box area{bubble->x - 60, bubble->y - 60, bubble->width + 120, bubble->height + 120};
    const int bottom = bubble->y + bubble->height;
    const auto below = [&](const Picture& p) { return darkening(p, area, bubble->centerX(), bottom + 2); };
    // In the window's corner beside the shadow, where a window that is not blended is black.
    const auto aside = [&](const Picture& p) { return darkening(p, area, bubble->x - 20, bottom + 25); };
    const auto pictureShown = [&] { return brightness(grabScreen(area).at(165, 165)) >= 235; };
    ASSERT_TRUE(waitUntil(pictureShown, 15)) << "no white picture";

    for (const bool compositing : {GetParam().compositing, !GetParam().compositing, GetParam().compositing}) {
        SCOPED_TRACE(compositing ? "with a compositing manager" : "without one");
        if (compositing && !compositor) {
            compositor.emplace();
            ASSERT_TRUE(compositor->running());
        } else if (!compositing) {
            compositor.reset();
        }
        const auto looksRight = [&] {
            const Picture p = grabScreen(area);
            if (compositing)
                return below(p) >= 20 && std::abs(aside(p)) <= 2;
            return std::abs(below(p)) <= 2 && std::abs(aside(p)) <= 2;
        };
        EXPECT_TRUE(waitUntil(looksRight, 10)) << "below the circle "
                                                << describeColour(grabScreen(area).at(bubble->centerX() - area.x, bottom + 2 - area.y))
                                                << ", beside it "
                                                << describeColour(grabScreen(area).at(bubble->x - 20 - area.x, bottom + 25 - area.y));
        EXPECT_TRUE(pictureShown());
    }
    EXPECT_EQ(session.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, CompositingComesAndGoes,
                         testing::Values(Desktop{"StartsPlain", false, 1}, Desktop{"StartsCompositing", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
