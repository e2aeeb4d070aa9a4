/*
 * Reports whether screen recording, the microphone and the camera may be used on a Linux desktop,
 * and finds the desktop's settings page for them. Screen recording counts as granted when the
 * application holds a working X11 connection, the microphone follows the sound-server probe given
 * at construction, and the camera follows the access rights on the video device nodes in the given
 * directory. Settings pages are picked by desktop name, kept only when both the program and its
 * desktop entry are installed, and then started detached.
 */
#include "desktop/DesktopPermissions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QProcess>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

DesktopPermissions::DesktopPermissions(std::function<bool()> soundServerReachable, QString deviceDirectory)
    : soundServerReachable_(std::move(soundServerReachable)), deviceDirectory_(std::move(deviceDirectory))
{
}

bool DesktopPermissions::hasScreenRecording()
{
    // A check set in screenCaptureCheck_ replaces the X11 probe entirely.
    if (screenCaptureCheck_)
        return screenCaptureCheck_();
    // A Wayland session (or none) has no X11 connection here: not granted.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && !xcb_connection_has_error(connection);
}

// Nothing here can prompt, so a request answers the same as the check.
bool DesktopPermissions::requestScreenRecording() { return hasScreenRecording(); }

AuthorizationStatus DesktopPermissions::authorizationStatus(MediaType type)
{
    // With no probe given, the microphone counts as denied, as if the server were unreachable.
    if (type == MediaType::audio)
        return soundServerReachable_ && soundServerReachable_() ? AuthorizationStatus::authorized
                                                                : AuthorizationStatus::denied;
    return cameraStatus(deviceDirectory_);
}

AuthorizationStatus DesktopPermissions::cameraStatus(const QString& deviceDirectory)
{
    // A single node readable and writable by this process is enough: with video0 refused (EACCES)
    // and video1 accessible, the result is authorized.
    const QStringList nodes = QDir(deviceDirectory).entryList({"video*"}, QDir::System | QDir::Files);
    bool refused = false;
    for (const QString& node : nodes) {
        const QByteArray path = QDir(deviceDirectory).filePath(node).toLocal8Bit();
        if (::access(path.constData(), R_OK | W_OK) == 0)
            return AuthorizationStatus::authorized;
        // errno is read straight after the failed access call. Only a permissions error counts as
        // a refusal.
        refused = refused || errno == EACCES || errno == EPERM;
    }
    // No nodes at all, or nodes failing for other reasons, are not taken as a refusal.
    return refused ? AuthorizationStatus::denied : AuthorizationStatus::authorized;
}

QCoro::Task<bool> DesktopPermissions::askUser(MediaType type)
{
    // Nothing is asked: the result is the current status, returned at once.
    co_return authorizationStatus(type) == AuthorizationStatus::authorized;
}

std::optional<DesktopPermissions::SettingsCommand> DesktopPermissions::privacySettingsCommand(const QString& anchor,
                                                                                           const QString& currentDesktop)
{
    // The variable may name several desktops, separated by colons. For example, "ubuntu:GNOME"
    // counts as GNOME. Case is ignored, and GNOME is tested before KDE.
    const QStringList desktops = currentDesktop.split(':', Qt::SkipEmptyParts);
    const auto runs = [&](const char* name) { return desktops.contains(QString::fromLatin1(name), Qt::CaseInsensitive); };

    // No desktop here keeps a switch for screen capture: a Wayland desktop asks through
    // its screen-sharing portal each time, and X11 never asks.
    if (runs("GNOME")) {
        if (anchor == microphonePane)
            return SettingsCommand{"gnome-control-center", {"microphone"}, "gnome-microphone-panel.desktop"};
        if (anchor == cameraPane)
            return SettingsCommand{"gnome-control-center", {"camera"}, "gnome-camera-panel.desktop"};
    } else if (runs("KDE")) {
        if (anchor == microphonePane)
            return SettingsCommand{"systemsettings", {"kcm_pulseaudio"}, "kcm_pulseaudio.desktop"};
    }
    // This covers KDE's camera pane, every other desktop and any unknown anchor.
    return std::nullopt;
}

std::optional<DesktopPermissions::SettingsCommand>
DesktopPermissions::installedPrivacySettingsCommand(const QString& anchor, const QString& currentDesktop,
                                                    const QStringList& searchPath, const QStringList& dataDirs)
{
    std::optional<SettingsCommand> command = privacySettingsCommand(anchor, currentDesktop);
    if (!command)
        return std::nullopt;
    // Both the program on the search path and its desktop entry under some data directory's
    // applications folder must exist. Empty directory entries are skipped rather than read as the
    // current directory.
    const bool hasProgram = !QStandardPaths::findExecutable(command->program, searchPath).isEmpty();
    const bool hasPage = std::any_of(dataDirs.begin(), dataDirs.end(), [&](const QString& dir) {
        return !dir.isEmpty() && QFileInfo::exists(QDir(dir).filePath("applications/" + command->desktopEntry));
    });
    if (!hasProgram || !hasPage)
        return std::nullopt;
    return command;
}

namespace {

std::optional<DesktopPermissions::SettingsCommand> installedCommandHere(const QString& anchor)
{
    QStringList searchPath = qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts);
    QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    return DesktopPermissions::installedPrivacySettingsCommand(anchor, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                                               searchPath, dataDirs);
}

} // namespace

void DesktopPermissions::openPrivacySettings(const QString& anchor)
{
    if (const auto command = installedCommandHere(anchor))
        QProcess::startDetached(command->program, command->arguments);
}

// This uses the same lookup as openPrivacySettings, so true means opening finds a command.
bool DesktopPermissions::canOpenPrivacySettings(const QString& anchor) { return installedCommandHere(anchor).has_value(); }

std::string DesktopPermissions::privacySettingsHint(const QString& anchor)
{
    // What refuses access here: the sound server for the microphone, the device's file
    // permissions for the camera.
    if (anchor == microphonePane)
        return "Check that the sound server (PipeWire or PulseAudio) is running.";
    if (anchor == cameraPane)
        return "Check that your account may use the camera (on most systems, through the \u201Cvideo\u201D group).";
    return {};
}
