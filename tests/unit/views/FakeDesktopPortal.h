/*
 * Serves D-Bus calls at the portal's object path on a named session-bus connection of its own.
 * Each call on a listed interface is recorded in `calls` and answered with a request handle, and
 * that handle's Response signal follows on a later event-loop turn carrying `code` and `results`.
 * The constructor registers the object and then the service name; the destructor undoes both and
 * drops the connection. Tests set `code` and `results` before the call they exercise and read
 * `calls` afterwards.
 */
#pragma once

// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on the private session
// bus, on a connection of its own as a real portal is: it serves the interfaces it is
// given, records each call and answers each request with `code` and `results`.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <vector>

class FakeDesktopPortal : public QDBusVirtualObject {
public:
    struct Call {
        QString interface;
        QString method;
        QString title;          // FileChooser: the dialog's title
        QString filePath;       // OpenURI: the file handed over, by its descriptor
        QVariantMap options;
    };

    // The destructor disconnects by this same connection name, so the two must stay in step.
    explicit FakeDesktopPortal(QStringList interfaces)
        : interfaces_(std::move(interfaces))
        , bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-desktop-portal"))
    {
        bus_.registerVirtualObject("/org/freedesktop/portal/desktop", this);
        // False when the service name could not be claimed on the bus, e.g. because it already has
        // an owner.
        registered = bus_.registerService("org.freedesktop.portal.Desktop");
    }
    ~FakeDesktopPortal() override
    {
        bus_.unregisterService("org.freedesktop.portal.Desktop");
        bus_.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus("fake-desktop-portal");
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Calls on interfaces not in the list get an UnknownInterface error and are not recorded.
        if (!interfaces_.contains(message.interface())) {
            connection.send(message.createErrorReply(QDBusError::UnknownInterface, "not served here"));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        Call call{message.interface(), message.member(), {}, {}, {}};
        if (!arguments.isEmpty()) {
            // Options are the last argument; an a{sv} received over D-Bus arrives as a
            // QDBusArgument and needs qdbus_cast, anything else is taken with toMap.
            const QVariant last = arguments.last();
            call.options = last.userType() == qMetaTypeId<QDBusArgument>() ? qdbus_cast<QVariantMap>(last.value<QDBusArgument>())
                                                                          : last.toMap();
        }
        // With three arguments, a descriptor in the middle is resolved to the file it refers to
        // through its /proc/self/fd link; any other middle argument is kept as the title.
        if (arguments.size() == 3 && arguments[1].canConvert<QDBusUnixFileDescriptor>()) {
            const int fd = arguments[1].value<QDBusUnixFileDescriptor>().fileDescriptor();
            call.filePath = QFile::symLinkTarget(QString("/proc/self/fd/%1").arg(fd));
        } else if (arguments.size() == 3) {
            call.title = arguments[1].toString();
        }
        calls.push_back(call);

        // The handle follows the portal's request-path form: a sender ":1.42" with token "t1"
        // gives /org/freedesktop/portal/desktop/request/1_42/t1.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString handle = "/org/freedesktop/portal/desktop/request/" + sender + "/"
            + call.options.value("handle_token").toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        QDBusMessage response = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
        response << code << results;
        QDBusConnection bus = bus_;
        // Sent on a zero timer so that the method reply carrying the handle reaches the caller
        // before the Response signal for it.
        QTimer::singleShot(0, [bus, response]() mutable { bus.send(response); });
        return true;
    }

    bool registered = false;
    std::vector<Call> calls;
    uint code = 0;
    QVariantMap results;

private:
    QStringList interfaces_;
    QDBusConnection bus_;
};
