// Tandry from a terminal, a launcher or a desktop's own keyboard shortcut: the answers that
// need no display, and the commands sent to the copy that is running.

#include "DesktopSession.h"

#include <QLocalSocket>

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
                      Case{"recordJoinedWithNothingRunning", {"--record=area"}, 1, "", "Tandry is not running"},
                      Case{"recordJoinedUnknownMode", {"--record=screen"}, 2, "", "unknown recording mode 'screen'"},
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

    // Asking to record again while recording changes nothing, and says so.
    const auto again = tandry.command({"--record", "area"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.errors, "Tandry is already recording.\n");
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

// Each command ends once it has taken effect, and its exit status says whether it did: a
// script can stop, record and stop again without guessing how long a save takes, and is
// told when the running copy did nothing.
TEST(CommandLine, EachCommandsExitStatusSaysWhatHappened)
{
    TandrySession tandry{{{"countdownEnabled", "false"}, {"codec", "h264"}, {"frameRate", "30"}}};
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();

    const auto nothingToStop = tandry.command({"--stop"});
    EXPECT_EQ(nothingToStop.exitCode, 1);
    EXPECT_EQ(nothingToStop.errors, "Nothing is being recorded.\n");

    // A start the user cancels on the picker did not record.
    QProcess areaCommand;
    areaCommand.setProcessEnvironment(tandry.environment());
    areaCommand.start(TANDRY_BINARY, {"--record=area"});
    ASSERT_TRUE(waitForPicker(15)) << tandry.errors();
    EXPECT_FALSE(areaCommand.waitForFinished(500)) << "--record ended before the recording started or was given up";
    xdotool("key Escape");
    ASSERT_TRUE(areaCommand.waitForFinished(15000));
    EXPECT_EQ(areaCommand.exitCode(), 1);
    EXPECT_EQ(areaCommand.readAllStandardError().toStdString(), "The recording was cancelled.\n");

    // Done means recording: the HUD is up when the command returns.
    const auto started = tandry.command({"--record", "display"});
    ASSERT_EQ(started.exitCode, 0) << started.errors;
    EXPECT_TRUE(waitForHud(2)) << "--record returned before the recording ran";
    ASSERT_EQ(tandry.movies().size(), 1u);
    const fs::path first = tandry.movies().front();
    sleepFor(1.5);

    // The hot key's stop returns at once, and a record right behind it meets the save under
    // way: it waits for the save, then starts. Both lines go in one write, as a script's two
    // commands might arrive, so the record surely finds the first recording still saving.
    QLocalSocket socket;
    socket.connectToServer(tandry.environment().value("XDG_RUNTIME_DIR") + "/tandry.commands");
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("toggle\nrecord display\n");
    const auto answer = [&socket] {
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(20000))
                return QByteArray("(none)");
        return socket.readLine().trimmed();
    };
    EXPECT_EQ(answer(), "ok") << "toggle";
    EXPECT_EQ(answer(), "ok") << "record display, sent while saving";
    EXPECT_TRUE(waitForHud(2)) << "the record sent while saving did not start a recording";
    EXPECT_TRUE(decodesCleanly(first)) << "the first recording was not finished";
    sleepFor(1.5);

    // Done means saved: the file is finished when --stop returns.
    const auto stopped = tandry.command({"--stop"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.errors;
    EXPECT_EQ(stopped.errors, "");
    const auto movies = tandry.movies();
    ASSERT_EQ(movies.size(), 2u) << tandry.errors();
    for (const auto& movie : movies)
        EXPECT_TRUE(decodesCleanly(movie)) << movie;
}

TEST(CommandLine, RecordAndStopPairsInARowMakeAFileEach)
{
    TandrySession tandry{{{"countdownEnabled", "false"}, {"codec", "h264"}, {"frameRate", "30"}}};
    ASSERT_TRUE(tandry.launch());
    ASSERT_TRUE(waitForTrayIcon(15)) << tandry.errors();
    // As a script sends them: each command the moment the one before has returned.
    for (int pair = 1; pair <= 3; ++pair) {
        const auto started = tandry.command({"--record", "display"});
        EXPECT_EQ(started.exitCode, 0) << "pair " << pair << ": " << started.errors;
        const auto stopped = tandry.command({"--stop"});
        EXPECT_EQ(stopped.exitCode, 0) << "pair " << pair << ": " << stopped.errors;
    }
    const auto movies = tandry.movies();
    EXPECT_EQ(movies.size(), 3u) << tandry.errors();
    for (const auto& movie : movies)
        EXPECT_TRUE(decodesCleanly(movie)) << movie;
}

} // namespace
