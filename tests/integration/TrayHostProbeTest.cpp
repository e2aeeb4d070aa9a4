// The loader's question "is there a tray?", asked of the real desktop: the test desktop's
// tint2 is an XEmbed tray manager, and status notifier watchers are served on a private
// session bus, with and without a host behind them.

#include "desktop/TrayHostProbe.h"

#include <QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <optional>

namespace {

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    explicit Watcher(bool host) : host_(host) {}
    bool hostRegistered() const { return host_; }

private:
    bool host_;
};

// A session bus of the test's own, with a watcher answering from a thread of its own (the
// probe's call blocks the main thread).
class PrivateBus {
public:
    explicit PrivateBus(std::optional<bool> watcherHost)
    {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Before the probe's first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "watcher"));
        ok_ = bus_->isConnected();
        if (watcherHost) {
            watcher_ = new Watcher(*watcherHost);
            ok_ = ok_ && bus_->registerObject("/StatusNotifierWatcher", watcher_, QDBusConnection::ExportAllProperties);
            watcher_->moveToThread(&thread_);
            thread_.start();
            ok_ = ok_ && bus_->registerService("org.kde.StatusNotifierWatcher");
        }
    }
    ~PrivateBus()
    {
        if (watcher_) {
            bus_->unregisterObject("/StatusNotifierWatcher");
            watcher_->deleteLater();
            thread_.quit();
            thread_.wait();
        }
        bus_.reset();
        QDBusConnection::disconnectFromBus("watcher");
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }
    bool ok() const { return ok_; }

private:
    QProcess daemon_;
    std::unique_ptr<QDBusConnection> bus_;
    QThread thread_;
    Watcher* watcher_ = nullptr;
    bool ok_ = false;
};

TEST(TrayHostProbe, TheTestDesktopsTrayManagerIsATray)
{
    EXPECT_TRUE(TrayHostProbe::xembedTrayManagerRunning());
    EXPECT_TRUE(TrayHostProbe::present());
}

struct BusCase {
    const char* name;
    std::optional<bool> watcherHost; // no watcher; a watcher saying whether a host is there
    bool tray;
};

class TrayHostProbeOnBus : public testing::TestWithParam<BusCase> {};

TEST_P(TrayHostProbeOnBus, OnlyAWatcherWithAHostIsATray)
{
    // The probe asks the process's session bus, which Qt connects once: each case needs a
    // process of its own, as ctest runs them.
    static bool busUsed = false;
    if (std::exchange(busUsed, true))
        GTEST_SKIP() << "run this case alone (--gtest_filter): the session bus is already another case's";
    int argc = 1;
    char name[] = "tray-host-probe";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    PrivateBus bus(GetParam().watcherHost);
    ASSERT_TRUE(bus.ok());
    EXPECT_EQ(TrayHostProbe::statusNotifierHostRegistered(), GetParam().tray);
}

INSTANTIATE_TEST_SUITE_P(Watchers, TrayHostProbeOnBus,
                         testing::Values(BusCase{"NoWatcher", std::nullopt, false},
                                         BusCase{"WatcherWithoutHost", false, false},
                                         BusCase{"WatcherWithHost", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "TrayHostProbeTest.moc"
