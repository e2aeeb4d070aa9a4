/*
 * Runs one ScreenCast portal session over a private, named session-bus connection and returns the
 * PipeWire node and file descriptor it yields. start reads the portal's properties, then runs
 * CreateSession, SelectSources and Start through call. call subscribes to the request's Response
 * signal, sends the method and runs a local event loop until the answer, a timeout or a cancel.
 * cancel may come from another thread and reaches the waiting loop only through a queued quit,
 * under cancelMutex_. After Start, the first stream's node id, size and position come from the
 * results, and OpenPipeWireRemote yields a descriptor that is duplicated for the caller.
 */
#include "portal/ScreenCastPortal.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <unistd.h>

namespace {

const QString desktopService = "org.freedesktop.portal.Desktop";
const QString desktopPath = "/org/freedesktop/portal/desktop";
const QString screenCastInterface = "org.freedesktop.portal.ScreenCast";
const QString requestInterface = "org.freedesktop.portal.Request";
const QString sessionInterface = "org.freedesktop.portal.Session";

// How long the desktop may take to answer: Start may wait for the user in its chooser.
constexpr int quickAnswerMs = 30'000;
// Five minutes for Start alone, where the user may still be choosing in the desktop's chooser;
// every other request gets the thirty-second limit.
constexpr int userAnswerMs = 300'000;

QString newToken() { return "tandry_" + QUuid::createUuid().toString(QUuid::Id128); }

// One blocking Get with a five-second limit. On failure it clears *ok and returns 0; it never sets
// *ok to true, so one flag can collect several reads.
uint32_t readProperty(QDBusConnection& bus, const QString& name, bool* ok)
{
    QDBusMessage get = QDBusMessage::createMethodCall(desktopService, desktopPath, "org.freedesktop.DBus.Properties", "Get");
    get << screenCastInterface << name;
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 5000);
    if (!reply.isValid()) {
        *ok = false;
        return 0;
    }
    return reply.value().variant().toUInt();
}

// The portal sends size and position as a two-int structure, which arrives as a QDBusArgument
// inside the variant; any other value gives nothing.
std::optional<std::pair<int, int>> intPair(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    int a = 0, b = 0;
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return std::pair{a, b};
}

} // namespace

// Receives one request's Response signal on the waiting thread.
class PortalResponseWaiter : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    uint32_t code = 2;
    QVariantMap results;
    QEventLoop loop;

public slots:
    void onResponse(uint response, const QVariantMap& values)
    {
        answered = true;
        code = response;
        results = values;
        // Ends the exec() that call() is blocked in.
        loop.quit();
    }
};

std::optional<ScreenCastPortal::Offer> ScreenCastPortal::offer()
{
    // A fresh connection name on every call: Qt shares a named connection within the process, so
    // reusing a name could hand back a connection that is still open.
    static std::atomic<int> serial{0};
    const QString name = QString("tandry-portal-offer-%1").arg(serial++);
    std::optional<Offer> result;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            bool ok = true;
            Offer o;
            o.version = readProperty(bus, "version", &ok);
            if (ok) {
                o.sourceTypes = readProperty(bus, "AvailableSourceTypes", &ok);
                // Cursor modes exist only from version 2 on; older portals leave 0, so start sends
                // no cursor_mode.
                o.cursorModes = o.version >= 2 ? readProperty(bus, "AvailableCursorModes", &ok) : 0;
                result = o;
            }
        }
    }
    // The inner block has already destroyed the local QDBusConnection, so no handle still refers
    // to the named connection when it is released here.
    QDBusConnection::disconnectFromBus(name);
    return result;
}

ScreenCastPortal::ScreenCastPortal()
{
    static std::atomic<int> serial{0};
    // Each object gets its own name, so two portals in the process never share a connection or its
    // signal subscriptions.
    connectionName_ = QString("tandry-screencast-%1").arg(serial++);
}

ScreenCastPortal::~ScreenCastPortal()
{
    close();
    if (bus_) {
        // Reset first, so this object no longer holds the named connection when it is released.
        bus_.reset();
        QDBusConnection::disconnectFromBus(connectionName_);
    }
}

QString ScreenCastPortal::requestPath(const QString& token) const
{
    // The unique name ":1.42" becomes "1_42"; with the token this gives the exact path the portal
    // creates for the request.
    QString sender = bus_->baseService().mid(1);
    sender.replace('.', '_');
    return QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

std::optional<ScreenCastPortal::Response> ScreenCastPortal::call(const QString& method, const QList<QVariant>& arguments,
                                                                 const QString& token)
{
    // cancelled_ is checked and waiting_ set under one lock. A cancel either comes first, and the
    // call is skipped, or it finds the loop and queues its quit.
    PortalResponseWaiter waiter;
    {
        std::lock_guard lock(cancelMutex_);
        if (cancelled_)
            return std::nullopt;
        waiting_ = &waiter.loop;
    }
    // Listening before the call: the answer may come before the call returns.
    const QString path = requestPath(token);
    bus_->connect(desktopService, path, requestInterface, "Response", &waiter, SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(desktopService, desktopPath, screenCastInterface, method);
    message.setArguments(arguments);
    // Blocks for up to thirty seconds. The reply carries only the request handle; the result comes
    // with the Response signal.
    const QDBusMessage reply = bus_->call(message, QDBus::Block, quickAnswerMs);
    std::optional<Response> result;
    // Cleared on every call, so failed() in start reports only this call's bus error.
    lastCallError_.clear();
    if (reply.type() == QDBusMessage::ErrorMessage)
        lastCallError_ = reply.errorMessage().toStdString();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        // The loop is skipped when the Response already arrived during the blocking call, or when
        // a cancel came.
        if (!waiter.answered && !cancelled()) {
            // The timer ends the wait if the desktop never answers; a quit queued by cancel ends
            // it sooner.
            QTimer::singleShot(method == "Start" ? userAnswerMs : quickAnswerMs, &waiter.loop, &QEventLoop::quit);
            waiter.loop.exec();
        }
        if (waiter.answered) {
            result = Response{waiter.code, waiter.results};
        } else if (cancelled()) {
            // Closed, the session takes the desktop's chooser down with it, at once, rather
            // than when the program's bus connection goes.
            close();
        }
    }
    // Unsubscribed on every way out, because the waiter is destroyed when call returns.
    bus_->disconnect(desktopService, path, requestInterface, "Response", &waiter, SLOT(onResponse(uint, QVariantMap)));
    {
        std::lock_guard lock(cancelMutex_);
        // Cleared under the lock, so a later cancel no longer reaches this loop.
        waiting_ = nullptr;
    }
    return result;
}

bool ScreenCastPortal::cancelled()
{
    std::lock_guard lock(cancelMutex_);
    return cancelled_;
}

void ScreenCastPortal::cancel()
{
    std::lock_guard lock(cancelMutex_);
    cancelled_ = true;
    // Queued, so quit runs on the thread that owns the loop.
    if (waiting_)
        QMetaObject::invokeMethod(waiting_, "quit", Qt::QueuedConnection);
}

std::variant<ScreenCastPortal::Started, std::string>
ScreenCastPortal::start(SourceType type, bool showsCursor, const std::optional<QString>& restoreToken, bool persists)
{
    const std::string noPortal = "This desktop offers no screen sharing portal, so the screen can't be recorded. "
                                 "Install xdg-desktop-portal and the portal of your desktop.";
    // Opened on the first start and kept in bus_ until the destructor releases it.
    if (!bus_)
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!bus_->isConnected())
        return std::string("The session bus can't be reached, so the screen can't be recorded.");
    bool ok = true;
    offer_.version = readProperty(*bus_, "version", &ok);
    if (!ok)
        return noPortal;
    offer_.sourceTypes = readProperty(*bus_, "AvailableSourceTypes", &ok);
    offer_.cursorModes = offer_.version >= 2 ? readProperty(*bus_, "AvailableCursorModes", &ok) : 0;
    // The requested type must be among the offered bits. For example, sourceTypes 1 with type
    // window (2) gives 1 & 2 = 0 and the window message.
    if (!(offer_.sourceTypes & type))
        return std::string(type == window ? "This desktop's screen sharing offers no single windows. "
                                            "Record the display or an area instead."
                                          : "This desktop's screen sharing offers no displays.");

    // Turns a call's outcome into a message for the user, checked in this order: a cancel, a bus
    // error, no answer, code 1 as the user declining, any other nonzero code as a refusal. Nothing
    // means the step succeeded.
    const auto failed = [this](const std::optional<Response>& r, const char* step) -> std::optional<std::string> {
        if (cancelled())
            return std::string("The recording was stopped before it began.");
        if (!r && !lastCallError_.empty())
            return "The desktop's screen sharing refused (" + std::string(step) + "): " + lastCallError_;
        if (!r)
            return std::string("The desktop's screen sharing did not answer (") + step + ").";
        if (r->code == 1)
            return std::string("Screen sharing was declined, so nothing was recorded.");
        if (r->code != 0)
            return std::string("The desktop's screen sharing refused to start (") + step + ").";
        return std::nullopt;
    };

    // CreateSession
    QString token = newToken();
    // handle_token names this request's path, which call listens on; session_handle_token names
    // the session object.
    QVariantMap options{{"handle_token", token}, {"session_handle_token", newToken()}};
    auto response = call("CreateSession", {options}, token);
    if (auto error = failed(response, "session"))
        return *error;
    sessionPath_ = response->results.value("session_handle").toString();
    if (sessionPath_.isEmpty())
        return std::string("The desktop's screen sharing gave no session.");
    const QDBusObjectPath session(sessionPath_);

    // SelectSources
    token = newToken();
    // multiple is false, so the desktop is asked for one source.
    options = {{"handle_token", token}, {"types", uint32_t(type)}, {"multiple", false}};
    if (offer_.version >= 2) {
        const uint32_t wanted = showsCursor ? embedded : hidden;
        if (offer_.cursorModes & wanted)
            options.insert("cursor_mode", wanted);
    }
    // persist_mode and restore_token exist only from version 4 on; an empty token is not sent.
    if (offer_.version >= 4 && persists) {
        options.insert("persist_mode", uint32_t(2)); // until the user revokes it
        if (restoreToken && !restoreToken->isEmpty())
            options.insert("restore_token", *restoreToken);
    }
    response = call("SelectSources", {QVariant::fromValue(session), options}, token);
    if (auto error = failed(response, "sources"))
        return *error;

    // Start: the desktop may ask the user here.
    token = newToken();
    options = {{"handle_token", token}};
    // Start takes the session, an empty parent window identifier and the options.
    response = call("Start", {QVariant::fromValue(session), QString(), options}, token);
    if (auto error = failed(response, "start"))
        return *error;

    Started started;
    const QVariant streams = response->results.value("streams");
    if (streams.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = streams.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            uint32_t node = 0;
            QVariantMap properties;
            argument.beginStructure();
            argument >> node >> properties;
            argument.endStructure();
            // Only the first entry with a nonzero node id is kept; the rest are read only to walk
            // the array.
            if (started.stream.nodeID == 0) {
                started.stream.nodeID = node;
                if (auto size = intPair(properties.value("size"))) {
                    started.stream.width = size->first;
                    started.stream.height = size->second;
                }
                if (auto position = intPair(properties.value("position"))) {
                    started.stream.x = position->first;
                    started.stream.y = position->second;
                }
            }
        }
        argument.endArray();
    }
    // A node id of 0 means no stream was found, so a missing or empty streams list ends here.
    if (started.stream.nodeID == 0)
        return std::string("The desktop's screen sharing started no stream.");
    if (const QString next = response->results.value("restore_token").toString(); !next.isEmpty())
        started.restoreToken = next;

    QDBusMessage open = QDBusMessage::createMethodCall(desktopService, desktopPath, screenCastInterface,
                                                       "OpenPipeWireRemote");
    open << QVariant::fromValue(session) << QVariantMap{};
    const QDBusReply<QDBusUnixFileDescriptor> fd = bus_->call(open, QDBus::Block, quickAnswerMs);
    if (!fd.isValid() || !fd.value().isValid())
        return std::string("The desktop's screen sharing gave no PipeWire connection.");
    // dup gives the caller a descriptor of its own, because the QDBusUnixFileDescriptor closes its
    // copy when it is destroyed.
    started.pipeWireFd = ::dup(fd.value().fileDescriptor());
    if (started.pipeWireFd < 0)
        return std::string("The desktop's screen sharing gave no PipeWire connection.");
    return started;
}

void ScreenCastPortal::close()
{
    // No session yet, or one already closed: nothing is sent, so close may be called any number of
    // times.
    if (!bus_ || sessionPath_.isEmpty())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(desktopService, sessionPath_, sessionInterface, "Close");
    // Blocks until the Close is answered or five seconds pass, and only then forgets the path.
    bus_->call(message, QDBus::Block, 5000);
    sessionPath_.clear();
}

#include "ScreenCastPortal.moc"
