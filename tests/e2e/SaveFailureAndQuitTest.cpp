// What the user gets when things go wrong: a save folder that cannot be written gives
// the error toast with its exact words and no file; ending the program while it records
// still leaves a whole, playable movie.

#include "DesktopSession.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

struct BlockedFolder {
    const char* name;
    // The regular file that is in the way, and the save folder, under a scratch folder.
    const char* regularFile;
    const char* saveFolder;
    // The folder's name as the toast gives it.
    const char* shownName;
    friend std::ostream& operator<<(std::ostream& out, const BlockedFolder& folder) { return out << folder.saveFolder; }
};

class UnwritableSaveFolder : public ::testing::TestWithParam<BlockedFolder> {};

TEST_P(UnwritableSaveFolder, GivesTheErrorToastAndDoesNotRecord)
{
    const BlockedFolder& blocked = GetParam();
    QTemporaryDir scratch("/tmp/tandry-e2e-blocked-XXXXXX");
    ASSERT_TRUE(scratch.isValid());
    const fs::path root = scratch.path().toStdString();
    std::ofstream(root / blocked.regularFile) << "not a folder\n";
    const fs::path saveFolder = root / blocked.saveFolder;

    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}, {"saveFolderPath", saveFolder.string()}});
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");

    const std::string expected = std::string("Couldn't create the video file. Tandry can't write to \u201C")
                                 + blocked.shownName + "\u201D. Choose another folder in Options.";
    ASSERT_TRUE(tandry.waitForError("tandry: ", 10)) << "no toast";
    EXPECT_EQ(tandry.toastLine(), expected);
    // The toast sits in the top right corner.
    EXPECT_TRUE(waitForTandryWindow([](const Box& b) { return b.y < 200 && b.x > 960; }, 3)) << "no toast window";
    sleepFor(0.5);
    screenshotNow(std::string("unwritable-folder-toast-") + blocked.name);
    EXPECT_FALSE(hudOnScreen()) << "a HUD for a recording that cannot be saved";
    EXPECT_TRUE(fs::is_regular_file(root / blocked.regularFile)) << "the file in the way was replaced";
    EXPECT_EQ(tandry.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableSaveFolder,
    ::testing::Values(BlockedFolder{"FileInThePath", "Clips", "Clips/Recordings", "Recordings"},
                      BlockedFolder{"FileAtTheFolder", "Recordings", "Recordings", "Recordings"},
                      BlockedFolder{"PathEndsInASlash", "Clips", "Clips/Recordings/", "Recordings"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuitWhileRecording, LeavesAPlayableMovie)
{
    TandrySession tandry({{"captureMode", "display"},
                          {"countdownEnabled", "false"},
                          {"systemAudioEnabled", "true"},
                          {"codec", "h264"},
                          {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud()) << tandry.errors();
    // The recording began before its HUD was seen and ends after the quit is sent: the
    // movie lasts at least this long.
    const auto recording = std::chrono::steady_clock::now();
    sleepFor(2.0);
    screenshotNow("quit-while-recording");
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording).count();
    EXPECT_EQ(tandry.quit(), 0) << "SIGTERM during a recording did not end the program cleanly";

    const std::vector<fs::path> movies = tandry.movies();
    ASSERT_EQ(movies.size(), 1u) << tandry.errors();
    const MovieFacts facts = probe(movies.front());
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, 1920);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_GT(facts.duration, recorded - 0.5) << "the last of the " << recorded << " s recorded were lost";
    std::string complaints;
    EXPECT_TRUE(decodesCleanly(movies.front(), &complaints)) << complaints;
    EXPECT_TRUE(frameNearEnd(movies.front()).valid()) << "no last frame";
}

// The program ends cleanly however busy the sound server is: no library is left to end its
// sound-server connection during the process's exit-time teardown, where Qt Multimedia 6.4
// does so without its mainloop's lock and, now and then, makes libpulse abort the process.
TEST(QuitAfterRecording, LeavesNoSoundServerConnectionToTheLibrariesTeardown)
{
    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}, {"systemAudioEnabled", "true"}});
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::string log = scratch.filePath("disconnects").toStdString();
    bool launched = false;
    {
        const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
        ScopedEnv preload("LD_PRELOAD", TANDRY_DISCONNECT_PROBE);
        ScopedEnv logTo("TANDRY_DISCONNECT_LOG", log);
        // A sanitizer build wants its runtime first; the probe has no part in what it checks.
        ScopedEnv sanitizer("ASAN_OPTIONS", std::string(sanitizerOptions ? sanitizerOptions : "") + ":verify_asan_link_order=0");
        launched = tandry.launch();
    }
    ASSERT_TRUE(launched);
    xdotool("key super+alt+r");
    ASSERT_TRUE(waitForHud()) << tandry.errors();
    sleepFor(1.0);
    EXPECT_EQ(tandry.quit(), 0) << "SIGTERM did not end the program cleanly";
    ASSERT_EQ(tandry.movies().size(), 1u) << tandry.errors();

    std::ifstream lines(log);
    std::vector<std::string> callers;
    for (std::string line; std::getline(lines, line);)
        callers.push_back(line);
    // The program's own connections (the microphone list, the recording's sound) are
    // ended in order before it exits, so the probe sees them: it was in place.
    EXPECT_TRUE(std::any_of(callers.begin(), callers.end(), [](const std::string& c) { return c.find("tandry") != std::string::npos; }))
        << "the probe saw no disconnect at all";
    for (const std::string& caller : callers)
        EXPECT_EQ(caller.find("libQt6Multimedia"), std::string::npos) << "disconnected at exit by " << caller;
}

} // namespace
