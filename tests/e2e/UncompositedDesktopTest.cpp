// A plain desktop: a solid background colour on the root window and no compositing
// manager, as many lightweight sessions run. The program's cards sit on the desktop
// without a box around them, and a display recording shows the desktop as it looks.

#include "DesktopSession.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr uint32_t grey = 0x808080;

// The root window painted one colour for the object's lifetime, the server's default after.
class DesktopColour {
public:
    explicit DesktopColour(uint32_t rgb) { runCommand("xsetroot -solid '" + describeColour(rgb) + "'"); }
    ~DesktopColour() { runCommand("xsetroot -def"); }
    DesktopColour(const DesktopColour&) = delete;
    DesktopColour& operator=(const DesktopColour&) = delete;
};

// Brings one card on screen and returns its window.
struct Card {
    const char* name;
    std::optional<Box> (*show)(TandrySession&);
    friend std::ostream& operator<<(std::ostream& out, const Card& card) { return out << card.name; }
};

std::optional<Box> showPanel(TandrySession&)
{
    const auto icon = waitForTrayIcon();
    if (!icon)
        return std::nullopt;
    click(icon->centerX(), icon->centerY());
    return waitForTandryWindow([](const Box& b) { return b.height > 200; }, 5);
}

std::optional<Box> showHud(TandrySession&)
{
    xdotool("key super+alt+r");
    const auto hud = waitForHud();
    return hud ? std::optional<Box>(hud->window) : std::nullopt;
}

std::optional<Box> showSavedToast(TandrySession& tandry)
{
    xdotool("key super+alt+r");
    if (!waitForHud())
        return std::nullopt;
    sleepFor(1.0);
    xdotool("key super+alt+r");
    if (!tandry.waitForSavedMovie(10))
        return std::nullopt;
    return waitForTandryWindow([](const Box& b) { return b.y < 200; }, 5);
}

class CardOnPlainDesktop : public ::testing::TestWithParam<Card> {};

TEST_P(CardOnPlainDesktop, LeavesTheDesktopVisibleAroundTheCard)
{
    DesktopColour desktop(grey);
    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}});
    ASSERT_TRUE(tandry.launch());
    const auto window = GetParam().show(tandry);
    ASSERT_TRUE(window) << GetParam().name << " did not show; " << tandry.errors();
    parkPointer();
    sleepFor(0.5); // the card fades in
    screenshotNow(std::string("plain-desktop-") + GetParam().name);

    // The window's outer corners are room for the card's shadow, which is faint that far
    // out: there the desktop shows through, a little darker at most.
    // (A window by the screen's edge may reach past it; its corner is taken on screen.)
    const int side = 4;
    const int right = std::min(window->x + window->width, 1920);
    for (const Box& corner : {Box{window->x, window->y, side, side}, Box{right - side, window->y, side, side}}) {
        const Picture seen = grabScreen(corner);
        EXPECT_GT(seen.shareNear(grey, 40), 0.9)
            << GetParam().name << ": the corner " << corner << " of its window " << *window << " is "
            << describeColour(seen.at(0, 0)) << ", not the desktop's " << describeColour(grey);
    }
    EXPECT_EQ(tandry.quit(), 0);
}

// The desktop's effects are turned off, then on again, while a recording's HUD is up.
TEST(CompositingStops, TheHudNeverSitsInABlackBox)
{
    DesktopColour desktop(grey);
    std::optional<CompositingManager> compositor(std::in_place);
    ASSERT_TRUE(compositor->running()) << "xcompmgr did not take the display";
    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}});
    ASSERT_TRUE(tandry.launch());
    const auto window = showHud(tandry);
    ASSERT_TRUE(window) << tandry.errors();
    parkPointer();
    const int side = 4;
    const Box corner{window->x, window->y, side, side};
    const auto desktopShows = [&] { return grabScreen(corner).shareNear(grey, 40) > 0.9; };
    EXPECT_TRUE(waitUntil(desktopShows, 5)) << "with a compositing manager";

    for (const bool compositing : {false, true}) {
        SCOPED_TRACE(compositing ? "a compositing manager started again" : "the compositing manager stopped");
        if (compositing)
            compositor.emplace();
        else
            compositor.reset();
        EXPECT_TRUE(waitUntil(desktopShows, 10))
            << "the corner " << corner << " of the HUD's window " << *window << " is "
            << describeColour(grabScreen(corner).at(0, 0)) << ", not the desktop's " << describeColour(grey);
    }
    EXPECT_EQ(tandry.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardOnPlainDesktop,
                         ::testing::Values(Card{"Panel", showPanel}, Card{"Hud", showHud},
                                           Card{"SavedToast", showSavedToast}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainDesktopRecording, TheDesktopColourIsRecordedAsSeen)
{
    DesktopColour desktop(grey);
    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}});
    ASSERT_TRUE(tandry.launch());
    parkPointer();
    ASSERT_GT(grabScreen(Box{200, 200, 400, 400}).shareNear(grey), 0.99) << "the desktop is not grey on screen";
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud()) << tandry.errors();
    sleepFor(1.5);
    xdotool("key super+alt+r");
    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();

    const Picture frame = frameNearEnd(*movie);
    ASSERT_TRUE(frame.valid());
    EXPECT_GT(frame.shareNear(Box{200, 200, 400, 400}, grey), 0.99)
        << "the desktop is " << describeColour(grey) << " on screen but " << describeColour(frame.at(400, 400))
        << " in the file";
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace
