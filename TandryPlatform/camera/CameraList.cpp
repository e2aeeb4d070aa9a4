#include "camera/CameraList.h"

#include <QMediaDevices>
#include <QTimer>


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
    connect(devices, &QMediaDevices::videoInputsChanged, this, [this] { read(); });
    read();
    // The back end learns of some cameras that were there before its first use only
    // afterwards, without a change notice: it is read again every second.
    auto* again = new QTimer(this);
    connect(again, &QTimer::timeout, this, [this] { read(); });
    again->start(1000);
}

CameraList::~CameraList() = default;

void CameraList::read() { adopt(QMediaDevices::videoInputs(), QMediaDevices::defaultVideoInput()); }

void CameraList::adopt(const QList<QCameraDevice>& entries, const QCameraDevice& defaultEntry)
{
    if (answered_ && entries == entries_ && defaultEntry == default_)
        return;
    answered_ = true;
    entries_ = entries;
    default_ = defaultEntry;
    emit changed();
}

QString CameraList::idOf(const QCameraDevice& camera) { return camera.description(); }

QString CameraList::entryIDOf(const QCameraDevice& camera) { return QString::fromUtf8(camera.id()); }

QList<QCameraDevice> CameraList::cameras() const
{
    QList<QCameraDevice> one;
    QSet<QString> seen;
    for (const QCameraDevice& camera : entries_) {
        if (camera.isNull() || seen.contains(idOf(camera)))
            continue;
        seen.insert(idOf(camera));
        one.append(camera);
    }
    return one;
}

std::optional<QCameraDevice> CameraList::defaultCamera() const
{
    if (default_.isNull())
        return std::nullopt;
    // The first entry of the default camera's name, which is the one that opens.
    return find(idOf(default_));
}

std::optional<QCameraDevice> CameraList::find(const QString& id, const QSet<QString>& passOver) const
{
    for (const QCameraDevice& camera : entries_)
        if (idOf(camera) == id && !passOver.contains(entryIDOf(camera)))
            return camera;
    return std::nullopt;
}

std::optional<QCameraDevice> CameraList::entry(const QString& entryID) const
{
    for (const QCameraDevice& camera : entries_)
        if (entryIDOf(camera) == entryID)
            return camera;
    return std::nullopt;
}
