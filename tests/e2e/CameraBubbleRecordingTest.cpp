// A user with a PipeWire camera (the test desktop's virtual one) turns the camera on in the
// panel and records the display: the bubble shows the live picture, the movie has it
// moving, and neither a camera pulled out mid-recording nor one that never delivers stops
// the panel, the hot key or quitting.

#include "DesktopSession.h"
#include "support/VirtualCamera.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;
constexpr int bubbleDiameter = 210;

// The closed panel: the sources card's last row is the camera, its switch at the card's
// trailing edge; the record button closes the card.
struct Panel {
    Box window;
    int cardRight() const { return window.x + window.width - cardMarginRight; }
    int recordButtonY() const { return window.y + window.height - cardMarginBottom - 14 - 16; }
    int cameraSwitchX() const { return cardRight() - 40; }
    int cameraSwitchY() const { return recordButtonY() - 58; }
    // The capture mode row: Display, Window, Area across the card.
    int areaModeX() const { return cardRight() - 14 - 45; }
    int modeRowY() const { return window.y + cardMarginTop + 14 + 24 + 12 + 26; }
};

std::optional<Panel> openPanel()
{
    const auto tray = waitForTrayIcon();
    if (!tray)
        return std::nullopt;
    click(tray->centerX(), tray->centerY());
    const auto box = waitForTandryWindow([](const Box& b) { return b.width == panelWindowWidth && b.height > 200; }, 5);
    if (!box)
        return std::nullopt;
    return Panel{*box};
}

std::optional<Box> waitForBubble(double seconds = 10)
{
    return waitForTandryWindow([](const Box& b) { return b.width == bubbleDiameter && b.height == bubbleDiameter; },
                               seconds);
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

} // namespace
