#pragma once

#include "pipeline/DeviceCatalog.h"

class PulseSourceMonitor;
class QMediaDevices;

// Microphones are the sound server's sources that are not monitors (identifier = source
// name); cameras are Qt Multimedia's video inputs (identifier = the device's id).
class SystemDeviceCatalog final : public DeviceCatalog {
    Q_OBJECT
public:
    // `sources` must outlive the catalog.
    explicit SystemDeviceCatalog(PulseSourceMonitor& sources, QObject* parent = nullptr);

    QList<CaptureDevice> microphones() const override;
    QList<CaptureDevice> cameras() const override;
    std::optional<QString> defaultMicrophoneID() const override;
    std::optional<QString> defaultCameraID() const override;

private:
    PulseSourceMonitor& sources_;
    QMediaDevices* mediaDevices_;
};
