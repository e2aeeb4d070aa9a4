// Tandry on KDE Plasma: the headless KWin of scripts/with-kde-desktop, whose portal asks
// with its chooser of cards, answered here as a user would (scripts/answer-screen-share
// clicks the card with KWin's fake input and presses "Share"), the first time; after that
// the restore token stored with the settings lets the next recording start without a
// question.
//
// KWin's virtual back end casts windows but sends no frame of a whole screen (see
// README.md, "Test desktops"), so a window is what is recorded here.

#include "wayland/PortalChooser.h"

#include <gtest/gtest.h>

using namespace e2e;
using namespace portal_chooser;

namespace {

const QStringList windowRecording = {"--window", "1", "--duration", "3", "--codec", "h264", "--fps", "30", "--no-cursor"};

// An X11 window of 640x400 on Xwayland, light grey inside, with its text at the top left.
class TestWindow {
public:
    TestWindow()
    {
        process_.start("xmessage", {"-geometry", "640x400+300+300", "-bg", "#e0e0e0", "Tandry test window"});
        process_.waitForStarted(10000);
        // Up once KWin lists it among the windows it can share.
        waitUntil([] { return !runCommand("xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null").empty(); }, 30);
    }
    ~TestWindow()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

void expectTheWindow(const fs::path& movie)
{
    const MovieFacts facts = probe(movie);
    EXPECT_GT(facts.width, 0);
    EXPECT_GT(facts.height, 0);
    EXPECT_GT(facts.duration, 1.5);
    EXPECT_GT(videoFrames(movie), 0);
    EXPECT_TRUE(decodesCleanly(movie));
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    // The window's light grey fills the middle of the picture, not the desktop's black.
    EXPECT_GT(picture.shareNear(Box{picture.width / 4, picture.height / 4, picture.width / 2, picture.height / 2}, 0xe0e0e0),
              0.9)
        << describeColour(picture.at(picture.width / 2, picture.height / 2));
}

} // namespace

TEST(KdeDesktop, TandryRecordRecordsAWindowAskingOnceThenThroughItsToken)
{
    TestWindow window;
    PortalUser user;
    const fs::path first = user.folder() / "first.mp4";
    const Recording asked = user.record(windowRecording, first, QStringList{"--pick", "xmessage"});
    ASSERT_EQ(asked.status, 0) << asked;
    EXPECT_EQ(asked.chooser, Chooser::answered) << asked;
    expectTheWindow(first);
    EXPECT_NE(user.settings().find("[screenCastRestoreToken]"), std::string::npos) << user.settings();

    const fs::path second = user.folder() / "second.mp4";
    const Recording restored = user.record(windowRecording, second, std::nullopt);
    ASSERT_EQ(restored.status, 0) << restored;
    EXPECT_EQ(restored.chooser, Chooser::notAsked) << restored;
    expectTheWindow(second);
    std::cout << "asked: " << asked.seconds << " s, restored: " << restored.seconds << " s (3 s recorded each)\n";
}

TEST(KdeDesktop, DisplayRecordingWhoseStreamSendsNothingSaysSoAndLeavesNoFile)
{
    // The chooser offers the screen and the stream is agreed on, but KWin's virtual back
    // end never sends a frame of it: the program must say so and leave nothing behind.
    // (The second card is the screen; the first is "New Virtual Output". Their cards carry
    // no name for the screen.)
    PortalUser user;
    const fs::path movie = user.folder() / "display.mp4";
    const Recording recording =
        user.record({"--duration", "3", "--codec", "h264", "--fps", "30", "--no-cursor"}, movie, QStringList{"--nth", "2"});
    EXPECT_EQ(recording.chooser, Chooser::answered) << recording;
    EXPECT_EQ(recording.status, 1) << recording;
    EXPECT_NE(recording.output.find("Nothing was recorded."), std::string::npos) << recording;
    EXPECT_FALSE(fs::exists(movie)) << fs::file_size(movie) << " bytes left";
}
