// The GlobalShortcuts portal's hot key, against a fake portal served on a private session
// bus: the session it asks for, the shortcut it binds, an activation reaching the trigger,
// a refused session, and the session closed when the key is let go.

#include "portal/PortalHotKeyGrabber.h"
#include "settings/GlobalHotKeyManager.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString portalService = "org.freedesktop.portal.Desktop";
const QString portalPath = "/org/freedesktop/portal/desktop";
const QString shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// One shortcut as the portal receives it in BindShortcuts.
struct BoundShortcut {
    QString session;
    QString id;
    QString description;
    QString preferredTrigger;
};

// What the portal was asked, and how it answers CreateSession (0 granted, 1 the user
// cancelled, 2 another failure). Shared between the portal's thread and the test's.
struct PortalState {
    QMutex mutex;
    uint createResponse = 0;
    bool hasShortcuts = true;
    QStringList sessionsCreated;
    QList<BoundShortcut> bound;
    QStringList sessionsClosed;
};

// org.freedesktop.portal.GlobalShortcuts as xdg-desktop-portal serves it, and the
// sessions' Close. Answers from a thread of its own: the grabber's availability check
// blocks the main thread.
class FakePortal : public QDBusVirtualObject {
public:
    FakePortal(QDBusConnection bus, PortalState& state) : bus_(std::move(bus)), state_(state) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString interface = message.interface(), member = message.member();
        if (interface == "org.freedesktop.DBus.Properties" && member == "Get") {
            bool hasShortcuts;
            {
                QMutexLocker lock(&state_.mutex);
                hasShortcuts = state_.hasShortcuts;
            }
            if (message.arguments().value(0).toString() != shortcutsInterface || !hasShortcuts)
                return reply(message.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
            return reply(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        }
        if (interface == shortcutsInterface && member == "CreateSession")
            return createSession(message);
        if (interface == shortcutsInterface && member == "BindShortcuts")
            return bindShortcuts(message);
        if (interface == "org.freedesktop.portal.Session" && member == "Close") {
            QMutexLocker lock(&state_.mutex);
            state_.sessionsClosed << message.path();
            return reply(message.createReply());
        }
        return false;
    }

private:
    bool reply(const QDBusMessage& answer)
    {
        bus_.send(answer);
        return true;
    }

    // The path a request or session of this sender gets, as the portal makes it.
    static QString pathFor(const QDBusMessage& message, const QString& kind, const QString& token)
    {
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        return QString("%1/%2/%3/%4").arg(portalPath, kind, sender, token);
    }

    bool createSession(const QDBusMessage& message)
    {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const QString request = pathFor(message, "request", options.value("handle_token").toString());
        const QString session = pathFor(message, "session", options.value("session_handle_token").toString());
        uint response;
        {
            QMutexLocker lock(&state_.mutex);
            response = state_.createResponse;
            if (response == 0)
                state_.sessionsCreated << session;
        }
        reply(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage responded = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        const QVariantMap results = response == 0 ? QVariantMap{{"session_handle", session}} : QVariantMap{};
        responded << response << results;
        return reply(responded);
    }

    bool bindShortcuts(const QDBusMessage& message)
    {
        const QString session = qdbus_cast<QDBusObjectPath>(message.arguments().value(0)).path();
        const QDBusArgument list = message.arguments().value(1).value<QDBusArgument>();
        {
            QMutexLocker lock(&state_.mutex);
            list.beginArray();
            while (!list.atEnd()) {
                BoundShortcut shortcut{session, {}, {}, {}};
                QVariantMap properties;
                list.beginStructure();
                list >> shortcut.id >> properties;
                list.endStructure();
                shortcut.description = properties.value("description").toString();
                shortcut.preferredTrigger = properties.value("preferred_trigger").toString();
                state_.bound << shortcut;
            }
            list.endArray();
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(3));
        return reply(message.createReply(
            QVariant::fromValue(QDBusObjectPath(pathFor(message, "request", options.value("handle_token").toString())))));
    }

    QDBusConnection bus_;
    PortalState& state_;
};

// A session bus of the test's own with the fake portal on it, for the whole test program:
// Qt connects the process's session bus once.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection bus = QDBusConnection::connectToBus(address, "portal");
        portal_ = std::make_unique<FakePortal>(bus, state);
        ok_ = bus.isConnected() && bus.registerVirtualObject(portalPath, portal_.get(), QDBusConnection::SubPath);
        portal_->moveToThread(&thread_);
        thread_.start();
        ok_ = ok_ && bus.registerService(portalService);
    }
    ~PrivateBus()
    {
        QDBusConnection::connectToBus(QString(), "portal").unregisterObject(portalPath);
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus("portal");
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }

    bool ok() const { return ok_; }

    // Sends the portal's Activated signal, as it does when the user presses the shortcut.
    void activate(const QString& session, const QString& id)
    {
        QDBusMessage activated = QDBusMessage::createSignal(portalPath, shortcutsInterface, "Activated");
        activated << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap{};
        QDBusConnection::connectToBus(QString(), "portal").send(activated);
    }

    void reset(uint createResponse, bool hasShortcuts = true)
    {
        QMutexLocker lock(&state.mutex);
        state.createResponse = createResponse;
        state.hasShortcuts = hasShortcuts;
        state.sessionsCreated.clear();
        state.bound.clear();
        state.sessionsClosed.clear();
    }

    template <class T, class Read>
    T read(Read what)
    {
        QMutexLocker lock(&state.mutex);
        return what(state);
    }

    PortalState state;

private:
    QProcess daemon_;
    QThread thread_;
    std::unique_ptr<FakePortal> portal_;
    bool ok_ = false;
};

// Lives as long as the program (the session bus stays on it), and ends its daemon with it.
PrivateBus& privateBus()
{
    testApplication<QCoreApplication>();
    static PrivateBus bus;
    return bus;
}

class PortalHotKeyGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!privateBus().ok())
            GTEST_SKIP() << "no private session bus (dbus-daemon)";
        // The session bus is the process's first; an earlier test may have taken another.
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService).value())
            GTEST_SKIP() << "the session bus is not the test's own; run this test alone";
    }

    QStringList sessions() { return bus().read<QStringList>([](PortalState& s) { return s.sessionsCreated; }); }
    QList<BoundShortcut> bound() { return bus().read<QList<BoundShortcut>>([](PortalState& s) { return s.bound; }); }
    QStringList closed() { return bus().read<QStringList>([](PortalState& s) { return s.sessionsClosed; }); }
    PrivateBus& bus() { return privateBus(); }
};

TEST_F(PortalHotKeyGrabberTest, BindsTheShortcutAndItsActivationTriggers)
{
    bus().reset(0);
    EXPECT_TRUE(PortalHotKeyGrabber::isAvailable());
    PortalHotKeyGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    ASSERT_TRUE(manager.isRegistered());

    ASSERT_TRUE(pumpUntil([&] { return !bound().isEmpty(); })) << "no BindShortcuts";
    ASSERT_EQ(sessions().size(), 1);
    const QString session = sessions().first();
    ASSERT_EQ(bound().size(), 1);
    const BoundShortcut shortcut = bound().first();
    EXPECT_EQ(shortcut.session, session) << "bound in another session than the one created";
    EXPECT_EQ(shortcut.id, PortalHotKeyGrabber::shortcutID);
    EXPECT_EQ(shortcut.preferredTrigger, "ALT+LOGO+r");
    EXPECT_FALSE(shortcut.description.isEmpty());

    // Activations of another shortcut or another program's session are not ours.
    bus().activate(session, "something-else");
    bus().activate(portalPath + "/session/1_999/other", PortalHotKeyGrabber::shortcutID);
    bus().activate(session, PortalHotKeyGrabber::shortcutID);
    ASSERT_TRUE(pumpUntil([&] { return triggers > 0; })) << "the activation did not reach the trigger";
    pumpFor(300);
    EXPECT_EQ(triggers, 1);

    bus().activate(session, PortalHotKeyGrabber::shortcutID);
    EXPECT_TRUE(pumpUntil([&] { return triggers == 2; })) << "each activation is a press";

    // Enabled again: the same session, nothing bound twice.
    manager.setEnabled(true);
    pumpFor(300);
    EXPECT_EQ(sessions().size(), 1);
    EXPECT_EQ(bound().size(), 1);
}

TEST_F(PortalHotKeyGrabberTest, TurnedOffClosesTheSessionAndActivationsDoNothing)
{
    bus().reset(0);
    PortalHotKeyGrabber grabber;
    int triggers = 0;
    GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
    manager.setEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return !bound().isEmpty(); }));
    const QString session = sessions().first();

    manager.setEnabled(false);
    EXPECT_TRUE(pumpUntil([&] { return closed().contains(session); })) << "the portal's session stayed open";
    bus().activate(session, PortalHotKeyGrabber::shortcutID);
    pumpFor(500);
    EXPECT_EQ(triggers, 0);

    // On again: a new session, bound anew, whose activations count.
    manager.setEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return bound().size() == 2; })) << "not bound again";
    const QString again = sessions().last();
    EXPECT_NE(again, session);
    bus().activate(again, PortalHotKeyGrabber::shortcutID);
    EXPECT_TRUE(pumpUntil([&] { return triggers == 1; }));
}

TEST_F(PortalHotKeyGrabberTest, RefusedSessionBindsNothingAndTheNextEnableAsksAgain)
{
    for (uint refusal : {1u, 2u}) {
        SCOPED_TRACE(refusal == 1 ? "cancelled by the user" : "failed");
        bus().reset(refusal);
        PortalHotKeyGrabber grabber;
        int triggers = 0;
        GlobalHotKeyManager manager(grabber, [&] { ++triggers; });
        manager.setEnabled(true);
        pumpFor(500);
        EXPECT_TRUE(bound().isEmpty()) << "bound without a session";

        // The portal grants it now; turning the setting on again asks anew.
        bus().reset(0);
        manager.setEnabled(false);
        manager.setEnabled(true);
        ASSERT_TRUE(pumpUntil([&] { return !bound().isEmpty(); })) << "a refusal stuck";
        bus().activate(sessions().first(), PortalHotKeyGrabber::shortcutID);
        EXPECT_TRUE(pumpUntil([&] { return triggers == 1; }));
    }
}

TEST_F(PortalHotKeyGrabberTest, PortalWithoutGlobalShortcutsIsRefusedAtOnce)
{
    // As sway's portal: the desktop portal is there, its GlobalShortcuts is not.
    bus().reset(0, false);
    EXPECT_FALSE(PortalHotKeyGrabber::isAvailable());
    PortalHotKeyGrabber grabber;
    GlobalHotKeyManager manager(grabber, [] {});
    manager.setEnabled(true);
    EXPECT_FALSE(manager.isRegistered());
    pumpFor(300);
    EXPECT_TRUE(sessions().isEmpty());
}

} // namespace
