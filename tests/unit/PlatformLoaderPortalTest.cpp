// How windows are picked on a portal session, as the loader settles it from what the
// desktop's ScreenCast portal answers: a fake portal on a private session bus offers
// monitors only (as wlroots desktops' does) or monitors and windows (GNOME's, KDE's).

#include "PlatformLoader.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

const QString portalService = "org.freedesktop.portal.Desktop";
const QString portalPath = "/org/freedesktop/portal/desktop";
const QString screenCastInterface = "org.freedesktop.portal.ScreenCast";

// The ScreenCast portal's properties as xdg-desktop-portal serves them. Answers from a
// thread of its own: the loader's question blocks the main thread.
class FakeScreenCastPortal : public QDBusVirtualObject {
public:
    explicit FakeScreenCastPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    std::atomic<uint> sourceTypes{1};

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.interface() != "org.freedesktop.DBus.Properties" || message.member() != "Get")
            return false;
        const QString property = message.arguments().value(1).toString();
        uint value = 0;
        if (message.arguments().value(0).toString() != screenCastInterface)
            return bus_.send(message.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
        if (property == "version")
            value = 4;
        else if (property == "AvailableSourceTypes")
            value = sourceTypes;
        else if (property == "AvailableCursorModes")
            value = 7;
        else
            return bus_.send(message.createErrorReply(QDBusError::UnknownProperty, "no such property"));
        return bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }

private:
    QDBusConnection bus_;
};

// A session bus of the test's own with the fake portal on it, for the whole test program.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection bus = QDBusConnection::connectToBus(address, "screencast-portal");
        portal = std::make_unique<FakeScreenCastPortal>(bus);
        ok_ = bus.isConnected() && bus.registerVirtualObject(portalPath, portal.get(), QDBusConnection::SubPath);
        portal->moveToThread(&thread_);
        thread_.start();
        ok_ = ok_ && bus.registerService(portalService);
    }
    ~PrivateBus()
    {
        QDBusConnection::connectToBus(QString(), "screencast-portal").unregisterObject(portalPath);
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus("screencast-portal");
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }

    bool ok() const { return ok_; }

    std::unique_ptr<FakeScreenCastPortal> portal;

private:
    QProcess daemon_;
    QThread thread_;
    bool ok_ = false;
};

PrivateBus& privateBus()
{
    testApplication<QCoreApplication>();
    static PrivateBus bus;
    return bus;
}

using WindowPick = PlatformCapabilities::WindowPick;

struct Offer {
    const char* desktop;
    uint sourceTypes;
    WindowPick windowPick;
    friend void PrintTo(const Offer& offer, std::ostream* out) { *out << offer.desktop; }
};

class PlatformLoaderPortalTest : public ::testing::TestWithParam<Offer> {};

TEST_P(PlatformLoaderPortalTest, WindowsArePickedAsThePortalOffersThem)
{
    PrivateBus& bus = privateBus();
    if (!bus.ok())
        GTEST_SKIP() << "no private session bus (dbus-daemon)";
    // The session bus is the process's first; an earlier test may have taken another.
    if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService).value())
        GTEST_SKIP() << "the session bus is not the test's own; run this test alone";
    bus.portal->sourceTypes = GetParam().sourceTypes;

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettingsDefaultsStore defaults(folder.filePath("Tandry.conf"));
    const PlatformLoader loader(CaptureBackendChoice::Backend::portal, GetParam().desktop);
    EXPECT_EQ(loader.capabilities().windowPick, WindowPick::desktopChooser) << "before the portal is asked";
    const std::unique_ptr<Platform> platform = loader.load(defaults);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->capabilities.windowPick, GetParam().windowPick);
    // The pick asks the portal again when it comes.
    ASSERT_TRUE(platform->windowChooser.offersWindows);
    EXPECT_EQ(platform->windowChooser.offersWindows(), GetParam().windowPick == WindowPick::desktopChooser);
}

INSTANTIATE_TEST_SUITE_P(Portals, PlatformLoaderPortalTest,
                         ::testing::Values(Offer{"sway", 1, WindowPick::none}, Offer{"GNOME", 3, WindowPick::desktopChooser},
                                           Offer{"KDE", 7, WindowPick::desktopChooser}),
                         [](const ::testing::TestParamInfo<Offer>& info) { return std::string(info.param.desktop); });

} // namespace
