#include "desktop/SystemDeviceCatalog.h"

#include "pulse/PulseSourceMonitor.h"

#include <QCameraDevice>
#include <QMediaDevices>

SystemDeviceCatalog::SystemDeviceCatalog(PulseSourceMonitor& sources, QObject* parent)
    : DeviceCatalog(parent), sources_(sources), mediaDevices_(new QMediaDevices(this))
{
    connect(&sources_, &PulseSourceMonitor::sourcesChanged, this, &DeviceCatalog::devicesChanged);
    connect(mediaDevices_, &QMediaDevices::videoInputsChanged, this, &DeviceCatalog::devicesChanged);
}

QList<CaptureDevice> SystemDeviceCatalog::microphones() const
{
    QList<CaptureDevice> devices;
    for (const PulseSourceMonitor::Source& source : sources_.sources())
        devices.append(CaptureDevice{source.name, source.description});
    return devices;
}

QList<CaptureDevice> SystemDeviceCatalog::cameras() const
{
    QList<CaptureDevice> devices;
    for (const QCameraDevice& camera : QMediaDevices::videoInputs())
        devices.append(CaptureDevice{QString::fromUtf8(camera.id()), camera.description()});
    return devices;
}

std::optional<QString> SystemDeviceCatalog::defaultMicrophoneID() const { return sources_.defaultSourceName(); }

std::optional<QString> SystemDeviceCatalog::defaultCameraID() const
{
    const QCameraDevice camera = QMediaDevices::defaultVideoInput();
    if (camera.isNull())
        return std::nullopt;
    return QString::fromUtf8(camera.id());
}
