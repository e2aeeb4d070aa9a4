/*
 * Runs an X11 capture on a single grabber thread. startCapture launches the thread. run opens the
 * grabber and the audio recorders, reports through the completion, then loops in capture until
 * stopRequested_ is set or the target is lost. stopCapture and the destructor set the flag, join
 * the thread, then stop the audio. Video goes to every screen output's queue. Failures from the
 * grabber or from a recorder thread reach the delegate once through failed_. statisticsMutex_
 * guards the counters that statistics() reads from other threads.
 */
#include "x11/X11CaptureStream.h"

#include "pipeline/FramePacer.h"
#include "pipeline/SerialQueue.h"
#include "x11/X11ScreenGrabber.h"

#include <pthread.h>

#include <mutex>
#include <utility>

namespace {

int64_t nowNanoseconds() { return MediaTime::hostNow().value(); }

} // namespace

X11CaptureStream::X11CaptureStream(ContentFilter filter, StreamConfiguration configuration, StreamDelegate* delegate)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(delegate)
{
}

X11CaptureStream::~X11CaptureStream()
{
    // The flag is set before joining so a running loop ends; audio stops only once the grabber is
    // gone.
    stopRequested_ = true;
    if (thread_.joinable())
        thread_.join();
    stopAudio();
}

bool X11CaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string* error)
{
    // Once the thread exists it reads outputs_, so the list must not change under it.
    if (thread_.joinable()) {
        if (error)
            *error = "The capture has already started.";
        return false;
    }
    outputs_.push_back({&output, type, &queue});
    return true;
}

void X11CaptureStream::startCapture(std::function<void(std::optional<std::string>)> completion)
{
    if (thread_.joinable()) {
        completion(std::string("The capture has already started."));
        return;
    }
    // Reset here because an earlier stopCapture leaves it set.
    stopRequested_ = false;
    thread_ = std::thread([this, completion = std::move(completion)]() mutable {
        pthread_setname_np(pthread_self(), "tandry.grab");
        run(std::move(completion));
    });
}

void X11CaptureStream::stopCapture(std::function<void()> completion)
{
    stopRequested_ = true;
    // Called on the grabber thread itself, from a completion or the delegate, the thread cannot
    // join itself; only the flag is set, and the loop ends after its current look.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    stopAudio();
    if (completion)
        completion();
}

std::optional<std::string> X11CaptureStream::startAudio()
{
    // Recorder failures arrive on the recorders' threads and share the once-only report with
    // grabber failures.
    return audio_.start(outputs_, configuration_.microphoneCaptureDeviceID,
                        [this](const std::string& message) { failUnexpectedly(message); });
}

void X11CaptureStream::stopAudio() { audio_.stop(); }

X11CaptureStream::Statistics X11CaptureStream::statistics() const
{
    std::lock_guard lock(statisticsMutex_);
    return statistics_;
}

void X11CaptureStream::deliverVideo(const VideoSample& sample)
{
    // Audio outputs are skipped because they receive their samples from the recorders.
    for (const auto& registered : outputs_)
        if (registered.type == StreamOutputType::screen)
            registered.queue->async([output = registered.output, sample] { output->streamDidOutputVideo(sample); });
}

void X11CaptureStream::failUnexpectedly(const std::string& message)
{
    // exchange lets only the first caller, on whatever thread, tell the delegate.
    if (failed_.exchange(true))
        return;
    if (delegate_)
        delegate_->streamDidStopWithError(message);
}

void X11CaptureStream::run(std::function<void(std::optional<std::string>)> completion)
{
    // The grabber and its X connection live on this thread's stack for the whole capture.
    X11ScreenGrabber g;
    if (auto error = open(g)) {
        completion(*error);
        return;
    }
    if (auto error = startAudio()) {
        // Recorders started before the one that failed are stopped before the failure is reported.
        stopAudio();
        completion(*error);
        return;
    }
    // Success is reported before the first look, still on the grabber thread.
    completion(std::nullopt);
    capture(g);
    g.release();
}

// Connects, finds the recorded region and starts watching it for changes.
std::optional<std::string> X11CaptureStream::open(X11ScreenGrabber& g)
{
    if (!g.x.ok())
        return "The X display can't be reached, so the screen can't be recorded.";
    g.root = g.x.root();
    // Both sizes must be positive and even, since NV12 halves the chroma in each direction:
    // 1280×720 passes, 1280×721 does not.
    if (configuration_.width <= 0 || configuration_.height <= 0 || configuration_.width % 2 || configuration_.height % 2)
        return "The recording size isn't supported.";
    if (auto error = g.checkExtensions())
        return error;
    g.windowCapture = filter_.kind() == ContentFilter::Kind::window;
    g.window = filter_.capturedWindow().windowID;
    if (auto error = g.windowCapture ? g.resolveWindow() : g.resolveDisplayRegion(filter_, configuration_))
        return error;
    return g.watchChanges(configuration_);
}

// Looks at the region once per minimum frame interval and sends a picture when something
// changed in it (or the pointer moved), an idle sample while nothing did, until stopped or
// the target is gone.
void X11CaptureStream::capture(X11ScreenGrabber& g)
{
    FramePacer pacer(configuration_.minimumFrameInterval);
    pacer.start();
    // Starts the display-check clock at the moment pacing begins.
    g.lastDisplayCheck = pacer.now();
    while (!stopRequested_) {
        // The wait is given the stop flag, so a stop can end it before the next look is due.
        g.sleepUntil(pacer.nextLook(), stopRequested_);
        if (stopRequested_)
            break;
        const int64_t lookStart = pacer.beginLook();
        g.drainEvents();
        if (auto lost = g.checkTarget(lookStart)) {
            failUnexpectedly(*lost);
            break;
        }
        g.takeDamage();
        X11ScreenGrabber::Cursor cursor = g.readCursor(configuration_.showsCursor);

        // With no change seen, only an idle sample may go out, at the pacer's idle interval.
        if (!g.dirty) {
            if (pacer.idleDue(lookStart)) {
                deliverVideo({nullptr, MediaTime(lookStart, MediaTime::hostTimescale), FrameStatus::idle});
                std::lock_guard lock(statisticsMutex_);
                ++statistics_.idleFrames;
            }
            continue;
        }
        const int frameIndex = g.freeFrame();
        if (frameIndex < 0) {
            std::lock_guard lock(statisticsMutex_);
            ++statistics_.skippedNoBuffer;
            continue; // stays dirty: the next look tries again
        }
        X11ScreenGrabber::Picture picture;
        const X11ScreenGrabber::Read read = g.readPicture(picture);
        if (read == X11ScreenGrabber::Read::failed) {
            failUnexpectedly("The recorded window was closed.");
            break;
        }
        // When nothing was read or the conversion failed, dirty stays set and the next look tries
        // again.
        if (read == X11ScreenGrabber::Read::nothing || !g.convertInto(picture, cursor, frameIndex))
            continue;
        const int64_t grabTime = picture.grabTime;
        g.dirty = false;
        // Pictures are at least one interval apart even after a late look.
        pacer.pictureSent(grabTime);
        deliverVideo({g.pool[size_t(frameIndex)], MediaTime(grabTime, MediaTime::hostTimescale), FrameStatus::complete});
        std::lock_guard lock(statisticsMutex_);
        ++statistics_.completeFrames;
        // Counted from the grab time to now, so it includes cursor drawing, conversion and
        // queueing the sample.
        statistics_.grabNanoseconds += uint64_t(nowNanoseconds() - grabTime);
    }
}
