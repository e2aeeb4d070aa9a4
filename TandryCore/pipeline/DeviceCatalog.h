#pragma once

#include "pipeline/CaptureDevice.h"

#include <QList>
#include <QObject>

#include <optional>

// The cameras and microphones attached now. Main thread only.
class DeviceCatalog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // In the order the system reports them; empty when there are none or no service answers.
    virtual QList<CaptureDevice> microphones() const = 0;
    virtual QList<CaptureDevice> cameras() const = 0;
    virtual std::optional<QString> defaultMicrophoneID() const = 0;
    virtual std::optional<QString> defaultCameraID() const = 0;
    // False while the sound server takes connections but does not answer them: then no
    // microphone can be listed, and no sound recorded.
    virtual bool soundServerAnswers() const { return true; }

signals:
    // A device came or went, or the sound server stopped or started answering. Emitted on
    // the main thread, after the functions above show it.
    void devicesChanged();
};
