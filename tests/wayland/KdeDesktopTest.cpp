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

namespace {

// Meta+Alt+R as KGlobalAccel holds keys: Qt's key with its modifiers in one number.
constexpr const char* metaAltR = "402653266";

std::string kglobalaccel(const std::string& method, const std::string& arguments)
{
    return runCommand("gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel -m org.kde.KGlobalAccel." + method
                      + ' ' + arguments + " 2>&1");
}

// The action that has Meta+Alt+R in the desktop's shortcuts, as "(['component', 'action', ...],)".
std::string actionOfTheKey() { return kglobalaccel("action", metaAltR); }

// Alt+Meta+R on the desktop's own keyboard, through KWin's fake input (Linux key codes).
void pressHotKey()
{
    const char* input = std::getenv("TANDRY_KWIN_INPUT");
    ASSERT_TRUE(input) << "not on scripts/with-kde-desktop";
    std::ofstream(input) << "key 56 125 19\n";
}

std::map<std::string, std::string> windowSettings()
{
    return {{"captureMode", "window"}, {"countdownEnabled", "false"}, {"codec", "h264"},
            {"frameRate", "30"},       {"systemAudioEnabled", "false"}, {"showCursor", "false"}};
}

} // namespace

TEST(KdeDesktop, HotKeyStartsAndStopsARecordingThroughKGlobalAccel)
{
    TestWindow window;
    TandrySession tandry(windowSettings());
    ASSERT_TRUE(tandry.launch()) << tandry.errors();
    ASSERT_TRUE(waitUntil([] { return actionOfTheKey().find("'tandry'") != std::string::npos; }, 30))
        << "Meta+Alt+R is not Tandry's in the desktop's shortcuts: " << actionOfTheKey() << tandry.errors();

    // The desktop's chooser asks for the window.
    const auto movie = recordByHotKey(tandry, pressHotKey, testWindowTitle);
    ASSERT_TRUE(movie);
    expectTheTestWindow(*movie);
    // And asks again the next time: the window is the user's pick for each recording.
    const auto again = recordByHotKey(tandry, pressHotKey, testWindowTitle);
    ASSERT_TRUE(again);
    expectTheTestWindow(*again);

    // Quitting gives the key back to the desktop.
    EXPECT_EQ(tandry.quit(), 0);
    EXPECT_EQ(actionOfTheKey().find("'tandry'"), std::string::npos) << actionOfTheKey();
}

TEST(KdeDesktop, HotKeyAnotherProgramHasIsLeftToItAndSaidSo)
{
    const std::string other = "\"['other-app', 'record', 'Other', 'Record']\"";
    kglobalaccel("doRegister", other);
    kglobalaccel("setShortcut", other + " \"[" + metaAltR + "]\" 6");
    ASSERT_NE(actionOfTheKey().find("'other-app'"), std::string::npos) << actionOfTheKey();

    TandrySession tandry(windowSettings());
    ASSERT_TRUE(tandry.launch()) << tandry.errors();
    EXPECT_TRUE(tandry.waitForError("another shortcut of the desktop already uses Meta+Alt+R", 30)) << tandry.errors();
    EXPECT_NE(actionOfTheKey().find("'other-app'"), std::string::npos) << "the other program lost its key";
    EXPECT_EQ(tandry.quit(), 0);
    EXPECT_NE(actionOfTheKey().find("'other-app'"), std::string::npos) << "quitting took the other program's key";
}

TEST(KdeDesktop, TandryRecordKeepsAResizedWindowWholeAtItsFirstSize)
{
    recordTheTestWindowResizedWhileRecorded({"--window", "1", "--duration", "5", "--codec", "h264", "--fps", "30", "--no-cursor"});
}
