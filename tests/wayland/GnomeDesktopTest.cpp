// Tandry on GNOME: the headless GNOME Shell of scripts/with-gnome-desktop, whose portal
// asks with its "Screen Share" dialog, answered here as a user would
// (scripts/answer-screen-share), the first time; after that the restore token stored with
// the settings lets the next recording start without a question.
//
// The desktop: one 1920x1080 monitor, the background #1f5f8f, GNOME's top bar.

#include "wayland/PortalChooser.h"
#include "support/DisplayServer.h"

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
    // its size in the buffers' crop: only the window reaches the movie, at that size.
    TestWindow window;
    recordAskingOnceThenThroughTheToken(QStringList{"--window", "1"} + displayRecording, {"--pick", testWindowTitle},
                                        expectTheTestWindow);
}

namespace {

const std::string mediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const std::string tandryShortcut = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tandry/";
const std::string usersShortcut = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

std::string customShortcuts() { return runCommand("gsettings get " + mediaKeys + " custom-keybindings"); }

std::string shortcutValue(const std::string& path, const std::string& key)
{
    return runCommand("gsettings get " + mediaKeys + ".custom-keybinding:" + path + ' ' + key);
}

void setShortcutValue(const std::string& path, const std::string& key, const std::string& value)
{
    runCommand("gsettings set " + mediaKeys + ".custom-keybinding:" + path + ' ' + key + ' ' + quoted(value));
}

// Alt+Super+R on the desktop's own keyboard, through mutter's remote desktop input.
void pressHotKey()
{
    const char* press = std::getenv("TANDRY_GNOME_PRESS_KEYS");
    ASSERT_TRUE(press) << "not on scripts/with-gnome-desktop";
    runCommand(std::string(press) + " 0xffe9+0xffeb+0x72");
}

} // namespace

TEST(GnomeDesktop, HotKeyStartsAndStopsARecordingThroughGnomesKeyboardSettings)
{
    // The user has a custom shortcut of their own.
    setShortcutValue(usersShortcut, "name", "'Terminal'");
    setShortcutValue(usersShortcut, "command", "'gnome-terminal'");
    setShortcutValue(usersShortcut, "binding", "'<Super>t'");
    runCommand("gsettings set " + mediaKeys + " custom-keybindings " + quoted("['" + usersShortcut + "']"));

    // Tandry in the desktop's own runtime folder, where the shortcut's `tandry --toggle`
    // finds it. Its own settings stay in the session's folder, but GNOME's must be the
    // desktop's: GNOME's settings are read from a database in the configuration folder.
    TandrySession tandry({{"captureMode", "display"}, {"countdownEnabled", "false"}, {"codec", "h264"},
                          {"frameRate", "30"}, {"systemAudioEnabled", "false"}, {"showCursor", "false"}});
    fs::create_symlink(fs::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) / "dconf",
                       tandry.configFolder() / "dconf");
    QProcessEnvironment desktop;
    desktop.insert("XDG_RUNTIME_DIR", qEnvironmentVariable("XDG_RUNTIME_DIR"));
    ASSERT_TRUE(tandry.launch(desktop)) << tandry.errors();
    ASSERT_TRUE(waitUntil([] { return customShortcuts().find(tandryShortcut) != std::string::npos; }, 30))
        << "no shortcut in GNOME's keyboard settings: " << customShortcuts() << tandry.errors();
    EXPECT_NE(customShortcuts().find(usersShortcut), std::string::npos) << customShortcuts();
    EXPECT_EQ(shortcutValue(tandryShortcut, "binding"), "'<Alt><Super>r'\n");
    EXPECT_EQ(shortcutValue(tandryShortcut, "command"), "'" + std::string(TANDRY_BINARY) + " --toggle'\n");

    // The first recording asks which display to share.
    const auto movie = recordByHotKey(tandry, pressHotKey, "");
    ASSERT_TRUE(movie);
    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.width, monitorWidth);
    EXPECT_GT(facts.duration, 2.0);
    EXPECT_TRUE(decodesCleanly(*movie));

    // Quitting takes the shortcut away again, and only that one.
    EXPECT_EQ(tandry.quit(), 0);
    EXPECT_EQ(customShortcuts(), "['" + usersShortcut + "']\n");
    EXPECT_EQ(shortcutValue(usersShortcut, "binding"), "'<Super>t'\n");
}

TEST(GnomeDesktop, TandryRecordKeepsAResizedWindowWholeAtItsFirstSize)
{
    recordTheTestWindowResizedWhileRecorded({"--window", "1", "--duration", "5", "--codec", "h264", "--fps", "30", "--no-cursor"});
}

TEST(GnomeDesktop, TandryRecordSavesWhatItRecordedWhenXwaylandDies)
{
    // GNOME Shell ends when its Xwayland does, and with it the screen sharing: the movie
    // keeps the frames recorded until then and plays, and the recorder says why it ended
    // early.
    PortalUser user;
    const fs::path movie = user.folder() / "display.mp4";
    bool crashed = false;
    std::chrono::steady_clock::time_point begun, crashedAt;
    const Recording recording = user.record({"--duration", "30", "--codec", "h264", "--fps", "30", "--no-cursor"}, movie,
                                            QStringList{"--pick", ""}, [&] {
                                                if (!display_server::recordingHasBegun(movie))
                                                    return;
                                                begun = std::chrono::steady_clock::now();
                                                sleepFor(3);
                                                crashedAt = std::chrono::steady_clock::now();
                                                crashed = display_server::crash("Xwayland");
                                            });
    ASSERT_TRUE(crashed) << recording;
    EXPECT_EQ(recording.status, 0) << recording;
    EXPECT_NE(recording.output.find("stopped sharing the screen"), std::string::npos) << recording;
    const MovieFacts facts = probe(movie);
    EXPECT_EQ(facts.width, monitorWidth) << recording;
    EXPECT_EQ(facts.height, monitorHeight) << recording;
    // Everything until the crash, give or take the first frame's wait and the last one.
    EXPECT_GT(facts.duration, std::chrono::duration<double>(crashedAt - begun).count() - 0.5) << recording;
    EXPECT_LT(facts.duration, 20) << recording;
    EXPECT_TRUE(decodesCleanly(movie)) << recording;
    EXPECT_FALSE(fs::exists(user.folder() / ".display.mp4.journal"));
}
