/*
 * Decides whether some tray can show an icon. It first looks for a StatusNotifier watcher that
 * reports a registered host on the session bus, then for an owner of the X11 system-tray selection
 * on the default screen. Both checks are synchronous; the D-Bus one waits at most 1.5 seconds.
 */
#include "desktop/TrayHostProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace {

// A watcher that hangs must not hold the launch up for D-Bus's 25 seconds.
constexpr int busWaitMs = 1500;

} // namespace

bool TrayHostProbe::present() { return statusNotifierHostRegistered() || xembedTrayManagerRunning(); }

bool TrayHostProbe::statusNotifierHostRegistered()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher).value())
        return false;
    // A watcher alone is not a tray: KDE's daemon keeps one even while no shell shows items.
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // Properties.Get takes the interface name and the property name, and here the interface name
    // equals the watcher's service name. An error, a timeout or an empty reply counts as no host.
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, busWaitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The value arrives wrapped in a D-Bus variant.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool TrayHostProbe::xembedTrayManagerRunning()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    int screen = 0;
    // A null display name makes xcb use DISPLAY, and `screen` receives its screen number: ":0"
    // gives 0 and so _NET_SYSTEM_TRAY_S0.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(selection.size()), selection.c_str()), nullptr);
        // Only-if-exists: no atom means no tray has ever claimed it.
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    // xcb_connect returns a connection object even on error, and it must be freed either way.
    xcb_disconnect(connection);
    return owned;
}
