#include "kde/KGlobalAccelHotKeyGrabber.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QStringList>

#include <cstdio>

namespace {

const QString service = "org.kde.kglobalaccel";
const QString path = "/kglobalaccel";
const QString accelInterface = "org.kde.KGlobalAccel";
const QString componentInterface = "org.kde.kglobalaccel.Component";

// Long enough for a busy desktop; a missing service answers at once.
constexpr int callTimeoutMs = 5000;

// setShortcut's flags: the desktop's default for the action, and the key it has now,
// taken as given rather than from what the user saved.
constexpr uint isDefault = 1, setPresent = 2, noAutoloading = 4;

// Meta+Alt+R as Qt writes a key with its modifiers in one number.
constexpr int hotKey = int(Qt::MetaModifier) | int(Qt::AltModifier) | int(Qt::Key_R);

// The action as KGlobalAccel names it: component, action, and the names people read.
QStringList actionId()
{
    return {KGlobalAccelHotKeyGrabber::componentName, KGlobalAccelHotKeyGrabber::actionName, "Tandry",
            "Start or stop a recording"};
}

QDBusMessage call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, accelInterface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
}

} // namespace

class KGlobalAccelHotKeyGrabber::Receiver : public QObject {
    Q_OBJECT
public:
    std::function<void()> onPressed;
    QString componentPath;

public slots:
    void onShortcutPressed(const QString& component, const QString& action, qlonglong)
    {
        if (component == componentName && action == actionName && onPressed) {
            // Copy first: the handler may ungrab, which clears onPressed.
            auto handler = onPressed;
            handler();
        }
    }
};

KGlobalAccelHotKeyGrabber::KGlobalAccelHotKeyGrabber() : receiver_(std::make_unique<Receiver>()) {}

KGlobalAccelHotKeyGrabber::~KGlobalAccelHotKeyGrabber() { ungrab(); }

bool KGlobalAccelHotKeyGrabber::isAvailable()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(service).value();
}

bool KGlobalAccelHotKeyGrabber::grab(std::function<void()> onPressed)
{
    ungrab();
    if (!isAvailable())
        return false;
    const QVariant action = actionId();
    if (call("doRegister", {action}).type() == QDBusMessage::ErrorMessage)
        return false;
    call("setShortcut", {action, QVariant::fromValue(QList<int>{hotKey}), isDefault});
    const QDBusReply<QList<int>> present =
        call("setShortcut", {action, QVariant::fromValue(QList<int>{hotKey}), setPresent | noAutoloading});
    if (!present.isValid() || !present.value().contains(hotKey)) {
        // The service leaves out a key another program's shortcut has.
        std::fprintf(stderr, "tandry: another shortcut of the desktop already uses Meta+Alt+R, so the hot key does "
                             "nothing\n");
        call("unregister", {QString(componentName), QString(actionName)});
        return false;
    }
    const QDBusReply<QDBusObjectPath> component = call("getComponent", {QString(componentName)});
    if (!component.isValid()) {
        call("unregister", {QString(componentName), QString(actionName)});
        return false;
    }
    Receiver& r = *receiver_;
    r.componentPath = component.value().path();
    QDBusConnection::sessionBus().connect(service, r.componentPath, componentInterface, "globalShortcutPressed", &r,
                                          SLOT(onShortcutPressed(QString, QString, qlonglong)));
    r.onPressed = std::move(onPressed);
    return true;
}

void KGlobalAccelHotKeyGrabber::ungrab()
{
    Receiver& r = *receiver_;
    r.onPressed = nullptr;
    if (r.componentPath.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(service, r.componentPath, componentInterface, "globalShortcutPressed", &r,
                                             SLOT(onShortcutPressed(QString, QString, qlonglong)));
    r.componentPath.clear();
    call("unregister", {QString(componentName), QString(actionName)});
}

#include "KGlobalAccelHotKeyGrabber.moc"
