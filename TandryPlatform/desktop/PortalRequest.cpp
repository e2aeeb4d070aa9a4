/*
 * Runs one portal request. start subscribes to the Response signal on the request path built from
 * the bus's unique name and a fresh token, then sends the call asynchronously; call wraps start in
 * a local event loop. A heap-allocated listener owns the call's watcher and the timeout timer. Its
 * finish hands the result to `done` and deletes the listener, so the first of the signal, the
 * timeout or a failed call wins.
 */
#include "desktop/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Receives the Response signal; lives until the request is over.
class ResponseListener : public QObject {
    Q_OBJECT
public:
    std::function<void(std::optional<PortalRequest::Response>)> done;

    void finish(std::optional<PortalRequest::Response> response)
    {
        if (!done)
            return;
        // Moving the callback out and clearing it makes any later signal, timeout or call error
        // return at the first check, so `done` runs once.
        auto callback = std::move(done);
        done = nullptr;
        callback(std::move(response));
        deleteLater();
    }

public slots:
    void onResponse(uint code, const QVariantMap& results) { finish(PortalRequest::Response{code, results}); }
};

} // namespace

void PortalRequest::start(QDBusConnection bus, const QString& interface, const QString& method,
                          QList<QVariant> arguments, int answerMs,
                          std::function<void(std::optional<Response>)> done)
{
    if (!bus.isConnected() || arguments.isEmpty()) {
        // Deferred so that `done` never runs before start returns, as on the other paths.
        QTimer::singleShot(0, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    const QString token = "tandry_" + QUuid::createUuid().toString(QUuid::Id128);
    QVariantMap options = arguments.last().toMap();
    options.insert("handle_token", token);
    arguments.last() = options;
    // A unique name such as ":1.42" becomes "1_42", giving .../request/1_42/tandry_ followed by 32
    // hex digits, the object the portal answers on.
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString handle = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    auto* listener = new ResponseListener();
    // Listening before the call: the answer may come before the call returns.
    bus.connect(service, handle, requestInterface, "Response", listener, SLOT(onResponse(uint, QVariantMap)));
    listener->done = [bus, handle, listener, done = std::move(done)](std::optional<Response> response) mutable {
        bus.disconnect(service, handle, requestInterface, "Response", listener, SLOT(onResponse(uint, QVariantMap)));
        done(std::move(response));
    };
    QTimer::singleShot(answerMs, listener, [listener] { listener->finish(std::nullopt); });

    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The watcher is a child of the listener, so it goes when the listener is deleted.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answerMs), listener);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener, [listener, watcher] {
        // A missing portal or method, or a refusal: no answer will come.
        if (watcher->isError())
            listener->finish(std::nullopt);
        watcher->deleteLater();
    });
}

std::optional<PortalRequest::Response> PortalRequest::call(QDBusConnection bus, const QString& interface,
                                                           const QString& method, QList<QVariant> arguments,
                                                           int answerMs)
{
    QEventLoop loop;
    bool finished = false;
    std::optional<Response> result;
    start(bus, interface, method, std::move(arguments), answerMs, [&](std::optional<Response> response) {
        result = std::move(response);
        finished = true;
        loop.quit();
    });
    // A quit issued before exec would not stop a later exec, so the loop starts only when `done`
    // has not already run.
    if (!finished)
        loop.exec();
    return result;
}

#include "PortalRequest.moc"
