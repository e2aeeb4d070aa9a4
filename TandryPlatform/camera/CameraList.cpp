#include "camera/CameraList.h"

#include <QMediaDevices>


CameraList& CameraList::instance()
{
    // Never destroyed, like the back end's own list.
    static CameraList* list = new CameraList();
    return *list;
}

namespace {
bool heldOff = false;
}

void CameraList::holdOff() { heldOff = true; }

CameraList::CameraList()
{
    // The back end's first use opens the sound server too, and waits for ever on one that
    // never answers: then the back end is not touched at all, and there are no cameras.
    if (heldOff)
        return;
    auto* devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::videoInputsChanged, this, &CameraList::changed);
}

CameraList::~CameraList() = default;

QList<QCameraDevice> CameraList::entries() const
{
    return heldOff ? QList<QCameraDevice>() : QMediaDevices::videoInputs();
}

QString CameraList::idOf(const QCameraDevice& camera) { return camera.description(); }

QString CameraList::entryIDOf(const QCameraDevice& camera) { return QString::fromUtf8(camera.id()); }

QList<QCameraDevice> CameraList::cameras() const
{
    QList<QCameraDevice> one;
    QSet<QString> seen;
    for (const QCameraDevice& camera : entries()) {
        if (camera.isNull() || seen.contains(idOf(camera)))
            continue;
        seen.insert(idOf(camera));
        one.append(camera);
    }
    return one;
}

std::optional<QCameraDevice> CameraList::defaultCamera() const
{
    if (heldOff)
        return std::nullopt;
    const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
    if (fallback.isNull())
        return std::nullopt;
    // The first entry of the default camera's name, which is the one that opens.
    return find(idOf(fallback));
}

std::optional<QCameraDevice> CameraList::find(const QString& id, const QSet<QString>& passOver) const
{
    for (const QCameraDevice& camera : entries())
        if (idOf(camera) == id && !passOver.contains(entryIDOf(camera)))
            return camera;
    return std::nullopt;
}

std::optional<QCameraDevice> CameraList::entry(const QString& entryID) const
{
    for (const QCameraDevice& camera : entries())
        if (entryIDOf(camera) == entryID)
            return camera;
    return std::nullopt;
}
