/*
 * Presents the pulse source monitor's sources as microphones and CameraList's cameras as cameras,
 * and forwards both change signals as devicesChanged. It reads from them at each call and keeps no
 * list of its own.
 */
#include "desktop/SystemDeviceCatalog.h"

#include "camera/CameraList.h"
#include "pulse/PulseSourceMonitor.h"

SystemDeviceCatalog::SystemDeviceCatalog(PulseSourceMonitor& sources, QObject* parent)
    : DeviceCatalog(parent), sources_(sources)
{
    connect(&sources_, &PulseSourceMonitor::sourcesChanged, this, &DeviceCatalog::devicesChanged);
    // Qt Multimedia opens the sound server when it first lists cameras, and would wait for
    // ever on one that takes the connection and never answers.
    if (!sources_.isAnswering())
        CameraList::holdOff();
    connect(&CameraList::instance(), &CameraList::changed, this, &DeviceCatalog::devicesChanged);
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
    for (const QCameraDevice& camera : CameraList::instance().cameras())
        devices.append(CaptureDevice{CameraList::idOf(camera), camera.description()});
    return devices;
}

std::optional<QString> SystemDeviceCatalog::defaultMicrophoneID() const { return sources_.defaultSourceName(); }

std::optional<QString> SystemDeviceCatalog::defaultCameraID() const
{
    // Nothing when CameraList reports no default camera.
    if (const std::optional<QCameraDevice> camera = CameraList::instance().defaultCamera())
        return CameraList::idOf(*camera);
    return std::nullopt;
}

// Asked anew at each call, not remembered from construction.
bool SystemDeviceCatalog::soundServerAnswers() const { return sources_.isAnswering(); }
