#include "desktop/DesktopPermissions.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>

#include <xcb/xcb.h>

#include <cerrno>
#include <unistd.h>

DesktopPermissions::DesktopPermissions(std::function<bool()> soundServerReachable, QString deviceDirectory)
    : soundServerReachable_(std::move(soundServerReachable)), deviceDirectory_(std::move(deviceDirectory))
{
}

bool DesktopPermissions::hasScreenRecording()
{
    if (screenCaptureCheck_)
        return screenCaptureCheck_();
    // A Wayland session (or none) has no X11 connection here: not granted.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && !xcb_connection_has_error(connection);
}

bool DesktopPermissions::requestScreenRecording() { return hasScreenRecording(); }

AuthorizationStatus DesktopPermissions::authorizationStatus(MediaType type)
{
    if (type == MediaType::audio)
        return soundServerReachable_ && soundServerReachable_() ? AuthorizationStatus::authorized
                                                                : AuthorizationStatus::denied;
    return cameraStatus(deviceDirectory_);
}

AuthorizationStatus DesktopPermissions::cameraStatus(const QString& deviceDirectory)
{
    const QStringList nodes = QDir(deviceDirectory).entryList({"video*"}, QDir::System | QDir::Files);
    bool refused = false;
    for (const QString& node : nodes) {
        const QByteArray path = QDir(deviceDirectory).filePath(node).toLocal8Bit();
        if (::access(path.constData(), R_OK | W_OK) == 0)
            return AuthorizationStatus::authorized;
        refused = refused || errno == EACCES || errno == EPERM;
    }
    return refused ? AuthorizationStatus::denied : AuthorizationStatus::authorized;
}

QCoro::Task<bool> DesktopPermissions::askUser(MediaType type)
{
    co_return authorizationStatus(type) == AuthorizationStatus::authorized;
}

std::optional<DesktopPermissions::SettingsCommand> DesktopPermissions::privacySettingsCommand(const QString& anchor,
                                                                                           const QString& currentDesktop)
{
    const QStringList desktops = currentDesktop.split(':', Qt::SkipEmptyParts);
    const auto runs = [&](const char* name) { return desktops.contains(QString::fromLatin1(name), Qt::CaseInsensitive); };

    if (runs("GNOME")) {
        if (anchor == screenCapturePane)
            return SettingsCommand{"gnome-control-center", {"privacy"}};
        if (anchor == microphonePane)
            return SettingsCommand{"gnome-control-center", {"microphone"}};
        if (anchor == cameraPane)
            return SettingsCommand{"gnome-control-center", {"camera"}};
    } else if (runs("KDE")) {
        if (anchor == microphonePane)
            return SettingsCommand{"systemsettings", {"kcm_pulseaudio"}};
    }
    return std::nullopt;
}

void DesktopPermissions::openPrivacySettings(const QString& anchor)
{
    const auto command = privacySettingsCommand(anchor, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (command)
        QProcess::startDetached(command->program, command->arguments);
}
