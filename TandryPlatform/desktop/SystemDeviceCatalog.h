#pragma once

#include "pipeline/DeviceCatalog.h"

class PulseSourceMonitor;

// Microphones are the sound server's sources that are not monitors (identifier = source
// name); cameras are Qt Multimedia's video inputs, one per camera (identifier = its name,
// see CameraList).
class SystemDeviceCatalog final : public DeviceCatalog {
    Q_OBJECT
public:
    // `sources` must outlive the catalog.
    explicit SystemDeviceCatalog(PulseSourceMonitor& sources, QObject* parent = nullptr);

    QList<CaptureDevice> microphones() const override;
    QList<CaptureDevice> cameras() const override;
    std::optional<QString> defaultMicrophoneID() const override;
    std::optional<QString> defaultCameraID() const override;
    bool soundServerAnswers() const override;

private:
    PulseSourceMonitor& sources_;
};
