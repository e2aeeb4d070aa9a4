// Tandry from a terminal, a launcher or a desktop's own keyboard shortcut: the answers that
// need no display, and the commands sent to the copy that is running.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <regex>

using namespace e2e;

namespace {

struct Case {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* out;    // a text the standard output must contain ("" for none)
    const char* errors; // a text the standard error must contain ("" for none)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// With no Tandry running and no display at all, as in a bare terminal or a build machine.
class WithoutDisplay : public ::testing::TestWithParam<Case> {};

TEST_P(WithoutDisplay, AnswersAndExitsAsDocumented)
{
    const Case& c = GetParam();
    TandrySession session;
    QProcessEnvironment environment = session.environment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(TANDRY_BINARY, c.arguments);
    ASSERT_TRUE(process.waitForFinished(20000)) << "tandry " << c.arguments.join(' ').toStdString() << " did not end";
    const std::string out = process.readAllStandardOutput().toStdString();
    const std::string errors = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(process.exitCode(), c.exitCode) << errors;
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    EXPECT_NE(errors.find(c.errors), std::string::npos) << errors;
    if (c.exitCode == 2) { // a usage error is one line, not a page
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    if (c.exitCode == 0) {
        EXPECT_EQ(errors, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tandry, WithoutDisplay,
    ::testing::Values(Case{"help", {"--help"}, 0, "usage: tandry", ""}, Case{"shortHelp", {"-h"}, 0, "--record", ""},
                      Case{"version", {"--version"}, 0, "tandry " TANDRY_VERSION "\n", ""},
                      Case{"helpWinsOverAnUnknownCommand", {"--stop", "--help"}, 0, "usage: tandry", ""},
                      Case{"unknownOption", {"--bogus"}, 2, "", "unknown option '--bogus'"},
                      Case{"recordWithoutMode", {"--record"}, 2, "", "--record needs a mode"},
                      Case{"recordUnknownMode", {"--record", "screen"}, 2, "", "unknown recording mode 'screen'"},
                      Case{"twoCommands", {"--toggle", "--stop"}, 2, "", "one command at a time"},
                      Case{"toggleWithNothingRunning", {"--toggle"}, 1, "", "Tandry is not running"},
                      Case{"recordWithNothingRunning", {"--record", "display"}, 1, "", "Tandry is not running"},
                      Case{"stopWithNothingRunning", {"--stop"}, 1, "", "Tandry is not running"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, TheVersionIsTheReleaseNumber)
{
    TandrySession session;
    const auto result = session.command({"--version"});
    EXPECT_TRUE(std::regex_match(result.out, std::regex("tandry [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << result.out;
}

// The running copy takes commands: a recording started and stopped from a shell, as a
// desktop shortcut bound to them does, and a second launch that shows the panel.
TEST(CommandLine, CommandsReachTheRunningCopy)
{
    TandrySession tandry{{{"countdownEnabled", "false"}, {"captureMode", "area"}}};
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();

    auto started = tandry.command({"--record", "display"});
    ASSERT_EQ(started.exitCode, 0) << started.errors;
    // A display recording on a one-display desktop needs no picker: the HUD shows.
    ASSERT_TRUE(waitForHud(15)) << "no recording started; " << tandry.errors();
    EXPECT_EQ(tandry.setting("captureMode"), "display") << "the mode asked for is the panel's mode now";
    screenshot("command-line-recording");
    sleepFor(1.5);

    // Asking to record again while recording changes nothing.
    EXPECT_EQ(tandry.command({"--record", "area"}).exitCode, 0);
    EXPECT_FALSE(waitForPicker(1)) << "a second --record interrupted the recording";

    auto stopped = tandry.command({"--stop"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    const auto movie = tandry.waitForSavedMovie(20);
    ASSERT_TRUE(movie) << tandry.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, 1920);
    EXPECT_GT(facts.duration, 1.0);

    // --toggle does what the hot key does: from idle it starts a recording.
    ASSERT_TRUE(waitUntil([] { return !hudOnScreen(); }, 10));
    ASSERT_EQ(tandry.command({"--toggle"}).exitCode, 0);
    ASSERT_TRUE(waitForHud(15)) << tandry.errors();
    ASSERT_EQ(tandry.command({"--toggle"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return tandry.movies().size() == 2; }, 20)) << tandry.errors();

    // Launched again from a menu: the first copy opens its panel, the second one ends.
    ASSERT_TRUE(waitUntil([] { return !hudOnScreen(); }, 10));
    const auto second = tandry.command({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.errors.find("already running"), std::string::npos) << second.errors;
    const auto panel = waitForTandryWindow([](const Box& b) { return b.height > 200 && b.width >= 280 && b.width < 600; }, 10);
    EXPECT_TRUE(panel) << "the running copy did not open its panel";
    screenshotNow("command-line-second-launch-panel");
}

} // namespace
