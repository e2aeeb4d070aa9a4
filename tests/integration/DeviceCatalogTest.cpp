// The microphone list on a real sound server: the private desktop's test microphone is
// listed and its monitors are not; a source loaded or unloaded with pactl reaches the
// recorder's list through the server's notifications. Cameras served by the desktop's
// PipeWire reach it the same way when they come and go.

#include "support/TestSupport.h"
#include "support/VirtualCamera.h"
#include "control/RecorderController.h"
#include "control/RecorderWindows.h"
#include "control/RecordingStarter.h"
#include "desktop/DesktopPermissions.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "desktop/SystemDeviceCatalog.h"
#include "settings/PreferencesStore.h"
#include "pulse/PulseSourceMonitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QApplication& app() { return testApplication<QApplication>(); }

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool lists(const QList<CaptureDevice>& devices, const QString& id)
{
    return std::any_of(devices.begin(), devices.end(), [&](const CaptureDevice& d) { return d.id == id; });
}

// The recorder here only lists devices: it never opens a window or starts anything.
class NoWindows final : public RecorderWindows {
public:
    QList<QScreen*> screens() const override { return {}; }
    std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController&) override { return nullptr; }
    std::unique_ptr<HudWindow> makeHud(RecorderController&) override { return nullptr; }
    std::unique_ptr<ToastWindow> makeToast(ToastModel&) override { return nullptr; }
    std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF&) override { return nullptr; }
    std::unique_ptr<CameraBubbleWindow> makeCameraBubble() override { return nullptr; }
    std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode) override { return nullptr; }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
};

class NoStarter final : public RecordingStarter {
public:
    QCoro::Task<Result> start(Request, std::function<void(RecordingOutcome)>) override
    {
        co_return Result(TandryError::nothingRecorded());
    }
};

} // namespace

TEST(DeviceCatalog, MicrophonesFollowSourcesLoadedAndUnloaded)
{
    app();
    PulseSourceMonitor sources;
    SystemDeviceCatalog catalog(sources);
    ASSERT_TRUE(sources.isConnected());

    const QList<CaptureDevice> before = catalog.microphones();
    EXPECT_TRUE(before.contains(CaptureDevice{"tandry_test_mic", "Test-Microphone"}));
    for (const CaptureDevice& device : before)
        EXPECT_FALSE(device.id.endsWith(".monitor")) << device.id.toStdString();
    EXPECT_EQ(catalog.defaultMicrophoneID(), std::optional<QString>("tandry_test_mic"));

    QTemporaryDir dir;
    QSettingsDefaultsStore defaults(dir.filePath("Tandry.conf"));
    PreferencesStore prefs(defaults);
    DesktopPermissions permissions([&] { return sources.isConnected(); });
    NoWindows windows;
    NoStarter starter;
    RecorderController recorder(prefs, {permissions, catalog, windows, starter});
    recorder.refreshDevices();
    EXPECT_EQ(recorder.microphones(), before);

    int notifications = 0;
    QObject::connect(&catalog, &DeviceCatalog::devicesChanged, [&] { ++notifications; });
    const QString module = pactl({"load-module", "module-null-source", "source_name=tandry_hotplug_mic",
                                  "description=Hotplug-Mic"});
    ASSERT_FALSE(module.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return lists(recorder.microphones(), "tandry_hotplug_mic"); }));
    EXPECT_GE(notifications, 1);
    const QList<CaptureDevice> during = recorder.microphones();
    EXPECT_EQ(during.mid(0, before.size()), before) << "the new source comes after the old ones";
    EXPECT_TRUE(during.contains(CaptureDevice{"tandry_hotplug_mic", "Hotplug-Mic"}));

    const int beforeUnload = notifications;
    pactl({"unload-module", module});
    EXPECT_TRUE(pumpUntil([&] { return !lists(recorder.microphones(), "tandry_hotplug_mic"); }));
    EXPECT_GT(notifications, beforeUnload);
    EXPECT_EQ(recorder.microphones(), before);
}

TEST(DeviceCatalog, DefaultSourceChangeIsFollowed)
{
    app();
    PulseSourceMonitor sources;
    const QString module = pactl({"load-module", "module-null-source", "source_name=tandry_other_mic"});
    pactl({"set-default-source", "tandry_other_mic"});
    EXPECT_TRUE(pumpUntil([&] { return sources.defaultSourceName() == std::optional<QString>("tandry_other_mic"); }));
    pactl({"set-default-source", "tandry_test_mic"});
    pactl({"unload-module", module});
    EXPECT_TRUE(pumpUntil([&] { return sources.defaultSourceName() == std::optional<QString>("tandry_test_mic"); }));
}

TEST(DeviceCatalog, ACameraPluggedInIsListedWithinASecondAndGoesWhenUnplugged)
{
    app();
    ASSERT_TRUE(VirtualCamera::available()) << "runs on scripts/with-desktop, which serves the test cameras";
    PulseSourceMonitor sources;
    SystemDeviceCatalog catalog(sources);
    QTemporaryDir dir;
    QSettingsDefaultsStore defaults(dir.filePath("Tandry.conf"));
    PreferencesStore prefs(defaults);
    DesktopPermissions permissions([&] { return sources.isConnected(); });
    NoWindows windows;
    NoStarter starter;
    RecorderController recorder(prefs, {permissions, catalog, windows, starter});
    recorder.refreshDevices();
    const auto listsCamera = [&](const QString& name) {
        const QList<CaptureDevice> cameras = recorder.cameras();
        return std::any_of(cameras.begin(), cameras.end(), [&](const CaptureDevice& d) { return d.name == name; });
    };

    VirtualCamera first(QStringLiteral("First Camera"));
    ASSERT_TRUE(pumpUntil([&] { return listsCamera(first.name()); }, 15000));

    int notifications = 0;
    QObject::connect(&catalog, &DeviceCatalog::devicesChanged, [&] { ++notifications; });
    auto second = std::make_unique<VirtualCamera>(QStringLiteral("Second Camera"));
    ASSERT_TRUE(pumpUntil([&] { return second->isListed(); }, 15000));
    // From the moment PipeWire has it.
    EXPECT_TRUE(pumpUntil([&] { return listsCamera(second->name()); }, 1000));
    EXPECT_GE(notifications, 1);
    EXPECT_TRUE(listsCamera(first.name()));

    second->unplug();
    EXPECT_TRUE(pumpUntil([&] { return !listsCamera(QStringLiteral("Second Camera")); }, 1000));
    EXPECT_TRUE(listsCamera(first.name()));
}

// A PipeWire camera that is there before the program first looks is one camera, not two
// entries of the same name; and its identifier names the camera, not a place in a list:
// the same camera plugged in again (a new PipeWire node) is found under the same one.
TEST(DeviceCatalog, APipeWireCameraThereAtLaunchIsOneEntryWhoseIdentifierLasts)
{
    app();
    ASSERT_TRUE(VirtualCamera::available()) << "runs on scripts/with-desktop, which serves the test cameras";
    auto camera = std::make_unique<VirtualCamera>(QStringLiteral("Test Cam"));
    ASSERT_TRUE(pumpUntil([&] { return camera->isListed(); }, 15000));

    // This process's first look at the cameras.
    PulseSourceMonitor sources;
    SystemDeviceCatalog catalog(sources);
    const auto named = [&](const QString& name) {
        QList<CaptureDevice> found;
        for (const CaptureDevice& device : catalog.cameras())
            if (device.name == name)
                found.append(device);
        return found;
    };
    ASSERT_TRUE(pumpUntil([&] { return !named("Test Cam").isEmpty(); }, 5000));
    // Announcements of the camera still under way arrive within this.
    pumpFor(1000);
    const QList<CaptureDevice> first = named("Test Cam");
    ASSERT_EQ(first.size(), 1) << "one camera, one entry";
    EXPECT_EQ(catalog.defaultCameraID().value_or(QString()), first[0].id) << "the only camera is the default";

    // (Qt 6.4 may keep the second entry of a camera listed twice after it is gone.)
    camera->unplug();
    ASSERT_TRUE(pumpUntil([&] { return !camera->isListed(); }, 5000));
    pumpFor(500);
    camera = std::make_unique<VirtualCamera>(QStringLiteral("Test Cam"));
    ASSERT_TRUE(pumpUntil([&] { return camera->isListed(); }, 15000));
    ASSERT_TRUE(pumpUntil([&] { return !named("Test Cam").isEmpty(); }, 5000));
    pumpFor(1000);
    const QList<CaptureDevice> again = named("Test Cam");
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].id, first[0].id);
}
