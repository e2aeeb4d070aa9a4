// A user opens the panel from the tray icon, shows its options, picks a format and a
// frame rate and records with the panel's button: the file follows the choice, and so
// does the next one after the program is restarted. Something on the screen keeps
// changing meanwhile, so every frame the rate allows is written.

#include "DesktopSession.h"
#include "integration/X11TestWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace e2e;

namespace {

// The panel's window: its card is 300 wide, its rows at fixed places from the top of the
// window once the options are shown (as laid out in the desktop's default font). Every
// click is checked through the settings file it writes, so a moved layout fails loudly.
constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;
constexpr int panelPadding = 14;
constexpr int optionsPadding = 12;
constexpr int frameRateRowY = 300;
constexpr int formatRowY = 378;

struct Panel {
    Box window;

    int cardRight() const { return window.x + window.width - cardMarginRight; }
    // The header's last button, 24 points square, in the padding's corner.
    int optionsButtonX() const { return cardRight() - panelPadding - 12; }
    int optionsButtonY() const { return window.y + cardMarginTop + panelPadding + 12; }
    // Frame rate and format pickers: 132 wide at the options card's trailing edge, two
    // equal segments inside 3 points of padding with 3 between them.
    int segmentX(int index) const
    {
        const double right = cardRight() - panelPadding - optionsPadding;
        const double share = (132 - 2 * 3 - 3) / 2.0;
        return int(right - 132 + 3 + index * (share + 3) + share / 2);
    }
    int rowY(int fromTop) const { return window.y + fromTop; }
    // The record button closes the card: 14 points of padding under it.
    int recordButtonY() const { return window.y + window.height - cardMarginBottom - panelPadding - 16; }
};

std::optional<Panel> waitForPanel(int tallerThan = 0)
{
    const auto box = waitForTandryWindow(
        [tallerThan](const Box& b) { return b.width == panelWindowWidth && b.height > std::max(tallerThan, 200); }, 5);
    if (!box)
        return std::nullopt;
    return Panel{*box};
}

// The steps between frames, sorted: on a screen that keeps changing, frames come one
// interval of the chosen rate apart (a still screen gets only the half-second repeats,
// whatever the rate), or later on a busy machine, never sooner.
std::vector<double> frameSteps(const fs::path& movie)
{
    const std::vector<double> times = packetTimes(movie, "v");
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i)
        steps.push_back(times[i] - times[i - 1]);
    std::sort(steps.begin(), steps.end());
    return steps;
}

struct Choice {
    const char* name;
    // Before: what the settings file starts with.
    const char* codecBefore;
    const char* frameRateBefore;
    // The segments clicked (0 left, 1 right) and what they stand for.
    int formatSegment;
    int frameRateSegment;
    const char* codec;
    const char* frameRate;
    const char* ffprobeCodec;
    friend std::ostream& operator<<(std::ostream& out, const Choice& choice) { return out << choice.name; }
};

class OptionsPanel : public ::testing::TestWithParam<Choice> {
protected:
    // The file's format and frame rate are the ones chosen.
    void expectFileFollowsChoice(const fs::path& movie)
    {
        const Choice& choice = GetParam();
        const MovieFacts facts = probe(movie);
        EXPECT_EQ(facts.videoCodec, choice.ffprobeCodec);
        const std::vector<double> steps = frameSteps(movie);
        ASSERT_GE(steps.size(), 10u) << "too few frames of a changing screen";
        const double median = steps[steps.size() / 2];
        // A loaded machine makes many frames late (at a load of 19 on two cores, a 30 a
        // second recording's median step was a 13th of a second), so the median only says
        // they come no sooner than the rate; the quick tenth says they do come at it. An
        // instrumented build converts pictures too slowly for that; the ordinary build's
        // run checks it, this one the rest.
        const double quick = steps[steps.size() / 10];
        const bool keepsUp = !std::getenv("TANDRY_SANITIZE");
        if (std::string(choice.frameRate) != "60") {
            EXPECT_GT(median, 1.0 / 40) << "frames a " << 1 / median << "th of a second apart, not 30 a second";
            EXPECT_GT(quick, 1.0 / 40) << "frames a " << 1 / quick << "th of a second apart, not 30 a second";
            if (keepsUp) {
                EXPECT_LT(quick, 1.0 / 24) << "frames a " << 1 / quick << "th of a second apart, not 30 a second";
            }
        } else {
            EXPECT_GT(median, 1.0 / 75) << "frames a " << 1 / median << "th of a second apart, not 60 a second";
            if (keepsUp) {
                EXPECT_LT(quick, 1.0 / 45) << "frames a " << 1 / quick << "th of a second apart, not 60 a second";
            }
        }
    }
};

TEST_P(OptionsPanel, ChoicesGovernTheNextFilesAndSurviveARestart)
{
    const Choice& choice = GetParam();
    TandrySession tandry({{"captureMode", "display"},
                          {"countdownEnabled", "false"},
                          {"codec", choice.codecBefore},
                          {"frameRate", choice.frameRateBefore}});
    ASSERT_TRUE(tandry.launch());
    // Away from the tray and the panel at the bottom right, and the toasts at the top right.
    Animator moving(60, 600, 320, 200);

    const auto icon = waitForTrayIcon();
    ASSERT_TRUE(icon) << "no tray icon";
    click(icon->centerX(), icon->centerY());
    const auto closed = waitForPanel();
    ASSERT_TRUE(closed) << "the panel did not open from the tray icon";
    click(closed->optionsButtonX(), closed->optionsButtonY());
    const auto panel = waitForPanel(closed->window.height + 100);
    ASSERT_TRUE(panel) << "the options did not open";
    sleepFor(0.4); // the options slide in

    click(panel->segmentX(choice.frameRateSegment), panel->rowY(frameRateRowY));
    EXPECT_TRUE(waitUntil([&] { return tandry.setting("frameRate") == choice.frameRate; }, 3))
        << "the frame rate click did not choose " << choice.frameRate << ": " << tandry.setting("frameRate");
    sleepFor(0.6); // two clicks at once would be a double click
    click(panel->segmentX(choice.formatSegment), panel->rowY(formatRowY));
    EXPECT_TRUE(waitUntil([&] { return tandry.setting("codec") == choice.codec; }, 3))
        << "the format click did not choose " << choice.codec << ": " << tandry.setting("codec");
    sleepFor(0.3);
    screenshotNow(std::string("options-panel-") + choice.name);

    click(panel->window.centerX(), panel->recordButtonY());
    ASSERT_TRUE(waitForHud()) << "the record button did not start a recording; " << tandry.errors();
    sleepFor(2.0);
    xdotool("key super+alt+r");
    const auto first = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(first) << tandry.errors();
    expectFileFollowsChoice(*first);

    ASSERT_EQ(tandry.quit(), 0);
    EXPECT_EQ(tandry.setting("codec"), choice.codec);
    EXPECT_EQ(tandry.setting("frameRate"), choice.frameRate);
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud()) << tandry.errors();
    sleepFor(2.0);
    xdotool("key super+alt+r");
    const auto second = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(second) << tandry.errors();
    EXPECT_NE(*second, *first);
    expectFileFollowsChoice(*second);
    EXPECT_EQ(tandry.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, OptionsPanel,
                         ::testing::Values(Choice{"H264At60", "hevc", "30", 1, 1, "h264", "60", "h264"},
                                           Choice{"HevcAt30", "h264", "60", 0, 0, "hevc", "30", "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
