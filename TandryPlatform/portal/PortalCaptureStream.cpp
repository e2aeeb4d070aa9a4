/*
 * Runs one screen-cast recording. A set-up thread asks the desktop through the ScreenCast portal,
 * opens a PipeWire video stream on the node it grants, then starts audio. `mutex_`,
 * `stopRequested_` and `asking_` are how that thread and `stopCapture` meet: a stop while the
 * desktop is asking cancels the question, and a stop during set-up makes the thread discard what
 * it built. Outputs are added before `startCapture`. Video samples are counted and queued to each
 * screen output, and only the first failure from either source reaches the delegate.
 */
#include "portal/PortalCaptureStream.h"

#include "pipeline/SerialQueue.h"
#include "portal/PipeWireVideoStream.h"
#include "portal/ScreenCastPortal.h"
#include "portal/WaylandScreenCopy.h"

#include <pthread.h>

PortalCaptureStream::PortalCaptureStream(ContentFilter filter, StreamConfiguration configuration,
                                         StreamDelegate* delegate, std::optional<QString> restoreToken,
                                         std::function<void(const QString&)> onRestoreToken)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(delegate),
      restoreToken_(std::move(restoreToken)), onRestoreToken_(std::move(onRestoreToken))
{
}

// Stops with no completion, which joins the set-up thread before the members it uses are
// destroyed.
PortalCaptureStream::~PortalCaptureStream() { stopCapture({}); }

bool PortalCaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue,
                                          std::string* error)
{
    // `outputs_` is read without a lock by the set-up thread and on PipeWire's thread, so it may
    // only change before capture starts.
    if (setup_.joinable() || video_) {
        if (error)
            *error = "The capture has already started.";
        return false;
    }
    outputs_.push_back({&output, type, &queue});
    return true;
}

void PortalCaptureStream::startCapture(std::function<void(std::optional<std::string>)> completion)
{
    // After a stop has joined the thread, `setup_` is no longer joinable, so the capture can be
    // started again.
    if (setup_.joinable()) {
        completion(std::string("The capture has already started."));
        return;
    }
    // Cleared so that an earlier stop does not cancel this start.
    stopRequested_ = false;
    setup_ = std::thread([this, completion = std::move(completion)] {
        pthread_setname_np(pthread_self(), "tandry.portal");
        auto portal = std::make_unique<ScreenCastPortal>();
        {
            // A stop while the desktop asks the user gives the question up (stopCapture).
            std::lock_guard lock(mutex_);
            // A stop that came before `asking_` was set found nothing to cancel, so the cancel
            // happens here instead.
            if (stopRequested_)
                portal->cancel();
            asking_ = portal.get();
        }
        const bool windowCapture = filter_.kind() == ContentFilter::Kind::window;
        auto started = portal->start(windowCapture ? ScreenCastPortal::window : ScreenCastPortal::monitor,
                                     configuration_.showsCursor, restoreToken_, onRestoreToken_ != nullptr);
        {
            std::lock_guard lock(mutex_);
            // Cleared before the portal can be destroyed, so `stopCapture` never cancels a freed
            // portal.
            asking_ = nullptr;
        }
        if (auto* error = std::get_if<std::string>(&started)) {
            portal.reset();
            completion(*error);
            return;
        }
        const auto& session = std::get<ScreenCastPortal::Started>(started);
        if (session.restoreToken && onRestoreToken_)
            onRestoreToken_(*session.restoreToken);

        PipeWireVideoStream::Settings settings;
        settings.width = configuration_.width;
        settings.height = configuration_.height;
        settings.minimumInterval = configuration_.minimumFrameInterval;
        settings.poolSize = configuration_.queueDepth;
        // For a display, the configured crop is in the display's points, so the crop space is its
        // frame size and the expected pixels are its native frame size.
        if (!windowCapture) {
            const CaptureDisplay& display = filter_.capturedDisplay();
            settings.crop = configuration_.sourceRect;
            settings.cropSpace = display.frame.size();
            settings.expectedPixels = display.nativeFrame.size();
        } else {
            // The window is the chooser's pick: its own size is known from its first picture
            // (the stream's crop or size), the configured size only bounds it.
            settings.sizedByFirstPicture = true;
        }
        auto video = std::make_unique<PipeWireVideoStream>(
            settings, [this](const VideoSample& sample) { deliverVideo(sample, sample.status == FrameStatus::complete); },
            [this](const std::string& message) { failUnexpectedly(message); });
        if (auto error = video->start(session.pipeWireFd, session.stream.nodeID)) {
            video.reset();
            portal.reset();
            completion(*error);
            return;
        }
        // A desktop that sends only what changed since its last copy (the wlroots desktops'
        // portal, whose last copy may be an earlier share's) sends nothing on a still screen:
        // where the compositor lets the screen be copied directly, the recording starts
        // with the current picture instead.
        if (!windowCapture) {
            std::optional<Rect> shared;
            // The shared area is passed only when the stream reports its position. A missing width
            // or height becomes 0.
            if (session.stream.x && session.stream.y)
                shared = Rect{double(*session.stream.x), double(*session.stream.y),
                              double(session.stream.width.value_or(0)), double(session.stream.height.value_or(0))};
            if (auto picture = WaylandScreenCopy::capture(shared, configuration_.showsCursor))
                video->offerFirstPicture(BgraImage{picture->pixels.data(), picture->width, picture->height, picture->stride});
        }
        {
            std::lock_guard lock(mutex_);
            // A stop that arrived during set-up finds no video here. The thread destroys what it
            // built and reports it instead of publishing it, and the stopping thread's join waits
            // for this.
            if (stopRequested_) {
                video.reset();
                portal.reset();
                completion(std::string("The recording was stopped before it began."));
                return;
            }
            video_ = std::move(video);
            portal_ = std::move(portal);
        }
        // Audio starts only after the video is published, so `stopVideo` can find and close it if
        // audio fails.
        if (auto error = startAudio()) {
            stopAudio();
            stopVideo();
            completion(*error);
            return;
        }
        completion(std::nullopt);
    });
}

void PortalCaptureStream::stopCapture(std::function<void()> completion)
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        // The desktop's chooser may be open: it is closed rather than left to a program
        // about to go, and the set-up thread returns at once.
        if (asking_)
            asking_->cancel();
    }
    // Skipped when called on the set-up thread itself, for example from its completion: a thread
    // cannot join itself.
    if (setup_.joinable() && setup_.get_id() != std::this_thread::get_id())
        setup_.join();
    stopVideo();
    stopAudio();
    if (completion)
        completion();
}

void PortalCaptureStream::stopVideo()
{
    // Moved out under the lock but destroyed outside it, so the lock is not held while `stop`
    // blocks on PipeWire's thread.
    std::unique_ptr<PipeWireVideoStream> video;
    std::unique_ptr<ScreenCastPortal> portal;
    {
        std::lock_guard lock(mutex_);
        video = std::move(video_);
        portal = std::move(portal_);
    }
    video.reset(); // no frame is delivered after this
    if (portal)
        portal->close(); // the desktop stops sharing (its indicator goes away)
}

std::optional<std::string> PortalCaptureStream::startAudio()
{
    return audio_.start(outputs_, configuration_.microphoneCaptureDeviceID,
                        [this](const std::string& message) { failUnexpectedly(message); });
}

void PortalCaptureStream::stopAudio() { audio_.stop(); }

PortalCaptureStream::Statistics PortalCaptureStream::statistics() const
{
    std::lock_guard lock(statisticsMutex_);
    return statistics_;
}

void PortalCaptureStream::deliverVideo(const VideoSample& sample, bool complete)
{
    {
        std::lock_guard lock(statisticsMutex_);
        // For example, two complete frames and one idle sample leave the counts at 2 and 1.
        ++(complete ? statistics_.completeFrames : statistics_.idleFrames);
    }
    for (const auto& registered : outputs_)
        if (registered.type == StreamOutputType::screen)
            registered.queue->async([output = registered.output, sample] { output->streamDidOutputVideo(sample); });
}

void PortalCaptureStream::failUnexpectedly(const std::string& message)
{
    // Video and audio may both fail, each on its own thread. The exchange lets only the first
    // failure reach the delegate.
    if (failed_.exchange(true))
        return;
    if (delegate_)
        delegate_->streamDidStopWithError(message);
}
