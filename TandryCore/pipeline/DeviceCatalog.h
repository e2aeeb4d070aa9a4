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

signals:
    // A device came or went. Emitted on the main thread, after the lists above show it.
    void devicesChanged();
};
