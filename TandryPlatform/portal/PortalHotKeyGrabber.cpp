/*
 * Binds one global shortcut through the desktop's GlobalShortcuts portal on the session bus and
 * calls back when it fires. grab subscribes to the Response signal on the request path the portal
 * will use, then sends CreateSession without waiting. The Receiver's onSessionCreated takes the
 * session handle, subscribes to Activated and sends BindShortcuts for the single shortcut.
 * onActivated checks the session and shortcut id before calling onPressed. requestPath and
 * sessionPath mark the state (a request pending or a session open); ungrab drops the callback,
 * unsubscribes and closes the session.
 */
#include "portal/PortalHotKeyGrabber.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace {

const QString desktopService = "org.freedesktop.portal.Desktop";
const QString desktopPath = "/org/freedesktop/portal/desktop";
const QString shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// One shortcut as BindShortcuts takes it: (id, {description, preferred_trigger}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Writes the pair as one D-Bus structure, so a QList<Shortcut> goes out as an array of (s a{sv}),
// the shape BindShortcuts takes.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// The reverse of the writer above; qDBusRegisterMetaType needs both operators to register the
// type.
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// A fresh token for each request: the portal builds the request path from it, so each pending
// request has its own path and its own Response signal.
QString token() { return "tandry_" + QUuid::createUuid().toString(QUuid::Id128); }

} // namespace

Q_DECLARE_METATYPE(Shortcut)

class PortalHotKeyGrabber::Receiver : public QObject {
    Q_OBJECT
public:
    std::function<void()> onPressed;
    QString requestPath;
    QString sessionPath;

public slots:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                     const QVariantMap& options);
};

PortalHotKeyGrabber::PortalHotKeyGrabber() : receiver_(std::make_unique<Receiver>()) {}

PortalHotKeyGrabber::~PortalHotKeyGrabber() { ungrab(); }

bool PortalHotKeyGrabber::isAvailable()
{
    QDBusMessage get = QDBusMessage::createMethodCall(desktopService, desktopPath, "org.freedesktop.DBus.Properties", "Get");
    get << shortcutsInterface << QString("version");
    // Reading the interface's version property is the probe: the call fails when no portal or no
    // GlobalShortcuts interface answers. The three-second timeout limits how long the main thread
    // blocks.
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    return reply.isValid();
}

bool PortalHotKeyGrabber::grab(std::function<void()> onPressed)
{
    Receiver& r = *receiver_;
    // A session already exists or is being created, so only the callback is swapped and no second
    // session is opened.
    if (!r.sessionPath.isEmpty() || !r.requestPath.isEmpty()) {
        r.onPressed = std::move(onPressed);
        return true;
    }
    if (!isAvailable())
        return false;
    r.onPressed = std::move(onPressed);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The unique bus name, e.g. ":1.42", becomes "1_42": the portal names the request object after
    // the sender this way, and the path must match exactly or the Response is never heard.
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString handle = token();
    r.requestPath = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handle);
    // Subscribed before the call, because the Response may arrive before the call's own reply, and
    // a signal on a path nobody listens to is lost.
    bus.connect(desktopService, r.requestPath, "org.freedesktop.portal.Request", "Response", &r,
                SLOT(onSessionCreated(uint, QVariantMap)));
    QDBusMessage create = QDBusMessage::createMethodCall(desktopService, desktopPath, shortcutsInterface, "CreateSession");
    create << QVariantMap{{"handle_token", handle}, {"session_handle_token", token()}};
    // The reply is not read; the outcome arrives only as the Response signal on requestPath.
    bus.asyncCall(create);
    return true;
}

void PortalHotKeyGrabber::Receiver::onSessionCreated(uint response, const QVariantMap& results)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(desktopService, requestPath, "org.freedesktop.portal.Request", "Response", this,
                   SLOT(onSessionCreated(uint, QVariantMap)));
    // Cleared whatever the answer, so after a refusal the next grab starts a new session instead
    // of only swapping the callback.
    requestPath.clear();
    if (response != 0)
        return; // refused: the key simply does nothing, as with a taken X11 combination
    sessionPath = results.value("session_handle").toString();
    if (sessionPath.isEmpty())
        return;
    bus.connect(desktopService, desktopPath, shortcutsInterface, "Activated", this,
                SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // Registered before the list is first marshalled, so the bus knows the structure's signature.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    const QList<Shortcut> shortcuts{
        {shortcutID, {{"description", QString("Start or stop a Tandry recording")}, {"preferred_trigger", QString("ALT+LOGO+r")}}}};
    QDBusMessage bind = QDBusMessage::createMethodCall(desktopService, desktopPath, shortcutsInterface, "BindShortcuts");
    // The arguments are the session path, the shortcut list, an empty parent window identifier and
    // options with a new handle token.
    bind << QVariant::fromValue(QDBusObjectPath(sessionPath)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{"handle_token", token()}};
    bus.asyncCall(bind);
}

void PortalHotKeyGrabber::Receiver::onActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                                const QVariantMap&)
{
    // Activated is subscribed on the shared desktop path, so both the session and the shortcut id
    // must match. onPressed may be empty after ungrab.
    if (session.path() == sessionPath && shortcut == shortcutID && onPressed)
        onPressed();
}

void PortalHotKeyGrabber::ungrab()
{
    Receiver& r = *receiver_;
    r.onPressed = nullptr;
    if (r.sessionPath.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(desktopService, desktopPath, shortcutsInterface, "Activated", &r,
                   SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // Closing the session asks the desktop to drop the binding. Clearing sessionPath lets the next
    // grab create a new session.
    bus.asyncCall(QDBusMessage::createMethodCall(desktopService, r.sessionPath, "org.freedesktop.portal.Session", "Close"));
    r.sessionPath.clear();
}

#include "PortalHotKeyGrabber.moc"
