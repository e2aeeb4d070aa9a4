// The X server going away under a recording (it crashed, or the session's display server
// was restarted): the program's windows go with it and the program ends, but the movie is
// finished first and plays, with everything recorded until then. The scenario kills its
// desktop's X server, so it runs on a private desktop of its own.

#include "DesktopSession.h"
#include "support/DisplayServer.h"

#include <gtest/gtest.h>

#include <climits>

using namespace e2e;

namespace {

std::string selfPath()
{
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

} // namespace

TEST(LostDisplay, RecordingIsFinishedPlayableWhenTheXServerDies)
{
    if (!std::getenv("TANDRY_DISPOSABLE_DESKTOP")) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        int status = -1;
        const std::string out = runCommand("TANDRY_DISPOSABLE_DESKTOP=1 " + quoted(TANDRY_WITH_DESKTOP) + ' ' + quoted(selfPath())
                                               + " --gtest_filter=" + test->test_suite_name() + '.' + test->name() + " 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << out;
        return;
    }

    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}, {"codec", "h264"}, {"frameRate", "30"},
                          {"systemAudioEnabled", "true"}});
    ASSERT_TRUE(tandry.launch()) << tandry.errors();
    const auto started = tandry.command({"--record", "display"});
    ASSERT_EQ(started.exitCode, 0) << started.errors;
    ASSERT_TRUE(waitUntil([&] { return !tandry.movies().empty(); }, 20)) << tandry.errors();
    const fs::path movie = tandry.movies().front();
    ASSERT_TRUE(display_server::recordingHasBegun(movie)) << tandry.errors();
    const auto begun = std::chrono::steady_clock::now();
    sleepFor(2.5);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_TRUE(display_server::crash("Xvfb"));

    // Finished: the journal kept while writing goes once the index is written.
    const fs::path journal = movie.parent_path() / ("." + movie.filename().string() + ".journal");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(journal); }, 30)) << tandry.errors();
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, 1920) << tandry.errors();
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_GT(facts.duration, recorded - 0.5) << tandry.errors();
    EXPECT_TRUE(decodesCleanly(movie)) << tandry.errors();
}
