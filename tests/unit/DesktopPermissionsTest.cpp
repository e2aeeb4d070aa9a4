#include "support/TestSupport.h"
#include "desktop/DesktopPermissions.h"
#include "pulse/PulseSourceMonitor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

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

TEST(DesktopPermissions, CameraWithoutDevicesIsNotDeniedAndRefusingNodesAre)
{
    QTemporaryDir dev;
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::authorized);

    QFile node(dev.filePath("video0"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::authorized);

    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    node.setPermissions({});
    EXPECT_EQ(DesktopPermissions::cameraStatus(dev.path()), AuthorizationStatus::denied);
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
