// Tandry on GNOME: the headless GNOME Shell of scripts/with-gnome-desktop, whose portal
// asks with its "Screen Share" dialog, answered here as a user would
// (scripts/answer-screen-share), the first time; after that the restore token stored with
// the settings lets the next recording start without a question.
//
// The desktop: one 1920x1080 monitor, the background #1f5f8f, GNOME's top bar.

#include "wayland/PortalChooser.h"

#include <gtest/gtest.h>

using namespace e2e;
using namespace portal_chooser;

namespace {

constexpr uint32_t background = 0x1f5f8f;
constexpr int monitorWidth = 1920, monitorHeight = 1080;

const QStringList displayRecording = {"--duration", "3", "--codec", "h264", "--fps", "30", "--no-cursor"};

void expectTheDesktop(const fs::path& movie)
{
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, monitorWidth);
    EXPECT_EQ(facts.height, monitorHeight);
    EXPECT_GT(facts.duration, 1.5);
    // Mutter sends a frame only when something on the screen changed: on a still desktop
    // the picture is repeated all along, up to the end.
    EXPECT_GT(videoFrames(movie), 0);
    EXPECT_LT(longestWithoutAFrame(movie), 0.75) << "frames at " << ::testing::PrintToString(packetTimes(movie, "v"))
                                                 << " of " << facts.duration << " s";
    EXPECT_TRUE(decodesCleanly(movie));
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    // The background below the top bar, and the bar itself.
    EXPECT_GT(picture.shareNear(Box{100, 200, 1720, 800}, background), 0.97) << describeColour(picture.at(960, 540));
    const uint32_t bar = picture.at(960, 4);
    EXPECT_LT(((bar >> 16) & 0xff) + ((bar >> 8) & 0xff) + (bar & 0xff), 3 * 0x40) << describeColour(bar);
}

} // namespace

TEST(GnomeDesktop, TandryRecordRecordsTheDisplayAskingOnceThenThroughItsToken)
{
    recordAskingOnceThenThroughTheToken(displayRecording, {"--pick", ""}, expectTheDesktop);
}

TEST(GnomeDesktop, TandryRecordRecordsAWindowAskingOnceThenThroughItsToken)
{
    // GNOME sends a window as monitor-sized buffers with the window at the top-left and
    // its size in the buffers' crop: only the window reaches the movie.
    TestWindow window;
    recordAskingOnceThenThroughTheToken(QStringList{"--window", "1"} + displayRecording, {"--pick", "xmessage"},
                                        expectTheTestWindow);
}
