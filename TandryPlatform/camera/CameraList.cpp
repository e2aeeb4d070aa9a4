#include "camera/CameraList.h"

#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <mutex>

// The reading thread and what it shares with the main thread. The thread is never waited
// for: it may be stuck inside the back end for good, and it ends with the process.
struct CameraList::Reader {
    QThread* thread = nullptr;
    QPointer<CameraList> owner;

    std::mutex mutex;
    std::condition_variable arrived;
    bool answered = false;
    QList<QCameraDevice> entries;
    QCameraDevice defaultEntry;

    // On the reading thread.
    void read(const std::shared_ptr<Reader>& self)
    {
        // The back end's first use: this is where it may wait on the sound server.
        const QList<QCameraDevice> now = QMediaDevices::videoInputs();
        const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
        {
            std::lock_guard lock(mutex);
            answered = true;
            entries = now;
            defaultEntry = fallback;
        }
        arrived.notify_all();
        // Dropped by Qt when the list is gone by then.
        QMetaObject::invokeMethod(
            owner.data(), [self, now, fallback] { if (self->owner) self->owner->adopt(now, fallback); },
            Qt::QueuedConnection);
    }
};

CameraList& CameraList::instance()
{
    // Never destroyed: its thread lives as long as the process.
    static CameraList* list = new CameraList();
    return *list;
}

CameraList::CameraList() : reader_(std::make_shared<Reader>())
{
    reader_->owner = this;
    reader_->thread = new QThread();
    reader_->thread->setObjectName(QStringLiteral("tandry-cameras"));
    reader_->thread->start();

    // Everything of the back end is made and used on the reading thread, so its first use
    // (and its change notices) happen there.
    auto* context = new QObject();
    context->moveToThread(reader_->thread);
    QMetaObject::invokeMethod(
        context,
        [context, reader = reader_] {
            auto* devices = new QMediaDevices(context);
            QObject::connect(devices, &QMediaDevices::videoInputsChanged, context, [reader] { reader->read(reader); });
            reader->read(reader);
        },
        Qt::QueuedConnection);

    std::unique_lock lock(reader_->mutex);
    if (reader_->arrived.wait_for(lock, firstListWait, [this] { return reader_->answered; })) {
        answered_ = true;
        entries_ = reader_->entries;
        default_ = reader_->defaultEntry;
    }
}

CameraList::~CameraList() = default;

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
