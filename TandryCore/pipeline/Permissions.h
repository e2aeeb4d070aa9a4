#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <string>

enum class MediaType { video, audio };

// The four states an access decision can be in, with their conventional numbers.
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Access to the screen, the camera and the microphone, and the way to the desktop's
// settings where the user can change it. Main thread only.
class Permissions {
public:
    static constexpr const char* screenCapturePane = "Privacy_ScreenCapture";
    static constexpr const char* microphonePane = "Privacy_Microphone";
    static constexpr const char* cameraPane = "Privacy_Camera";

    virtual ~Permissions() = default;

    // Whether screen capture is allowed now; never asks the user.
    virtual bool hasScreenRecording() = 0;
    // Asks for screen capture where the desktop has a way to ask; the answer now.
    virtual bool requestScreenRecording() = 0;

    virtual AuthorizationStatus authorizationStatus(MediaType type) = 0;
    // Restricted or denied; a user who was never asked is not denied.
    bool isDenied(MediaType type);
    // True when authorised; asks the user first when nobody has yet; false at once when
    // restricted or denied. Resumes on the main thread.
    QCoro::Task<bool> request(MediaType type);

    // Opens the desktop's settings at the section for `anchor` (one of the panes above);
    // nothing when this desktop has no such section.
    virtual void openPrivacySettings(const QString& anchor) = 0;
    // Whether `openPrivacySettings(anchor)` opens anything here: a toast offers to open the
    // settings only then.
    virtual bool canOpenPrivacySettings(const QString& anchor) = 0;
    // Where to look instead, as a sentence for a message that has no way to open the
    // settings; empty when the message says enough.
    virtual std::string privacySettingsHint(const QString& anchor) = 0;

protected:
    // The user's answer to a first-time question; only called while not determined.
    virtual QCoro::Task<bool> askUser(MediaType type) = 0;
};
