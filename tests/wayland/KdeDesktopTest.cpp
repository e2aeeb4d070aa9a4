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

} // namespace

TEST(KdeDesktop, TandryRecordRecordsAWindowAskingOnceThenThroughItsToken)
{
    // KWin sends a window's buffers at the window's size: so is the movie.
    TestWindow window;
    recordAskingOnceThenThroughTheToken(windowRecording, {"--pick", testWindowTitle}, expectTheTestWindow);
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
