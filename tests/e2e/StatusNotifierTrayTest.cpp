// A user whose tray hosts status notifier items over D-Bus (as the trays of Plasma,
// GNOME's AppIndicator extension, waybar and swaybar do) clicks the program's item. The
// tray here is a small host and watcher of the test's own on a private session bus: it
// takes the item's registration, forwards clicks as Activate calls the way such trays do,
// and counts the icons and tool tips the item sends.

#include "DesktopSession.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace e2e;

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";

// The watcher's side of the protocol, answered from a thread of its own so that the
// program's start-up calls never wait for the test.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // The bus name of the first item registered, empty until then.
    QString item() const
    {
        std::lock_guard lock(mutex_);
        return items_.isEmpty() ? QString() : items_.front();
    }
    int newIcons() const { return newIcons_; }
    int newToolTips() const { return newToolTips_; }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        std::lock_guard lock(mutex_);
        // A name, or a path on the caller's own unique name.
        items_.append(service.startsWith('/') ? message.service() : service);
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}
    void countNewIcon() { ++newIcons_; }
    void countNewToolTip() { ++newToolTips_; }

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    mutable std::mutex mutex_;
    QStringList items_;
    std::atomic<int> newIcons_{0};
    std::atomic<int> newToolTips_{0};
};

class Tray {
public:
    Tray()
    {
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--session", "--nofork", "--print-address"});
        daemon_.start();
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // The program started after this finds its session bus here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "tray"));
        ok_ = bus_->isConnected() && bus_->registerObject("/StatusNotifierWatcher", watcher_,
                                                      QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties)
              && bus_->connect(QString(), "/StatusNotifierItem", itemInterface, "NewIcon", watcher_, SLOT(countNewIcon()))
              && bus_->connect(QString(), "/StatusNotifierItem", itemInterface, "NewToolTip", watcher_, SLOT(countNewToolTip()));
        watcher_->moveToThread(&thread_);
        thread_.start();
        ok_ = ok_ && bus_->registerService("org.kde.StatusNotifierWatcher");
    }
    ~Tray()
    {
        if (bus_)
            bus_->unregisterObject("/StatusNotifierWatcher");
        watcher_->deleteLater(); // in its thread, as it ends
        thread_.quit();
        thread_.wait();
        bus_.reset();
        QDBusConnection::disconnectFromBus("tray");
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }

    bool ok() const { return ok_; }
    const Watcher& watcher() const { return *watcher_; }

    // What a tray does on a left click on the item; returns once the item has handled it.
    bool activate(int x, int y)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(watcher_->item(), "/StatusNotifierItem", itemInterface, "Activate");
        call << x << y;
        return bus_->call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

private:
    QProcess daemon_;
    QString address_;
    std::unique_ptr<QDBusConnection> bus_;
    QThread thread_;
    Watcher* watcher_ = new Watcher(); // deleted in its own thread
    bool ok_ = false;
};

// The options panel: the program's only large window while idle.
bool panelOpen()
{
    for (const Box& box : tandryWindowsOnScreen())
        if (box.height >= 150 && box.width >= 150)
            return true;
    return false;
}

// Where the item sits in this test's tray: the top right corner, as on a top panel, 24
// pixels tall.
constexpr int itemX = 1880, itemY = 8;

// The host's own press and release on the item, then its Activate, as one click.
void clickItem(Tray& tray)
{
    click(itemX, itemY);
    ASSERT_TRUE(tray.activate(itemX, itemY));
}

struct StatusNotifierTray : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(tray.ok()) << "no private session bus";
        ASSERT_TRUE(tandry.launch());
        ASSERT_TRUE(waitUntil([&] { return !tray.watcher().item().isEmpty(); }, 10))
            << "the item never registered with the watcher";
    }
    QCoreApplication& application = testApplication<QCoreApplication>();
    Tray tray;
    TandrySession tandry{{{"countdownEnabled", "false"}}};
};

TEST_F(StatusNotifierTray, EachClickOnTheItemTogglesThePanel)
{
    // The first click on the item's lower half: the panel opens at the pointer, 6 points
    // below it. The later clicks hit the item a little higher, above the panel's window.
    xdotool("mousemove " + std::to_string(itemX) + ' ' + std::to_string(itemY + 8));
    ASSERT_TRUE(tray.activate(itemX, itemY + 8));
    ASSERT_TRUE(waitUntil(panelOpen, 5)) << "the first click opens the panel";
    screenshot("sni-panel-open");

    // The second click: its press closes the panel (the program sees every press while the
    // panel is open), and the activation the tray sends after the release must not open it
    // again.
    click(itemX, itemY);
    ASSERT_TRUE(waitUntil([] { return !panelOpen(); }, 5));
    ASSERT_TRUE(tray.activate(itemX, itemY));
    EXPECT_FALSE(waitUntil(panelOpen, 1.5)) << "the activation after the press reopened the panel";

    // The third opens it again.
    clickItem(tray);
    EXPECT_TRUE(waitUntil(panelOpen, 5));

    // A press elsewhere closes it; a click on the item after that opens it.
    click(900, 500);
    ASSERT_TRUE(waitUntil([] { return !panelOpen(); }, 5));
    clickItem(tray);
    EXPECT_TRUE(waitUntil(panelOpen, 5)) << "a click on the item after one elsewhere was swallowed";
    EXPECT_EQ(tandry.quit(), 0);
}

TEST_F(StatusNotifierTray, TheIconIsSentOnlyWhenItChanges)
{
    parkPointer();
    const int before = tray.watcher().newIcons();
    const int tipsBefore = tray.watcher().newToolTips();
    xdotool("key super+alt+r");
    // The tool tip carries the elapsed time: one new tip as the recording starts, then one
    // for each whole second. Two ticks at least, so ticking is seen to send no icon.
    EXPECT_TRUE(waitUntil([&] { return tray.watcher().newToolTips() - tipsBefore >= 3; }, 15))
        << "the elapsed time was sent " << tray.watcher().newToolTips() - tipsBefore - 1 << " times";
    ASSERT_TRUE(tray.activate(itemX, itemY)); // a click on the item stops the recording
    ASSERT_TRUE(tandry.waitForSavedMovie(10)) << tandry.errors();
    // Idle to recording, recording to idle; the elapsed time ticking changes no icon.
    EXPECT_LE(tray.watcher().newIcons() - before, 2);
    EXPECT_GE(tray.watcher().newIcons() - before, 1);
    EXPECT_EQ(tandry.quit(), 0);
}

} // namespace

#include "StatusNotifierTrayTest.moc"
