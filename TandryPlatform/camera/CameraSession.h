#pragma once

#include <QCameraDevice>
#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class CameraQueue;
struct CameraShared;

// The camera behind the bubble. Every camera call (choosing the input, start, stop) runs
// on the serial queue "com.halvec.tandry.camera" in the order asked, never on the main
// thread: opening a camera may block for as long as the media back end likes (a PipeWire
// camera whose format negotiation stalls blocks for ever). Frames are converted and scaled
// to the bubble's size on the camera's threads; the main thread only receives the result.
//
// A queue stuck inside the camera for longer than `hungAfter` is left behind: the next
// request starts on a fresh queue, and the old one cleans up if it ever returns. So a hung
// camera blocks neither the main thread nor a switch to another camera, nor quitting.
//
// The public side is main thread only; the callbacks run on the main thread.
class CameraSession : public QObject {
    Q_OBJECT
public:
    static constexpr const char* queueLabel = "com.halvec.tandry.camera";
    static constexpr std::chrono::milliseconds hungAfter{1500};
    // How long destruction waits for the queue to stop the camera before leaving it.
    static constexpr std::chrono::milliseconds teardownWait{1000};

    explicit CameraSession(QObject* parent = nullptr);
    ~CameraSession() override;

    // The camera to use from now on; a null device leaves the session without input.
    void configure(const QCameraDevice& device);
    void start();
    void stop();
    // The side of the square pictures, in device pixels.
    void setPictureSide(int side);

    // A new picture, at most one waiting at a time: frames that arrive while the main
    // thread has not taken the last one are dropped, never queued.
    std::function<void(const QImage&)> onPicture;
    // The camera reported that it cannot run (busy, gone, refused).
    std::function<void(const QString& reason)> onFailed;

    // How many queues were left behind hung; for tests and diagnostics.
    int abandonedQueues() const { return abandoned_; }

private:
    // The queue to post to: a fresh one, given the current camera, in place of a hung one.
    CameraQueue& queue();
    void abandonHungQueue();

    std::shared_ptr<CameraShared> shared_;
    std::unique_ptr<CameraQueue> queue_;
    QCameraDevice device_;
    bool running_ = false;
    int side_ = 0;
    int abandoned_ = 0;
};
