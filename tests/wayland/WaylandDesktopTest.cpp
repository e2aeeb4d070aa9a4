// Tandry on a Wayland desktop: the headless sway session of scripts/with-wayland-desktop,
// where the screen can only be read through the ScreenCast portal and PipeWire. Each
// scenario runs on a desktop of its own (see tests/CMakeLists.txt). The program is driven
// as a user of such a desktop would: `tandry --toggle` stands for the key the user bound
// in the desktop's shortcut settings.
//
// The desktop: one 1280x720 output, the background #1f5f8f, swaybar along the top.

#include "e2e/DesktopSession.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>

#include <atomic>
#include <thread>

using namespace e2e;

namespace {

constexpr uint32_t background = 0x1f5f8f;
constexpr int outputWidth = 1280, outputHeight = 720;

// Runs `tandry --toggle` as the session's own shell would; its exit status and what it said.
struct CommandResult {
    int status = -1;
    std::string errors;
};

CommandResult toggle(const TandrySession& session)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(session.configFolder().string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((session.configFolder().parent_path() / "runtime").string()));
    process.setProcessEnvironment(environment);
    process.start(TANDRY_BINARY, {"--toggle"});
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError().toStdString()};
}

std::map<std::string, std::string> quickSettings(const std::string& mode)
{
    return {{"captureMode", mode}, {"countdownEnabled", "false"}, {"codec", "h264"}, {"frameRate", "30"},
            {"systemAudioEnabled", "false"}, {"showCursor", "false"}};
}

// Records a few seconds of the display through two toggles; the saved file.
std::optional<fs::path> recordDisplay(TandrySession& session, double seconds = 3)
{
    const CommandResult started = toggle(session);
    EXPECT_EQ(started.status, 0) << started.errors;
    sleepFor(seconds);
    const CommandResult stopped = toggle(session);
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    return session.waitForSavedMovie(30);
}

std::string portalBackendPid()
{
    std::string out = runCommand("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.impl.portal.desktop.wlr");
    // "(uint32 1234,)"
    const auto space = out.find(' ');
    const auto comma = out.find(',');
    return space == std::string::npos || comma == std::string::npos ? std::string() : out.substr(space + 1, comma - space - 1);
}

// The first frame: a still desktop sends one picture, and without sound nothing repeats it.
Picture firstFrame(const fs::path& movie)
{
    const MovieFacts facts = probe(movie);
    Picture picture{facts.width, facts.height, {}};
    picture.pixels = runCommand("ffmpeg -v error -i " + quoted(movie.string()) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return picture;
}

// The desktop's pointer (scripts/with-wayland-desktop's virtual pointer), moved and
// pressed as a hand would, in the output's pixels.
void pointer(const std::string& command)
{
    const char* fifo = std::getenv("TANDRY_WAYLAND_POINTER");
    ASSERT_TRUE(fifo);
    std::ofstream(fifo) << command << '\n';
}

void dragPointer(int fromX, int fromY, int toX, int toY)
{
    pointer("move " + std::to_string(fromX) + ' ' + std::to_string(fromY));
    sleepFor(0.2);
    pointer("press");
    for (int i = 1; i <= 5; ++i) {
        sleepFor(0.1);
        pointer("move " + std::to_string(fromX + (toX - fromX) * i / 5) + ' ' + std::to_string(fromY + (toY - fromY) * i / 5));
    }
    sleepFor(0.2);
    pointer("release");
}

// The output's scale (scripts/with-wayland-desktop's TANDRY_WAYLAND_SCALE): output pixels
// per point of the desktop's layout.
int outputScale()
{
    const char* scale = std::getenv("TANDRY_WAYLAND_SCALE");
    return scale && std::atoi(scale) > 0 ? std::atoi(scale) : 1;
}

} // namespace

TEST(WaylandDesktop, ToggleWithoutTandrySaysSoAndFails)
{
    TandrySession session(quickSettings("display"));
    const CommandResult result = toggle(session);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("Tandry is not running"), std::string::npos) << result.errors;
}

TEST(WaylandDesktop, DisplayRecordingShowsTheDesktop)
{
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    const auto movie = recordDisplay(session);
    ASSERT_TRUE(movie) << session.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, outputWidth);
    EXPECT_EQ(facts.height, outputHeight);
    EXPECT_GT(facts.duration, 1.5);
    const Picture picture = firstFrame(*movie);
    ASSERT_TRUE(picture.valid());
    // The background below the bar, and the bar itself along the top.
    EXPECT_GT(picture.shareNear(Box{100, 200, 1080, 400}, background), 0.97)
        << describeColour(picture.at(640, 400));
    const uint32_t bar = picture.at(640, 4);
    EXPECT_LT(((bar >> 16) & 0xff) + ((bar >> 8) & 0xff) + (bar & 0xff), 3 * 0x40) << describeColour(bar);
    EXPECT_TRUE(decodesCleanly(*movie));
    // Nothing moves: the still picture is repeated all along, up to the end.
    EXPECT_LT(longestWithoutAFrame(*movie), 0.75) << "frames at " << ::testing::PrintToString(packetTimes(*movie, "v"))
                                                  << " of " << facts.duration << " s";
}

TEST(WaylandDesktop, SecondRecordingAsksNothing)
{
    const char* chooserLog = std::getenv("TANDRY_WAYLAND_CHOOSER_LOG");
    ASSERT_TRUE(chooserLog) << "run with TANDRY_WAYLAND_CHOOSER=counting for scripts/with-wayland-desktop";
    const auto timesAsked = [&] {
        std::ifstream log(chooserLog);
        int lines = 0;
        for (std::string line; std::getline(log, line);)
            lines += !line.empty();
        return lines;
    };
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    ASSERT_TRUE(recordDisplay(session, 2)) << session.errors();
    EXPECT_EQ(timesAsked(), 1);
    // The desktop's restore token, kept with the settings.
    EXPECT_NE(runCommand("cat " + quoted(session.settingsFile().string())).find("[screenCastRestoreToken]"),
              std::string::npos);

    // A new run of the program: the token comes from the settings file.
    session.quit();
    ASSERT_TRUE(session.launch());
    ASSERT_TRUE(recordDisplay(session, 2)) << session.errors();
    EXPECT_EQ(timesAsked(), 1) << "the desktop asked again";
}

TEST(WaylandDesktop, WindowModeSaysTheDesktopOffersNoWindows)
{
    TandrySession session(quickSettings("window"));
    ASSERT_TRUE(session.launch());
    const CommandResult started = toggle(session);
    EXPECT_EQ(started.status, 0) << started.errors;
    EXPECT_TRUE(session.waitForError("offers no single windows", 15)) << session.errors();
    sleepFor(1);
    EXPECT_TRUE(session.movies().empty());
    // Nothing is left running: the next toggle starts afresh and says the same.
    EXPECT_EQ(toggle(session).status, 0);
}

// tandry-record goes by the same platform as the app: the window is the desktop chooser's
// to pick, and this desktop's offers none, whatever window is named.
TEST(WaylandDesktop, TandryRecordWindowSaysTheDesktopOffersNoWindows)
{
    QTemporaryDir folder;
    const fs::path movie = fs::path(folder.path().toStdString()) / "window.mp4";
    int status = -1;
    const std::string out = runCommand(std::string(TANDRY_RECORD_BINARY) + " --window 0x1a00007 --duration 2 --out "
                                           + quoted(movie.string()) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("offers no single windows"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(movie));
}

TEST(WaylandDesktop, StreamEndedFromOutsideSavesTheFile)
{
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    ASSERT_EQ(toggle(session).status, 0);
    sleepFor(3);
    // The desktop's screen sharing goes away (as when the user stops it from the
    // desktop's own indicator): its process ends.
    const std::string pid = portalBackendPid();
    ASSERT_FALSE(pid.empty());
    runCommand("kill " + pid);
    const auto movie = session.waitForSavedMovie(30);
    ASSERT_TRUE(movie) << session.errors();
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, outputWidth);
    EXPECT_GT(facts.duration, 1.5);
    EXPECT_TRUE(decodesCleanly(*movie));
}

TEST(WaylandDesktop, TandryRecordRecordsAnAreaAcrossTheBar)
{
    // Global points with y up: the top 60 rows of the output from x = 100, bar included.
    // At output scale 2 the layout is half as tall in points.
    const int layoutHeight = outputHeight / outputScale();
    QTemporaryDir folder;
    const fs::path movie = fs::path(folder.path().toStdString()) / "area.mp4";
    int status = -1;
    const std::string out =
        runCommand(std::string(TANDRY_RECORD_BINARY) + " --area 100," + std::to_string(layoutHeight - 60) + ",320,60 --duration 3 --codec h264 --fps 30 "
                       "--no-cursor --out " + quoted(movie.string()) + " 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << out;
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 60);
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    // The bar is 23 points tall: the top rows are the bar, everything from row 30 down is
    // the background. A crop taken in points where the stream has pixels would, at scale
    // 2, show the bar down to row 46.
    EXPECT_GT(picture.shareNear(Box{0, 30, 320, 30}, background), 0.95) << describeColour(picture.at(160, 35));
    EXPECT_LT(picture.shareNear(Box{0, 0, 320, 10}, background), 0.05) << describeColour(picture.at(160, 5));
}

TEST(WaylandDesktop, TandryRecordRecordsTheDisplayAndSystemAudio)
{
    // Sound still goes through the PulseAudio API, here served by pipewire-pulse.
    QTemporaryDir folder;
    const fs::path movie = fs::path(folder.path().toStdString()) / "display.mp4";
    int status = -1;
    const std::string out = runCommand(std::string(TANDRY_RECORD_BINARY)
                                           + " --duration 3 --codec h264 --fps 30 --system-audio --out "
                                           + quoted(movie.string()) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, outputWidth);
    EXPECT_EQ(facts.height, outputHeight);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_GT(facts.duration, 2.0);
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    EXPECT_GT(picture.shareNear(Box{100, 200, 1080, 400}, background), 0.97) << describeColour(picture.at(640, 400));
}

// Under Xwayland the recorder is a GUI application of the X server: Qt must not take
// "--display 0" as the X display to open. Every option, spaced and joined with "=".
TEST(WaylandDesktop, TandryRecordTakesEachOptionSpacedAndJoined)
{
    // This desktop sends a still screen's picture only to the first screen share of its
    // session; the pointer kept moving gives every recording here its pictures.
    std::atomic<bool> recording{true};
    std::thread movingPointer([&] {
        const char* fifo = std::getenv("TANDRY_WAYLAND_POINTER");
        for (int i = 0; fifo && recording; ++i) {
            std::ofstream(fifo) << "move " << 400 + i % 200 << ' ' << 300 + i % 100 << '\n';
            sleepFor(0.1);
        }
    });
    const auto stopPointer = qScopeGuard([&] {
        recording = false;
        movingPointer.join();
    });
    QTemporaryDir folder;
    const std::string source = runCommand("pactl get-default-sink | tr -d '\\n'") + ".monitor";
    for (const bool joined : {false, true}) {
        const auto line = [&](const std::vector<std::pair<std::string, std::string>>& options) {
            std::string command = TANDRY_RECORD_BINARY;
            for (const auto& [option, value] : options)
                command += " " + (value.empty() ? option : joined ? quoted(option + "=" + value) : option + " " + quoted(value));
            return command + " 2>&1";
        };
        const std::string form = joined ? "joined" : "spaced";
        int status = -1;

        const fs::path display = fs::path(folder.path().toStdString()) / (form + "-display.mp4");
        std::string out = runCommand(line({{"--display", "0"}, {"--fps", "30"}, {"--codec", "h264"}, {"--resolution", "720p"},
                                           {"--no-cursor", ""}, {"--duration", "3"}, {"--out", display.string()}}),
                                     &status);
        ASSERT_EQ(status, 0) << form << ": " << out;
        MovieFacts facts = probe(display);
        EXPECT_EQ(facts.videoCodec, "h264") << form;
        EXPECT_EQ(facts.width, outputWidth) << form;
        EXPECT_EQ(facts.height, outputHeight) << form;

        const fs::path area = fs::path(folder.path().toStdString()) / (form + "-area.mp4");
        out = runCommand(line({{"--area", "100,100,320,60"}, {"--codec", "hevc"}, {"--system-audio", ""},
                               {"--mic", source}, {"--duration", "3"}, {"--out", area.string()}}),
                         &status);
        ASSERT_EQ(status, 0) << form << ": " << out;
        facts = probe(area);
        EXPECT_EQ(facts.videoCodec, "hevc") << form;
        EXPECT_EQ(facts.width, 320) << form;
        EXPECT_EQ(facts.height, 60) << form;
        EXPECT_EQ(facts.audioCodec, "aac") << form;

        // The desktop's chooser has no single windows here: the option is read, and the
        // recorder says what the desktop lacks.
        out = runCommand(line({{"--window", "0x400001"}, {"--duration", "1"}}), &status);
        EXPECT_EQ(status, 1) << form << ": " << out;
        EXPECT_NE(out.find("offers no single windows"), std::string::npos) << form << ": " << out;
    }
}

TEST(WaylandDesktop, AreaPickedOnTheOverlayIsRecordedAtItsSize)
{
    // The area: 320 x 60 points from the output's top-left corner + 100 points right, so
    // it holds the bar's strip and the background below it.
    const int scale = outputScale();
    TandrySession session(quickSettings("area"));
    ASSERT_TRUE(session.launch());
    ASSERT_EQ(toggle(session).status, 0);
    sleepFor(2); // the picker comes up on Xwayland
    dragPointer(100 * scale, 0, 420 * scale, 60 * scale);
    sleepFor(3);
    ASSERT_EQ(toggle(session).status, 0);
    const auto movie = session.waitForSavedMovie(30);
    ASSERT_TRUE(movie) << session.errors();
    const MovieFacts facts = probe(*movie);
    // Points of the overlay become the recording's size (the windows are on Xwayland, one
    // pixel a point); the stream's pixels behind them are cropped and scaled to it.
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 60);
    const Picture picture = firstFrame(*movie);
    ASSERT_TRUE(picture.valid());
    // As above: the bar's 23 points on top, the background from row 30 down, also at scale 2.
    EXPECT_GT(picture.shareNear(Box{0, 30, 320, 30}, background), 0.95) << describeColour(picture.at(160, 35));
    EXPECT_LT(picture.shareNear(Box{0, 0, 320, 8}, background), 0.05) << describeColour(picture.at(160, 3));
}
