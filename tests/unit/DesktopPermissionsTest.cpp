#include "support/TestSupport.h"
#include "desktop/DesktopPermissions.h"
#include "pulse/PulseSourceMonitor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

using Command = DesktopPermissions::SettingsCommand;

QCoreApplication& app() { return testApplication<QCoreApplication>(); }

struct SettingsRow {
    const char* anchor;
    const char* desktop;
    std::optional<Command> command;
};

const SettingsRow settingsTable[] = {
    {"Privacy_ScreenCapture", "GNOME", Command{"gnome-control-center", {"privacy"}}},
    {"Privacy_Microphone", "ubuntu:GNOME", Command{"gnome-control-center", {"microphone"}}},
    {"Privacy_Camera", "gnome", Command{"gnome-control-center", {"camera"}}},
    {"Privacy_Microphone", "KDE", Command{"systemsettings", {"kcm_pulseaudio"}}},
    {"Privacy_Camera", "KDE", std::nullopt},
    {"Privacy_ScreenCapture", "XFCE", std::nullopt},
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

INSTANTIATE_TEST_SUITE_P(DesktopPermissions, PrivacySettings, ::testing::ValuesIn(settingsTable));

// The camera's status as a user whom the device nodes may refuse sees it. File permissions
// do not bind root, so as root it is asked from a child that has given up root for nobody.
std::optional<AuthorizationStatus> cameraStatusOfAnOrdinaryUser(const QString& deviceDirectory)
{
    if (::geteuid() != 0)
        return DesktopPermissions::cameraStatus(deviceDirectory);
    constexpr int failedToDrop = 100;
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::geteuid() == 0)
            ::_exit(failedToDrop);
        ::_exit(static_cast<int>(DesktopPermissions::cameraStatus(deviceDirectory)));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == failedToDrop)
        return std::nullopt;
    return static_cast<AuthorizationStatus>(WEXITSTATUS(status));
}

TEST(DesktopPermissions, CameraWithoutDevicesIsNotDeniedAndRefusingNodesAre)
{
    QTemporaryDir dev;
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                          | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(dev.path(), everyone)) << "the nodes' folder must be open to every user, as /dev is";
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::authorized);
    EXPECT_EQ(cameraStatusOfAnOrdinaryUser(dev.path()), AuthorizationStatus::authorized) << "nothing to refuse";

    QFile node(dev.filePath("video0"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    ASSERT_TRUE(node.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                    | QFile::ReadOther | QFile::WriteOther));
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::authorized);
    EXPECT_EQ(cameraStatusOfAnOrdinaryUser(dev.path()), AuthorizationStatus::authorized);

    ASSERT_TRUE(node.setPermissions({}));
    EXPECT_EQ(cameraStatusOfAnOrdinaryUser(dev.path()), AuthorizationStatus::denied);
}

TEST(DesktopPermissions, MicrophoneFollowsTheSoundServerWithoutAsking)
{
    app();
    bool reachable = false;
    DesktopPermissions permissions([&] { return reachable; });
    EXPECT_TRUE(permissions.isDenied(MediaType::audio));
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
    PulseSourceMonitor monitor(QString("unix:" + dir.filePath("no-such-socket")));
    EXPECT_FALSE(monitor.isConnected());
    EXPECT_TRUE(monitor.sources().isEmpty());
    EXPECT_FALSE(monitor.defaultSourceName());
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor.sources().isEmpty());
}

} // namespace
