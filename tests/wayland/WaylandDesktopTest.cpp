// Tandry on a Wayland desktop: the headless sway session of scripts/with-wayland-desktop,
// where the screen can only be read through the ScreenCast portal and PipeWire. Each
// scenario runs on a desktop of its own (see tests/CMakeLists.txt). The program is driven
// as a user of such a desktop would: `tandry --toggle` stands for the key the user bound
// in the desktop's shortcut settings.
//
// The desktop: one 1280x720 output, the background #1f5f8f with a marker (a 24x6 block of
// #d02020 at pixel (240, 50)), swaybar along the top.

#include "e2e/DesktopSession.h"
#include "support/DisplayServer.h"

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

CommandResult runTandry(const TandrySession& session, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(session.configFolder().string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((session.configFolder().parent_path() / "runtime").string()));
    process.setProcessEnvironment(environment);
    process.start(TANDRY_BINARY, arguments);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError().toStdString()};
}

CommandResult toggle(const TandrySession& session) { return runTandry(session, {"--toggle"}); }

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

// How tall the bar along the top is, in points: where sway's workspace begins.
int barPoints()
{
    const std::string workspaces = runCommand("swaymsg -t get_workspaces");
    const auto rect = workspaces.find("\"rect\"");
    const auto yKey = rect == std::string::npos ? rect : workspaces.find("\"y\":", rect);
    return yKey == std::string::npos ? 0 : std::atoi(workspaces.c_str() + yKey + 4);
}

// The desktop's marker must be where it lies within `area` (points of the layout, from the
// output's top-left corner), scaled as the area is into the movie: an area cut from the
// wrong place of the stream has it elsewhere, or not at all.
struct Area {
    double x, y, width, height;
};

void expectTheMarker(const Picture& picture, const Area& area)
{
    constexpr uint32_t marker = 0xd02020;
    constexpr double markerCentreX = 240 + 12, markerCentreY = 50 + 3; // output pixels
    double sumX = 0, sumY = 0;
    long count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t pixel = picture.at(x, y);
            bool close = true;
            for (int shift : {16, 8, 0})
                close = close && std::abs(int((pixel >> shift) & 0xff) - int((marker >> shift) & 0xff)) <= 40;
            if (close) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    ASSERT_GT(count, 0) << "the marker is not in the picture";
    const double scale = outputScale();
    const double expectedX = (markerCentreX / scale - area.x) * picture.width / area.width;
    const double expectedY = (markerCentreY / scale - area.y) * picture.height / area.height;
    EXPECT_NEAR(sumX / double(count), expectedX, 2) << "the marker's centre across";
    EXPECT_NEAR(sumY / double(count), expectedY, 2) << "the marker's centre down";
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
    // The pixels the area covers, as on X11: twice as many each way at scale 2.
    const int scale = outputScale();
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, 320 * scale);
    EXPECT_EQ(facts.height, 60 * scale);
    const Picture picture = firstFrame(movie);
    ASSERT_TRUE(picture.valid());
    // The bar is 23 points tall: the top rows are the bar, everything from point 30 down
    // is the background. A crop taken in points where the stream has pixels would, at
    // scale 2, show the bar down to point 46.
    EXPECT_GT(picture.shareNear(Box{0, 30 * scale, 320 * scale, 30 * scale}, background), 0.95)
        << describeColour(picture.at(160 * scale, 35 * scale));
    EXPECT_LT(picture.shareNear(Box{0, 0, 320 * scale, 10 * scale}, background), 0.05)
        << describeColour(picture.at(160 * scale, 5 * scale));
    expectTheMarker(picture, Area{100, 0, 320, 60});
}

// The recorder reads the displays through Xwayland but records through the portal: the X
// server crashing under it leaves the recording going to its end, and the file plays.
TEST(WaylandDesktop, TandryRecordKeepsRecordingWhenXwaylandDies)
{
    QTemporaryDir folder;
    const fs::path movie = fs::path(folder.path().toStdString()) / "display.mp4";
    QProcess record;
    record.setProcessChannelMode(QProcess::MergedChannels);
    record.start(TANDRY_RECORD_BINARY, {"--duration", "6", "--codec", "h264", "--fps", "30", "--no-cursor", "--out",
                                        QString::fromStdString(movie.string())});
    ASSERT_TRUE(display_server::recordingHasBegun(movie)) << record.readAll().toStdString();
    sleepFor(1);
    ASSERT_TRUE(display_server::crash("Xwayland")) << "no Xwayland found for DISPLAY " << std::getenv("DISPLAY");
    ASSERT_TRUE(record.waitForFinished(60000));
    const std::string out = record.readAll().toStdString();
    EXPECT_EQ(record.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(record.exitCode(), 0) << out;
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, outputWidth) << out;
    EXPECT_GT(facts.duration, 5.0) << out;
    EXPECT_TRUE(decodesCleanly(movie)) << out;
    EXPECT_FALSE(fs::exists(movie.parent_path() / ".display.mp4.journal"));
}

// The app's windows are on Xwayland, so they go with it; the recording is finished on the
// way out, and plays.
TEST(WaylandDesktop, AppFinishesTheRecordingWhenXwaylandDies)
{
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    ASSERT_EQ(toggle(session).status, 0);
    ASSERT_TRUE(waitUntil([&] { return !session.movies().empty(); }, 30)) << session.errors();
    const fs::path movie = session.movies().front();
    ASSERT_TRUE(display_server::recordingHasBegun(movie)) << session.errors();
    const auto begun = std::chrono::steady_clock::now();
    sleepFor(2);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_TRUE(display_server::crash("Xwayland"));
    const fs::path journal = movie.parent_path() / ("." + movie.filename().string() + ".journal");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(journal); }, 30)) << session.errors();
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, outputWidth) << session.errors();
    EXPECT_GT(facts.duration, recorded - 0.5) << session.errors();
    EXPECT_TRUE(decodesCleanly(movie)) << session.errors();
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

// A user records a slide, then records it again: nothing on the screen moves between or
// during the recordings, and each one is a movie of the screen from its first frame on.
TEST(WaylandDesktop, TandryRecordRecordsAStillScreenEachTime)
{
    QTemporaryDir folder;
    for (const int take : {1, 2, 3}) {
        const fs::path movie = fs::path(folder.path().toStdString()) / ("still-" + std::to_string(take) + ".mp4");
        int status = -1;
        const std::string out = runCommand(std::string(TANDRY_RECORD_BINARY)
                                               + " --duration 2 --codec h264 --fps 30 --no-cursor --out "
                                               + quoted(movie.string()) + " 2>&1",
                                           &status);
        ASSERT_EQ(status, 0) << "take " << take << ": " << out;
        const MovieFacts facts = probe(movie);
        EXPECT_EQ(facts.width, outputWidth) << "take " << take;
        EXPECT_GT(facts.duration, 1.5) << "take " << take;
        const Picture picture = firstFrame(movie);
        ASSERT_TRUE(picture.valid()) << "take " << take;
        EXPECT_GT(picture.shareNear(Box{100, 200, 1080, 400}, background), 0.97)
            << "take " << take << ": " << describeColour(picture.at(640, 400));
        EXPECT_LT(longestWithoutAFrame(movie), 0.75) << "take " << take;
    }
}

// A display recording has the output's pixels, at scale 2 as at scale 1; the resolution
// caps fit that picture (on this 1280x720 output neither shrinks it, and neither enlarges
// the half-size picture a scaled output's layout would give).
TEST(WaylandDesktop, TandryRecordRecordsTheOutputsPixelsAtEachResolution)
{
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
    for (const std::string resolution : {"native", "1080p", "720p"}) {
        const fs::path movie = fs::path(folder.path().toStdString()) / (resolution + ".mp4");
        int status = -1;
        const std::string out = runCommand(std::string(TANDRY_RECORD_BINARY) + " --resolution " + resolution
                                               + " --duration 2 --codec h264 --fps 30 --no-cursor --out "
                                               + quoted(movie.string()) + " 2>&1",
                                           &status);
        ASSERT_EQ(status, 0) << resolution << ": " << out;
        const MovieFacts facts = probe(movie);
        EXPECT_EQ(facts.width, outputWidth) << resolution;
        EXPECT_EQ(facts.height, outputHeight) << resolution;
        const Picture picture = firstFrame(movie);
        ASSERT_TRUE(picture.valid()) << resolution;
        // The whole output, not its top-left quarter blown up: the background fills the
        // lower right as well as the middle.
        EXPECT_GT(picture.shareNear(Box{700, 420, 500, 250}, background), 0.9)
            << resolution << ": " << describeColour(picture.at(950, 540));
    }
}

// Under Xwayland the recorder is a GUI application of the X server: Qt must not take
// "--display 0" as the X display to open. Every option, spaced and joined with "=".
TEST(WaylandDesktop, TandryRecordTakesEachOptionSpacedAndJoined)
{
    // The pointer kept moving: every recording here has new pictures all along.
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
    // The output's pixels under the points of the overlay become the recording's size (the
    // windows are on Xwayland, one X pixel a point of the desktop's layout).
    EXPECT_EQ(facts.width, 320 * scale);
    EXPECT_EQ(facts.height, 60 * scale);
    const Picture picture = firstFrame(*movie);
    ASSERT_TRUE(picture.valid());
    // As above: the bar's 23 points on top, the background from point 30 down.
    EXPECT_GT(picture.shareNear(Box{0, 30 * scale, 320 * scale, 30 * scale}, background), 0.95)
        << describeColour(picture.at(160 * scale, 35 * scale));
    EXPECT_LT(picture.shareNear(Box{0, 0, 320 * scale, 8 * scale}, background), 0.05)
        << describeColour(picture.at(160 * scale, 3 * scale));
    expectTheMarker(picture, Area{100, 0, 320, 60});
}

// A new user on a short screen scaled 200 % (1280x720 pixels, 640x360 points): the panel
// opens below the bar, its options show at full size and scroll inside the screen, and
// "Quit Tandry" is reached by scrolling and quits.
TEST(WaylandDesktop, OptionsPanelFitsAShortScreenBelowTheBar)
{
    const int scale = outputScale();
    const int screenHeight = outputHeight / scale;
    const int barHeight = barPoints();
    ASSERT_GT(barHeight, 10);

    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    pointer("move " + std::to_string(outputWidth - 80) + " 10"); // by the tray, on the bar
    // A second launch opens the panel, as the desktop's launcher would.
    ASSERT_EQ(runTandry(session, {}).status, 0);
    constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;
    const auto closed = waitForTandryWindow([](const Box& b) { return b.width == panelWindowWidth && b.height > 200; }, 10);
    ASSERT_TRUE(closed) << "the panel did not open";
    EXPECT_GE(closed->y + cardMarginTop, barHeight) << "the panel opened under the bar";
    // At the tray, which swaybar draws at the bar's right end: the card against the right
    // margin, not in the middle of the screen.
    EXPECT_GE(closed->x + closed->width - cardMarginRight, outputWidth / scale - 8 - 1) << "the panel is not at the tray";
    EXPECT_LE(closed->y + cardMarginTop, barHeight + 6 + 1) << "the panel is not right under the bar";

    sleepFor(0.5); // mapped before it takes the pointer
    // The settings button: the header's last button, 24 points square, 14 in from the corner.
    const int cardRight = closed->x + closed->width - cardMarginRight;
    pointer("move " + std::to_string((cardRight - 14 - 12) * scale) + ' '
            + std::to_string((closed->y + cardMarginTop + 14 + 12) * scale));
    sleepFor(0.3);
    pointer("click");
    const auto open = waitForTandryWindow(
        [&](const Box& b) { return b.width >= panelWindowWidth && b.height != closed->height && b.x == closed->x; }, 10);
    ASSERT_TRUE(open) << "the options did not open";
    sleepFor(0.6); // the options slide in
    runCommand("grim " + quoted((artifactsFolder() / "short-screen-options.png").string()));
    // The card keeps between the bar and the screen's bottom edge.
    const int cardTop = open->y + cardMarginTop;
    const int cardBottom = open->y + open->height - cardMarginBottom;
    EXPECT_GE(cardTop, barHeight);
    EXPECT_LE(cardBottom, screenHeight);
    if (scale == 1)
        return; // a 720-point screen holds the whole panel

    // Too tall for 360 points: it scrolls. The bar's handle, at the card's right edge, is
    // dragged to the end.
    const int openRight = open->x + open->width - cardMarginRight;
    const int barX = (openRight - 4) * scale;
    pointer("move " + std::to_string(barX) + ' ' + std::to_string((cardTop + 10) * scale));
    sleepFor(0.2);
    pointer("press");
    for (int y = cardTop + 40; y <= screenHeight + 20; y += 40) {
        sleepFor(0.1);
        pointer("move " + std::to_string(barX) + ' ' + std::to_string(std::min(y, screenHeight - 1) * scale));
    }
    sleepFor(0.2);
    pointer("release");
    sleepFor(0.6);
    runCommand("grim " + quoted((artifactsFolder() / "short-screen-options-scrolled.png").string()));
    // "Quit Tandry" then sits at the options card's foot, above the record button, and the
    // program ends from it.
    pointer("move " + std::to_string((openRight - 65) * scale) + ' ' + std::to_string((cardBottom - 81) * scale));
    sleepFor(0.3);
    pointer("click");
    EXPECT_TRUE(waitUntil([&] { return toggle(session).status == 1; }, 10)) << "Quit Tandry did not quit";
}

// sway gives no X11 window above everything the keyboard, so Escape cannot reach the
// countdown here: the countdown must not say "Esc to cancel", and it runs its course.
TEST(WaylandDesktop, CountdownPromisesNoEscapeItCannotHear)
{
    const int scale = outputScale();
    auto settings = quickSettings("display");
    settings["countdownEnabled"] = "true";
    TandrySession session(settings);
    ASSERT_TRUE(session.launch());
    ASSERT_EQ(toggle(session).status, 0);
    constexpr int countdownWidth = 120 + cardMarginLeft + cardMarginRight;
    const auto countdown = waitForTandryWindow(
        [](const Box& b) { return b.width == countdownWidth && b.height == 120 + cardMarginTop + cardMarginBottom; }, 5);
    ASSERT_TRUE(countdown) << "no countdown; " << session.errors();
    sleepFor(0.5); // fading in
    const fs::path shot = artifactsFolder() / ("countdown-scale" + std::to_string(scale) + ".png");
    runCommand("grim " + quoted(shot.string()));
    runCommand("wtype -k Escape");
    Picture picture{outputWidth, outputHeight, {}};
    picture.pixels = runCommand("ffmpeg -v error -i " + quoted(shot.string()) + " -f rawvideo -pix_fmt rgb24 -");
    ASSERT_TRUE(picture.valid());
    // The hint's line, under the number: plain glass, no text. (Points from the card's
    // top-left corner; the number takes the upper part of the 120-point square.)
    const int cardX = (countdown->x + cardMarginLeft) * scale, cardY = (countdown->y + cardMarginTop) * scale;
    const uint32_t glass = picture.at(cardX + 10 * scale, cardY + 92 * scale);
    EXPECT_GT(picture.shareNear(Box{cardX + 20 * scale, cardY + 84 * scale, 80 * scale, 18 * scale}, glass), 0.99)
        << "the countdown promises Escape";
    // The key goes elsewhere; the recording starts when the countdown ends.
    EXPECT_TRUE(waitForHud(10)) << session.errors();
    ASSERT_EQ(toggle(session).status, 0);
    EXPECT_TRUE(session.waitForSavedMovie(30)) << session.errors();
}

// The saved toast sits below the bar, clear of the tray icon at the bar's right end: a
// click on the icon while the toast shows opens the panel.
TEST(WaylandDesktop, SavedToastKeepsOffTheBarAndTheTrayIcon)
{
    const int scale = outputScale();
    const int barHeight = barPoints();
    ASSERT_GT(barHeight, 10);
    TandrySession session(quickSettings("display"));
    ASSERT_TRUE(session.launch());
    ASSERT_TRUE(recordDisplay(session, 2)) << session.errors();
    constexpr int toastWindowWidth = 320 + cardMarginLeft + cardMarginRight;
    const auto toast = waitForTandryWindow([](const Box& b) { return b.width == toastWindowWidth && b.height > 60; }, 10);
    ASSERT_TRUE(toast) << "no saved toast; " << session.errors();
    sleepFor(0.4); // fading in
    runCommand("grim " + quoted((artifactsFolder() / ("saved-toast-scale" + std::to_string(scale) + ".png")).string()));
    EXPECT_GE(toast->y + cardMarginTop, barHeight) << "the toast lies over the bar";

    // The tray's one item, at the right end of the bar.
    pointer("move " + std::to_string(outputWidth - 12 * scale) + ' ' + std::to_string(barHeight * scale / 2));
    sleepFor(0.3);
    pointer("click");
    constexpr int panelWindowWidth = 300 + cardMarginLeft + cardMarginRight;
    EXPECT_TRUE(waitForTandryWindow([](const Box& b) { return b.width >= panelWindowWidth && b.width < toastWindowWidth && b.height > 200; }, 5))
        << "the click on the tray icon did not open the panel";
    EXPECT_TRUE(waitForTandryWindow([&](const Box& b) { return b.width == toastWindowWidth; }, 0)) << "the toast was gone already";
}
