// A user on a bare desktop (no file manager, no portal, no xdg-open) uses the saved toast:
// what cannot be opened there is said in a toast, not left to the standard error.

#include "DesktopSession.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

struct ToastControl {
    const char* name;
    // Where the control is in the toast's window: the card sits 24 points in from the
    // window's left and 6 below its top, and is `cardHeight` tall.
    int (*x)(const Box& window);
    int (*y)(const Box& window, int cardHeight);
    const char* says;
};

const ToastControl controls[] = {
    // The thumbnail: 96 x 60, 12 in from the card's left, centred on the card's height.
    {"Thumbnail", [](const Box& w) { return w.x + 24 + 12 + 48; },
     [](const Box& w, int cardHeight) { return w.y + 6 + cardHeight / 2; }, "tandry: Tandry couldn't open \u201C"},
    // "Show in Folder": first in the button row at the foot of the text column, which
    // starts 12 + 96 + 12 in from the card's left; the row ends 12 above the card's foot.
    {"ShowInFolder", [](const Box& w) { return w.x + 24 + 120 + 24; },
     [](const Box& w, int cardHeight) { return w.y + 6 + cardHeight - 12 - 9; }, "tandry: Tandry couldn't show \u201C"},
};

class SavedToastOnABareDesktop : public ::testing::TestWithParam<ToastControl> {};

TEST_P(SavedToastOnABareDesktop, ControlWithNothingToOpenItSaysSo)
{
    if (!runCommand("command -v xdg-open").empty())
        GTEST_SKIP() << "this desktop has xdg-open";
    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}});
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud()) << tandry.errors();
    sleepFor(1.0);
    xdotool("key super+alt+r");
    const auto movie = tandry.waitForSavedMovie(15);
    ASSERT_TRUE(movie) << tandry.errors();
    const auto toast = waitForTandryWindow([](const Box& b) { return b.y < 200 && b.x > 960; }, 5);
    ASSERT_TRUE(toast) << "no saved toast";
    sleepFor(0.5); // the toast fades in
    const int cardHeight = toast->height - 34;
    click(GetParam().x(*toast), GetParam().y(*toast, cardHeight));
    EXPECT_TRUE(tandry.waitForError(GetParam().says, 15)) << tandry.errors();
    EXPECT_NE(tandry.errors().find(movie->filename().string()), std::string::npos) << "names the recording";
    parkPointer();
    sleepFor(0.5);
    screenshotNow(std::string("bare-desktop-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(E2E, SavedToastOnABareDesktop, ::testing::ValuesIn(controls),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
