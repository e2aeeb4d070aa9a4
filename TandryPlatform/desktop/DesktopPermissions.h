#pragma once

#include "pipeline/Permissions.h"

#include <QStringList>

#include <functional>
#include <optional>

// Access as this desktop grants it: nobody is ever asked. The screen is open when the
// program runs on a reachable X11 display; the microphone when the sound server answers;
// the camera unless its device nodes refuse this user.
class DesktopPermissions final : public Permissions {
public:
    // A fixed program with fixed arguments, run without a shell, and the desktop entry
    // (under applications/ of a data folder) that its settings page installs.
    struct SettingsCommand {
        QString program;
        QStringList arguments;
        QString desktopEntry;
        friend bool operator==(const SettingsCommand&, const SettingsCommand&) = default;
    };

    // `soundServerReachable` is asked at each microphone check. `deviceDirectory` holds
    // the video device nodes (video0, video1...).
    explicit DesktopPermissions(std::function<bool()> soundServerReachable, QString deviceDirectory = "/dev");

    // Replaces the X11 check of `hasScreenRecording` (a Wayland session asks its portal).
    void setScreenCaptureCheck(std::function<bool()> check) { screenCaptureCheck_ = std::move(check); }

    bool hasScreenRecording() override;
    bool requestScreenRecording() override;
    AuthorizationStatus authorizationStatus(MediaType type) override;
    void openPrivacySettings(const QString& anchor) override;
    bool canOpenPrivacySettings(const QString& anchor) override;
    std::string privacySettingsHint(const QString& anchor) override;

    // The settings command for a privacy anchor on the desktop named by
    // XDG_CURRENT_DESKTOP (a colon-separated list); nothing when none fits.
    static std::optional<SettingsCommand> privacySettingsCommand(const QString& anchor, const QString& currentDesktop);
    // The same, only when it is installed: its program in one of the `searchPath` folders
    // and its settings page's desktop entry under applications/ of one of `dataDirs`.
    static std::optional<SettingsCommand> installedPrivacySettingsCommand(const QString& anchor,
                                                                          const QString& currentDesktop,
                                                                          const QStringList& searchPath,
                                                                          const QStringList& dataDirs);
    // Denied when every video node exists but refuses this user; authorised otherwise,
    // also without any camera (there is nothing to refuse).
    static AuthorizationStatus cameraStatus(const QString& deviceDirectory);

protected:
    QCoro::Task<bool> askUser(MediaType type) override;

private:
    std::function<bool()> soundServerReachable_;
    std::function<bool()> screenCaptureCheck_;
    QString deviceDirectory_;
};
