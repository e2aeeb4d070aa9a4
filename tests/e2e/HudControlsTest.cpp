// The HUD's buttons, clicked while recording the display: a pause leaves no hole in the
// file, only a shorter file; discard leaves nothing behind and says nothing.

#include "DesktopSession.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Returns the widest step between neighbouring entries, or 0 when there are fewer than two; a
// backward step never raises it, so the times must be in order.
double largestGap(const std::vector<double>& times)
{
    double gap = 0;
    for (size_t i = 1; i < times.size(); ++i)
        gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

// No countdown, so the recording begins right at the hot key and the wall-clock timings below line
// up with the file.
const std::map<std::string, std::string> displayRecording{
    {"captureMode", "display"}, {"countdownEnabled", "false"}, {"frameRate", "30"}, {"systemAudioEnabled", "true"}};

TEST(HudControls, APauseIsCutOutOfTheFileWithoutAGap)
{
    TandrySession tandry(displayRecording);
    ASSERT_TRUE(tandry.launch());
    // Taken before the hot key, so any start-up delay counts as recorded time and falls inside the
    // 0.5 s tolerance below.
    const auto started = Clock::now();
    xdotool("key super+alt+r");
    const auto hud = waitForHud();
    ASSERT_TRUE(hud) << "the recording did not start; " << tandry.errors();

    sleepFor(1.5);
    const auto paused = Clock::now();
    click(hud->pauseX(), hud->buttonY());
    sleepFor(0.3);
    screenshotNow("hud-paused");
    // Sleeping until a fixed point makes the pause two seconds, whatever the click and screenshot
    // took.
    std::this_thread::sleep_until(paused + std::chrono::seconds(2));
    // The same button resumes.
    const auto resumed = Clock::now();
    click(hud->pauseX(), hud->buttonY());
    sleepFor(1.5);
    const auto stopped = Clock::now();
    click(hud->stopX(), hud->buttonY());

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << "the stop button did not save; " << tandry.errors();
    const double pause = secondsBetween(paused, resumed);
    // For example, 5.3 s from start to stop with a 2.0 s pause expects a file of about 3.3 s.
    const double recorded = secondsBetween(started, stopped) - pause;
    const MovieFacts facts = probe(*movie);
    EXPECT_NEAR(facts.duration, recorded, 0.5) << "the " << pause << " s pause is not cut out, or more is";

    for (const char* stream : {"v", "a"}) {
        const std::vector<double> times = packetTimes(*movie, stream);
        ASSERT_GT(times.size(), 10u) << "few packets in stream " << stream;
        // An uncut pause would leave a step of about two seconds between packets, far over 0.6.
        EXPECT_LT(largestGap(times), 0.6) << "a hole in stream " << stream << " where the pause was";
        EXPECT_NEAR(times.back(), facts.duration, 0.5) << "stream " << stream << " ends early";
    }
    EXPECT_EQ(tandry.quit(), 0);
}

TEST(HudControls, DiscardLeavesNoFileAndNoToast)
{
    TandrySession tandry(displayRecording);
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");
    const auto hud = waitForHud();
    ASSERT_TRUE(hud) << "the recording did not start; " << tandry.errors();
    sleepFor(1.5);
    screenshotNow("hud-before-discard");
    click(hud->discardX(), hud->buttonY());

    // The HUD's disappearance only shows the discard was taken; the wait below covers a late
    // toast.
    EXPECT_TRUE(waitUntil([] { return !hudOnScreen(); }, 5)) << "the HUD stayed after the discard";
    // A toast would be up by now; give a slow save the same time to show.
    sleepFor(2.0);
    screenshotNow("hud-after-discard");
    // Any line starting with "tandry: " counts as a toast.
    EXPECT_EQ(tandry.errors().find("tandry: "), std::string::npos) << "a toast after the discard: " << tandry.errors();
    // Only square windows up to 64 pixels, taken as the tray icon, may stay.
    for (const Box& box : tandryWindowsOnScreen())
        EXPECT_TRUE(box.width == box.height && box.width <= 64) << "a window besides the tray icon is up: " << box;
    std::vector<fs::path> left;
    std::error_code ignored;
    // With the error code, a missing save folder yields no entries and counts as empty.
    for (const auto& entry : fs::directory_iterator(tandry.saveFolder(), ignored))
        left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << "the discarded recording left " << left.size() << " files, the first "
                              << (left.empty() ? fs::path() : left.front());
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace
