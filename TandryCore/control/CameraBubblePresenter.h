#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class CameraBubbleWindow;
class Permissions;
class PreferencesStore;
class RecorderWindows;
class ToastPresenter;

// The camera bubble as the settings ask for it: up while the camera is switched on and
// access is given, on the chosen camera, and gone when switched off. A refusal switches the
// setting off again and a camera that gives no picture is told, both as error toasts.
// Main thread only.
class CameraBubblePresenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* cameraOffMessage = "Camera access is off.";

    // Forces the camera setting off (so no bubble at launch) and subscribes to both camera
    // settings.
    CameraBubblePresenter(PreferencesStore& prefs, Permissions& permissions, RecorderWindows& windows,
                          ToastPresenter& toasts, QObject* parent = nullptr);
    ~CameraBubblePresenter() override;

    // The bubble's window while it is up, so that a recording keeps it in the picture.
    std::optional<uint32_t> visibleWindowID() const;
    // Hides the bubble and stops the camera; the setting stays as it is.
    void hide();

private:
    void update(bool enabled, std::optional<QString> deviceID);
    QCoro::Task<> showJob(std::optional<QString> deviceID);

    PreferencesStore& prefs_;
    Permissions& permissions_;
    RecorderWindows& windows_;
    ToastPresenter& toasts_;
    std::unique_ptr<CameraBubbleWindow> bubble_;
};
