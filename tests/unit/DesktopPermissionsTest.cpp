/*
 * Checks how DesktopPermissions finds privacy settings and reports permissions on a Linux desktop.
 * A fixed table maps a settings anchor and a desktop name to a known command or to nothing, and
 * the installed check also needs the command's program and desktop entry in the given folders. The
 * camera's status follows the permissions on device nodes in a folder, and the microphone's status
 * follows a reachability callback given to the constructor. When the tests run as root, a helper
 * asks about the camera from a child process that has given up root. A last test covers
 * PulseSourceMonitor pointed at a socket that does not exist.
 */
#include "support/TestSupport.h"
#include "desktop/DesktopPermissions.h"
#include "pulse/PulseSourceMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

using Command = DesktopPermissions::SettingsCommand;

// Tests that construct DesktopPermissions or PulseSourceMonitor call this first, so that an
// application object exists for them.
QCoreApplication& app() { return testApplication<QCoreApplication>(); }

// An empty command means the anchor opens nothing on that desktop.
struct SettingsRow {
    const char* anchor;
    const char* desktop;
    std::optional<Command> command;
};

// These hold the program, its arguments and the name of a desktop entry. The install test expects
// that entry under applications/ in a data folder.
const Command gnomeMicrophone{"gnome-control-center", {"microphone"}, "gnome-microphone-panel.desktop"};
const Command gnomeCamera{"gnome-control-center", {"camera"}, "gnome-camera-panel.desktop"};
const Command kdeMicrophone{"systemsettings", {"kcm_pulseaudio"}, "kcm_pulseaudio.desktop"};

// Desktop names are matched case-insensitively and inside a colon list, as in "ubuntu:GNOME".
// Anchors have to match exactly, so a changed case or any appended text yields nothing.
const SettingsRow settingsTable[] = {
    {"Privacy_Microphone", "ubuntu:GNOME", gnomeMicrophone},
    {"Privacy_Camera", "gnome", gnomeCamera},
    {"Privacy_Microphone", "KDE", kdeMicrophone},
    // No desktop keeps a switch for screen capture, and Plasma none for the camera.
    {"Privacy_ScreenCapture", "GNOME", std::nullopt},
    {"Privacy_ScreenCapture", "KDE", std::nullopt},
    {"Privacy_Camera", "KDE", std::nullopt},
    {"Privacy_ScreenCapture", "XFCE", std::nullopt},
    {"Privacy_Microphone", "MATE", std::nullopt},
    {"Privacy_Microphone", "sway", std::nullopt},
    {"Privacy_Microphone", "", std::nullopt},
    // Nothing from outside ever reaches the command line: unknown anchors open nothing.
    {"Privacy_Camera; rm -rf ~", "GNOME", std::nullopt},
    {"privacy_camera", "GNOME", std::nullopt},
};

class PrivacySettings : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(PrivacySettings, AnchorMapsToAFixedCommandOrNothing)
{
    const SettingsRow& row = GetParam();
    EXPECT_EQ(DesktopPermissions::privacySettingsCommand(row.anchor, row.desktop), row.command);
}

// With no name generator, gtest numbers these instances by their index in the table.
INSTANTIATE_TEST_SUITE_P(DesktopPermissions, PrivacySettings, ::testing::ValuesIn(settingsTable));

// A settings page is offered only where the desktop really has it: its program on the
// search path and its page's desktop entry installed.
TEST(DesktopPermissions, SettingsAreOfferedOnlyWhenTheirProgramAndPageAreInstalled)
{
    // These stand for a search-path entry and a data folder, so the programs installed on the host
    // play no part.
    QTemporaryDir bin, data;
    // Creates the parent folders and a one-line script with the given permissions. The ASSERT
    // inside the lambda returns only from the lambda, not from the test.
    const auto install = [](const QString& path, QFileDevice::Permissions permissions) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(permissions);
    };
    const auto installed = [&](const char* anchor, const char* desktop) {
        return DesktopPermissions::installedPrivacySettingsCommand(anchor, desktop, {bin.path()}, {data.path()});
    };
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

    // The steps depend on their order: each one adds a single piece and checks that the command
    // appears only once both the program and its page are present.
    EXPECT_EQ(installed("Privacy_Microphone", "GNOME"), std::nullopt) << "nothing installed";
    install(bin.filePath("gnome-control-center"), executable);
    EXPECT_EQ(installed("Privacy_Microphone", "GNOME"), std::nullopt) << "program without the page";
    install(data.filePath("applications/gnome-microphone-panel.desktop"), QFileDevice::ReadOwner);
    EXPECT_EQ(installed("Privacy_Microphone", "GNOME"), gnomeMicrophone);
    EXPECT_EQ(installed("Privacy_Camera", "GNOME"), std::nullopt) << "another page is not installed";

    install(data.filePath("applications/kcm_pulseaudio.desktop"), QFileDevice::ReadOwner);
    EXPECT_EQ(installed("Privacy_Microphone", "KDE"), std::nullopt) << "page without the program";
    // A program that can be read but not executed does not count as installed.
    install(bin.filePath("systemsettings"), QFileDevice::ReadOwner);
    EXPECT_EQ(installed("Privacy_Microphone", "KDE"), std::nullopt) << "a program that cannot run";
    QFile(bin.filePath("systemsettings")).setPermissions(executable);
    EXPECT_EQ(installed("Privacy_Microphone", "KDE"), kdeMicrophone);
}

// Where no settings page opens, the message itself says where to look.
TEST(DesktopPermissions, WithoutSettingsToOpenTheHintSaysWhereToLook)
{
    app();
    // XFCE has no rows in the table, so every anchor lacks a command here. The variable is unset
    // at the end so that later tests do not inherit it.
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    DesktopPermissions permissions([] { return true; });
    for (const char* anchor : {"Privacy_ScreenCapture", "Privacy_Microphone", "Privacy_Camera"})
        EXPECT_FALSE(permissions.canOpenPrivacySettings(anchor)) << anchor;
    EXPECT_NE(permissions.privacySettingsHint("Privacy_Microphone").find("sound server"), std::string::npos);
    EXPECT_NE(permissions.privacySettingsHint("Privacy_Camera").find("video"), std::string::npos);
    EXPECT_EQ(permissions.privacySettingsHint("Privacy_ScreenCapture"), "") << "its message says it all";
    qunsetenv("XDG_CURRENT_DESKTOP");
}

// The camera's status as a user whom the device nodes may refuse sees it. File permissions
// do not bind root, so as root it is asked from a child that has given up root for nobody.
std::optional<AuthorizationStatus> cameraStatusOfAnOrdinaryUser(const QString& deviceDirectory)
{
    // Without root, file permissions already apply to this process, so it can ask directly.
    if (::geteuid() != 0)
        return DesktopPermissions::cameraStatus(deviceDirectory);
    // This is the exit code a child uses when it could not give up root; the parent maps it to
    // nullopt instead of to a status.
    constexpr int failedToDrop = 100;
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // setgroups has to come before setuid, because once root is gone the groups can no longer
        // be changed, and the geteuid check confirms that root is really gone. _exit keeps the
        // child from running the parent's exit handlers and flushing copied buffers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::geteuid() == 0)
            ::_exit(failedToDrop);
        ::_exit(static_cast<int>(DesktopPermissions::cameraStatus(deviceDirectory)));
    }
    int status = 0;
    // A status counts only from a normal exit. WEXITSTATUS keeps the low eight bits, which carry
    // the enum value passed to _exit.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == failedToDrop)
        return std::nullopt;
    return static_cast<AuthorizationStatus>(WEXITSTATUS(status));
}

TEST(DesktopPermissions, CameraWithoutDevicesIsNotDeniedAndRefusingNodesAre)
{
    QTemporaryDir dev;
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                          | QFile::ReadOther | QFile::ExeOther;
    // The folder gets mode 0755, so an ordinary user can list it and reach the node.
    ASSERT_TRUE(QFile::setPermissions(dev.path(), everyone)) << "the nodes' folder must be open to every user, as /dev is";
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::authorized);
    EXPECT_EQ(cameraStatusOfAnOrdinaryUser(dev.path()), AuthorizationStatus::authorized) << "nothing to refuse";

    // A plain file named like a video device stands in for the node. It is open to every user
    // first, then to no one.
    QFile node(dev.filePath("video0"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    ASSERT_TRUE(node.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                    | QFile::ReadOther | QFile::WriteOther));
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::authorized);
    EXPECT_EQ(cameraStatusOfAnOrdinaryUser(dev.path()), AuthorizationStatus::authorized);

    // With every permission removed, only the ordinary user is refused; root would not be bound by
    // the mode.
    ASSERT_TRUE(node.setPermissions({}));
    EXPECT_EQ(cameraStatusOfAnOrdinaryUser(dev.path()), AuthorizationStatus::denied);
}

TEST(DesktopPermissions, MicrophoneFollowsTheSoundServerWithoutAsking)
{
    app();
    bool reachable = false;
    // The callback reads reachable by reference, so changing it later changes what the object
    // reports.
    DesktopPermissions permissions([&] { return reachable; });
    EXPECT_TRUE(permissions.isDenied(MediaType::audio));
    // QCoro::waitFor runs the event loop until the request's coroutine finishes, then hands back
    // its result.
    EXPECT_FALSE(QCoro::waitFor(permissions.request(MediaType::audio)));
    reachable = true;
    EXPECT_FALSE(permissions.isDenied(MediaType::audio));
    EXPECT_TRUE(QCoro::waitFor(permissions.request(MediaType::audio)));
    EXPECT_FALSE(permissions.hasScreenRecording()) << "no X11 display in a plain core application";
}

TEST(PulseSourceMonitor, WithoutSoundServerListsNothingAndDoesNotFail)
{
    app();
    QTemporaryDir dir;
    // The path lies inside an empty temporary folder, so the socket surely does not exist.
    PulseSourceMonitor monitor(QString("unix:" + dir.filePath("no-such-socket")));
    EXPECT_FALSE(monitor.isConnected());
    EXPECT_TRUE(monitor.sources().isEmpty());
    EXPECT_FALSE(monitor.defaultSourceName());
    // Queued events are allowed to run, and the monitor must still list nothing after them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor.sources().isEmpty());
}

} // namespace
