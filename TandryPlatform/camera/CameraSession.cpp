#include "camera/CameraSession.h"

#include "camera/BubblePicture.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// What the main thread, the queues and the media back end's threads share. The receiver
// is only used under the lock, so nothing is posted to a session being destroyed; a
// posted call whose receiver is gone is dropped by Qt.
struct CameraShared {
    std::mutex mutex;
    CameraSession* receiver = nullptr;
    std::atomic<int> side{0};
    std::atomic<bool> pictureWaiting{false};

    template <typename F>
    void postToMain(F&& call)
    {
        std::lock_guard lock(mutex);
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::forward<F>(call), Qt::QueuedConnection);
    }
};

namespace {

// Lives on a queue's thread and owns every media object there.
class CameraWorker : public QObject {
public:
    CameraWorker(std::shared_ptr<CameraShared> shared, std::shared_ptr<std::atomic<bool>> live)
        : shared_(std::move(shared)), live_(std::move(live))
    {
    }

    void setDevice(const QCameraDevice& device)
    {
        dropCamera();
        if (device.isNull())
            return;
        if (!session_) {
            session_ = new QMediaCaptureSession(this);
            sink_ = new QVideoSink(this);
            session_->setVideoSink(sink_);
            // Direct: the frame is converted on whichever camera thread delivers it.
            connect(
                sink_, &QVideoSink::videoFrameChanged, sink_,
                [shared = shared_, live = live_](const QVideoFrame& frame) { deliver(shared, *live, frame); },
                Qt::DirectConnection);
        }
        camera_ = new QCamera(device, this);
        connect(camera_, &QCamera::errorOccurred, this, [shared = shared_, live = live_](QCamera::Error error, const QString& text) {
            if (error == QCamera::NoError || !*live)
                return;
            shared->postToMain([shared, text] {
                if (shared->receiver && shared->receiver->onFailed)
                    shared->receiver->onFailed(text);
            });
        });
        session_->setCamera(camera_);
    }
    void start()
    {
        if (camera_)
            camera_->start();
    }
    void stop()
    {
        if (camera_)
            camera_->stop();
    }
    // Stops and deletes everything, then ends the queue's thread.
    void finish()
    {
        dropCamera();
        delete session_;
        session_ = nullptr;
        delete sink_;
        sink_ = nullptr;
        deleteLater();
        QThread::currentThread()->quit();
    }

private:
    static void deliver(const std::shared_ptr<CameraShared>& shared, const std::atomic<bool>& live, const QVideoFrame& frame)
    {
        if (!live || !frame.isValid())
            return;
        // The main thread has not taken the last picture yet: this frame is dropped before
        // any work is spent on it.
        if (shared->pictureWaiting.exchange(true))
            return;
        const QImage picture = BubblePicture::fromFrame(frame, shared->side.load());
        if (picture.isNull()) {
            shared->pictureWaiting = false;
            return;
        }
        shared->postToMain([shared, picture] {
            shared->pictureWaiting = false;
            if (shared->receiver && shared->receiver->onPicture)
                shared->receiver->onPicture(picture);
        });
    }

    void dropCamera()
    {
        if (!camera_)
            return;
        if (session_)
            session_->setCamera(nullptr);
        camera_->stop();
        delete camera_;
        camera_ = nullptr;
    }

    std::shared_ptr<CameraShared> shared_;
    std::shared_ptr<std::atomic<bool>> live_;
    QMediaCaptureSession* session_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QCamera* camera_ = nullptr;
};

} // namespace

// One serial queue: a thread with its own event loop running the posted camera work in
// order, and the worker that holds the media objects there.
class CameraQueue {
public:
    explicit CameraQueue(std::shared_ptr<CameraShared> shared)
        : live_(std::make_shared<std::atomic<bool>>(true))
        , busySince_(std::make_shared<std::atomic<int64_t>>(0))
    {
        thread_ = new QThread;
        thread_->setObjectName(QString::fromLatin1(CameraSession::queueLabel));
        worker_ = new CameraWorker(std::move(shared), live_);
        worker_->moveToThread(thread_);
        // The thread object is deleted once its thread has really ended, which for a queue
        // left behind hung may be never.
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        thread_->start();
    }

    // Ends the queue: its camera is stopped and released on the queue. Waits at most
    // `wait` for that; a queue still busy then is left to finish on its own.
    void finish(std::chrono::milliseconds wait)
    {
        *live_ = false;
        post([](CameraWorker& worker) { worker.finish(); });
        if (wait.count() > 0 && thread_->wait(QDeadlineTimer(wait))) {
            // Ended: deleted now, as the event loop may not run again (at quit).
            delete thread_;
            thread_ = nullptr;
        }
    }

    template <typename F>
    void post(F&& work)
    {
        QMetaObject::invokeMethod(
            worker_,
            [worker = worker_, busy = busySince_, work = std::forward<F>(work)] {
                busy->store(steadyNanoseconds());
                work(*worker);
                busy->store(0);
            },
            Qt::QueuedConnection);
    }

    // Inside one piece of camera work for longer than `limit`.
    bool isHung(std::chrono::milliseconds limit) const
    {
        const int64_t since = busySince_->load();
        return since != 0 && steadyNanoseconds() - since > std::chrono::nanoseconds(limit).count();
    }

private:
    std::shared_ptr<std::atomic<bool>> live_;
    std::shared_ptr<std::atomic<int64_t>> busySince_;
    QThread* thread_ = nullptr;
    CameraWorker* worker_ = nullptr;
};

CameraSession::CameraSession(QObject* parent)
    : QObject(parent), shared_(std::make_shared<CameraShared>())
{
    shared_->receiver = this;
}

CameraSession::~CameraSession()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
    }
    if (queue_)
        queue_->finish(teardownWait);
}

void CameraSession::abandonHungQueue()
{
    if (!queue_ || !queue_->isHung(hungAfter))
        return;
    // Stuck inside the media back end: left to clean up whenever it comes back.
    queue_->finish(std::chrono::milliseconds(0));
    queue_.reset();
    ++abandoned_;
}

CameraQueue& CameraSession::queue()
{
    abandonHungQueue();
    if (!queue_) {
        queue_ = std::make_unique<CameraQueue>(shared_);
        if (!device_.isNull())
            queue_->post([device = device_](CameraWorker& worker) { worker.setDevice(device); });
    }
    return *queue_;
}

void CameraSession::configure(const QCameraDevice& device)
{
    device_ = device;
    if (queue_ && !queue_->isHung(hungAfter))
        queue_->post([device](CameraWorker& worker) { worker.setDevice(device); });
    else
        queue(); // a fresh queue opens device_ first
    if (running_)
        queue().post([](CameraWorker& worker) { worker.start(); });
}

void CameraSession::start()
{
    running_ = true;
    queue().post([](CameraWorker& worker) { worker.start(); });
}

void CameraSession::stop()
{
    running_ = false;
    // A hung queue is not replaced just to stop: the next start opens the camera afresh.
    abandonHungQueue();
    if (queue_)
        queue_->post([](CameraWorker& worker) { worker.stop(); });
}

void CameraSession::setPictureSide(int side) { shared_->side = side; }
