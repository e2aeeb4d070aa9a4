#include "pipeline/RecordingEngine.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

// Audio more than a minute ahead of what was mixed is a broken time stamp, not a gap.
constexpr int64_t maximumLeadFrames = 48000 * 60;
// The mix waits this long at most for a source that delivers late.
constexpr double maximumLateSeconds = 4.0;
// Mixed audio the writer has not taken yet; beyond this the oldest is given up.
constexpr int64_t maximumUnwrittenFrames = 48000 * 10;
// At a stop, sound captured before it may still be on its way: a source is waited for
// as long as it has been late so far, plus this...
constexpr double stopAudioMarginSeconds = 0.25;
// ...and never longer than this, so a source that went quiet cannot hold up the end (a
// virtual source that hands over two seconds at once still fits).
constexpr double maximumStopAudioWaitSeconds = 2.5;

} // namespace

std::string RecordingEngine::message(const StartError& error)
{
    if (const auto* tandry = std::get_if<TandryError>(&error))
        return tandry->message();
    return std::get<std::string>(error);
}

std::shared_ptr<RecordingEngine> RecordingEngine::create(RecordingConfiguration configuration, RecordingBackend backend)
{
    return std::shared_ptr<RecordingEngine>(new RecordingEngine(std::move(configuration), std::move(backend)));
}

RecordingEngine::RecordingEngine(RecordingConfiguration configuration, RecordingBackend backend)
    : configuration_(std::move(configuration)), backend_(std::move(backend)),
      writerSize_{configuration_.pixelWidth, configuration_.pixelHeight}
{
}

RecordingEngine::~RecordingEngine()
{
    // No sample may arrive while the members go: stop capture, then let the queue run dry.
    stopStream();
    queue_.sync([this] {
        finished_ = true;
        stream_.reset();
    });
}

QCoro::Task<std::optional<RecordingEngine::StartError>> RecordingEngine::start(ContentFilter filter)
{
    auto self = shared_from_this(); // alive until this job ends
    if (!backend_.capture || !backend_.makeWriter)
        co_return StartError{std::string("The screen capture service isn't available.")};

    auto made = backend_.makeWriter(configuration_);
    if (auto* error = std::get_if<TandryError>(&made))
        co_return StartError{*error};
    std::unique_ptr<MovieWriting> writer = std::move(std::get<std::unique_ptr<MovieWriting>>(made));

    StreamConfiguration stream;
    stream.width = int(configuration_.pixelWidth);
    stream.height = int(configuration_.pixelHeight);
    stream.minimumFrameInterval = MediaTime(1, int32_t(configuration_.fps));
    stream.queueDepth = 6;
    stream.showsCursor = configuration_.showsCursor;
    stream.scalesToFit = true;
    stream.preservesAspectRatio = true;
    stream.sourceRect = configuration_.sourceRect;
    if (configuration_.captureSystemAudio) {
        stream.capturesAudio = true;
        stream.excludesCurrentProcessAudio = true;
        stream.sampleRate = 48000;
        stream.channelCount = 2;
    }
    if (configuration_.captureMicrophone) {
        stream.captureMicrophone = true;
        stream.microphoneCaptureDeviceID = configuration_.microphoneDeviceID;
    }
    std::vector<int> sources;
    if (configuration_.captureSystemAudio)
        sources.push_back(int(AudioSource::system));
    if (configuration_.captureMicrophone)
        sources.push_back(int(AudioSource::microphone));

    std::shared_ptr<CaptureStream> capture = backend_.capture->makeStream(filter, stream, this);
    std::string error;
    if (!capture->addStreamOutput(*this, StreamOutputType::screen, queue_, &error)
        || (configuration_.captureSystemAudio && !capture->addStreamOutput(*this, StreamOutputType::audio, queue_, &error))
        || (configuration_.captureMicrophone
            && !capture->addStreamOutput(*this, StreamOutputType::microphone, queue_, &error)))
        co_return StartError{error};

    queue_.sync([&] {
        writer_ = std::move(writer);
        if (!sources.empty())
            mixer_.emplace(sources, mixerLatencyFrames);
        audioSourceCount_ = sources.size();
        stream_ = capture;
    });

    auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
    promise->start();
    QFuture<std::optional<std::string>> started = promise->future();
    capture->startCapture([promise](std::optional<std::string> failure) {
        promise->addResult(std::move(failure));
        promise->finish();
    });
    std::optional<std::string> failure = co_await started;
    if (failure) {
        queue_.sync([this] {
            if (writer_)
                writer_->cancel();
            writer_.reset();
            stream_.reset();
        });
        co_return StartError{*failure};
    }
    co_return std::nullopt;
}

MediaTime RecordingEngine::now() const
{
    return backend_.hostClock ? backend_.hostClock() : MediaTime::hostNow();
}

void RecordingEngine::pause()
{
    // Stamped here, on the caller's thread: the paused span is the user's, cut at the
    // frames that bound it.
    const MediaTime now = this->now();
    queue_.async([this, now] {
        if (!timeline_.hasStarted()) {
            timeline_.pause(now);
            return;
        }
        if (resumeAskedAt_) {
            // Paused again before the resume found its frame: still the one pause.
            resumeAskedAt_.reset();
            releaseHeldAudio();
            return;
        }
        if (!timeline_.isPaused() && !pauseAskedAt_)
            pauseAskedAt_ = now;
    });
}

void RecordingEngine::resume()
{
    const MediaTime now = this->now();
    queue_.async([this, now] {
        if (!timeline_.hasStarted()) {
            timeline_.resume(now);
            return;
        }
        // Each source's sound goes on where it stopped: the cut and the join are at the
        // same instants of the capture, so placing it by its stamps again would only add
        // their jitter, a gap of silence or an overlap.
        if ((timeline_.isPaused() || pauseAskedAt_) && !resumeAskedAt_)
            resumeAskedAt_ = now;
    });
}

double RecordingEngine::elapsedSeconds()
{
    const MediaTime now = this->now();
    double seconds = 0;
    queue_.sync([&] {
        const MediaTime at = pauseAskedAt_ && *pauseAskedAt_ < now ? *pauseAskedAt_ : now;
        seconds = timeline_.elapsed(at).seconds();
    });
    return seconds;
}

int64_t RecordingEngine::droppedVideoFrames()
{
    int64_t dropped = 0;
    queue_.sync([&] { dropped = writer_ ? writer_->droppedVideoFrames() : 0; });
    return dropped;
}

int64_t RecordingEngine::writtenVideoFrames()
{
    int64_t written = 0;
    queue_.sync([&] { written = writtenFrames_; });
    return written;
}

void RecordingEngine::stopStream(std::shared_ptr<CaptureStream> stream)
{
    // Stopping a capture stream joins its threads: two stops at once would join them twice.
    std::lock_guard lock(streamStopMutex_);
    if (streamStopped_)
        return;
    if (!stream)
        queue_.sync([&] { stream = stream_; });
    if (!stream)
        return;
    stream->stopCapture(nullptr); // its own error, if any, does not matter now
    streamStopped_ = true;
}

std::shared_future<RecordingOutcome> RecordingEngine::finalize()
{
    std::lock_guard lock(finalizeMutex_);
    if (finalized_)
        return *finalized_;
    auto promise = std::make_shared<std::promise<RecordingOutcome>>();
    std::shared_future<RecordingOutcome> outcome = promise->get_future().share();
    finalized_ = outcome;
    // `this` only: the destructor drains the queue first, and a strong reference here could
    // make the queue thread destroy its own engine.
    queue_.async([this, promise, outcome] {
        if (finished_ || !writer_) {
            promise->set_value(TandryError::nothingRecorded());
            return;
        }
        // A pause or resume still waiting for its frame takes effect at the user's moment,
        // and the sound held for it is written.
        if (pauseAskedAt_)
            cutAt(*pauseAskedAt_);
        if (timeline_.isPaused() && resumeAskedAt_)
            joinAt(*resumeAskedAt_, false);
        releaseHeldAudio();
        heldAudio_.clear();
        finished_ = true;
        closing_ = outcome;
        if (mixer_)
            while (auto block = mixer_->pull(true))
                writeAudio(std::move(*block));
        flushUnwrittenAudio();
        const MediaTime endTime = timeline_.elapsed(endAt_ ? *endAt_ : now());
        lastVideoSample_.reset();
        stream_.reset();
        // The writer stays owned here until the engine goes: it must not be destroyed
        // inside its own completion.
        MovieWriting* writer = writer_.get();
        const std::filesystem::path url = writer->url();
        writer->finish(endTime, [promise, url](std::optional<TandryError> error) {
            if (error)
                promise->set_value(*error);
            else
                promise->set_value(url);
        });
    });
    return outcome;
}

RecordingOutcome RecordingEngine::stopAndFinalize()
{
    awaitSoundUpToTheStop();
    stopStream();
    return finalize().get();
}

void RecordingEngine::awaitSoundUpToTheStop()
{
    const MediaTime stopAt = now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    queue_.sync([&] {
        if (finished_ || !writer_ || !timeline_.hasStarted() || endAt_)
            return;
        endAt_ = stopAt;
        if (!mixer_)
            return;
        double wait = std::clamp(latestAudioSeconds_ + stopAudioMarginSeconds, 0.0, maximumStopAudioWaitSeconds);
        // A source that has delivered nothing yet may just be one that delivers seconds at
        // once: a short recording waits for its first delivery too.
        if (deliveredAudioUpTo_.size() < audioSourceCount_)
            wait = std::max(wait, maximumStopAudioWaitSeconds - timeline_.elapsed(stopAt).seconds());
        deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(wait));
    });
    while (deadline && std::chrono::steady_clock::now() < *deadline) {
        bool arrived = false;
        queue_.sync([&] {
            arrived = deliveredAudioUpTo_.size() == audioSourceCount_
                && std::all_of(deliveredAudioUpTo_.begin(), deliveredAudioUpTo_.end(),
                               [&](const auto& delivered) { return !(delivered.second < stopAt); });
            arrived = arrived || finished_;
        });
        if (arrived)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RecordingOutcome RecordingEngine::stopAndDelete()
{
    // The unfinished file goes first, before the stream stops: stopping a stream that is
    // still starting can take seconds, more than a quit waits.
    std::optional<std::shared_future<RecordingOutcome>> closing;
    queue_.sync([&] {
        closing = closing_;
        if (closing)
            return;
        finished_ = true;
        if (writer_)
            writer_->cancel();
        writer_.reset();
        lastVideoSample_.reset();
    });
    stopStream();
    // The stream ended on its own, or a stop came first, and the file was finished: a
    // discard still deletes it.
    if (closing)
        if (const auto* file = std::get_if<std::filesystem::path>(&closing->get())) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
    queue_.sync([this] {
        stream_.reset();
        lastVideoSample_.reset();
    });
    return TandryError::nothingRecorded();
}

QFuture<RecordingOutcome> RecordingEngine::end(Ending ending)
{
    std::lock_guard lock(endMutex_);
    if (ending_ && (ending == Ending::keep || endingKind_ == Ending::discard))
        return *ending_;
    std::optional<QFuture<RecordingOutcome>> before = ending_;
    auto promise = std::make_shared<QPromise<RecordingOutcome>>();
    promise->start();
    ending_ = promise->future();
    endingKind_ = ending;
    // A thread of its own: an end may block for seconds, and must never wait for a pool
    // thread nor for the main thread, which may be the one waiting for it at quit.
    std::thread([self = shared_from_this(), promise, ending, before]() mutable {
        if (before)
            before->waitForFinished();
        promise->addResult(ending == Ending::keep ? self->stopAndFinalize() : self->stopAndDelete());
        promise->finish();
        promise.reset();
        self.reset(); // possibly the last reference: the engine may go here, off its queue
    }).detach();
    return *ending_;
}

bool RecordingEngine::endRequested()
{
    std::lock_guard lock(endMutex_);
    return ending_.has_value();
}

// Awaited futures are always named locals: GCC 12 destroys temporaries of a co_await
// expression twice.
QCoro::Task<RecordingOutcome> RecordingEngine::stop()
{
    auto self = shared_from_this();
    QFuture<RecordingOutcome> ended = end(Ending::keep);
    co_await ended;
    co_return ended.result();
}

QCoro::Task<void> RecordingEngine::cancel()
{
    auto self = shared_from_this();
    QFuture<RecordingOutcome> ended = end(Ending::discard);
    co_await ended;
}

RecordingOutcome RecordingEngine::stopAndWait()
{
    QFuture<RecordingOutcome> ended = end(Ending::keep);
    ended.waitForFinished();
    return ended.result();
}

void RecordingEngine::cancelAndWait() { end(Ending::discard).waitForFinished(); }

std::string RecordingEngine::unexpectedStopReason()
{
    std::lock_guard lock(endMutex_);
    return unexpectedStopReason_;
}

void RecordingEngine::streamDidStopWithError(const std::string& message)
{
    {
        std::lock_guard lock(endMutex_);
        if (unexpectedStopReason_.empty())
            unexpectedStopReason_ = message;
    }
    std::weak_ptr<RecordingEngine> weak = weak_from_this();
    if (weak.expired())
        return;
    queue_.async([weak] {
        if (auto self = weak.lock())
            self->endUnasked(false); // capture has stopped already
    });
}

void RecordingEngine::endUnasked(bool stopCapture)
{
    if (finished_ || endingUnasked_)
        return;
    endingUnasked_ = true;
    std::weak_ptr<RecordingEngine> weak = weak_from_this();
    // Taken now: the finalise body below lets go of the engine's own reference.
    std::shared_ptr<CaptureStream> stream = stopCapture ? stream_ : nullptr;
    std::shared_future<RecordingOutcome> outcome = finalize();
    // Stopping capture joins its threads and the finalise body runs on this queue, so the
    // waits happen on a thread of their own; the report goes to the main thread.
    std::thread([weak, outcome, stream] {
        if (stream)
            if (auto self = weak.lock())
                self->stopStream(stream);
        RecordingOutcome result = outcome.get();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, result] {
                // A stop, discard or quit asked for since reports the end itself.
                if (auto engine = weak.lock(); engine && engine->onUnexpectedStop && !engine->endRequested())
                    engine->onUnexpectedStop(result);
            },
            Qt::QueuedConnection);
    }).detach();
}

void RecordingEngine::streamDidOutputVideo(const VideoSample& sample)
{
    if (finished_ || !writer_)
        return;
    // A failed write or a nearly full disk ends the recording at once, keeping what plays.
    if (writer_->shouldEnd()) {
        endUnasked(true);
        return;
    }
    drainUnwrittenAudio();
    const MediaTime p = sample.presentationTime;
    // Past the stop moment, while late sound is awaited.
    if (endAt_ && !(p < *endAt_))
        return;
    const bool hasPicture = sample.status == FrameStatus::complete && sample.frame;
    if (!timeline_.hasStarted()) {
        // Idle, blank and other notices carry no new picture.
        if (!hasPicture || timeline_.isPaused())
            return;
        if (!sizeWriterFor(*sample.frame)) {
            endUnasked(true);
            return;
        }
        timeline_.startIfNeeded(p);
        // File time zero is this frame. A writer that cannot begin never will: the
        // recording then ends with nothing recorded.
        if (!writer_->isStarted() && !writer_->beginWriting())
            return;
        writePicture(sample, p, MediaTime::zero());
        // The sound captured from this frame on, some of which came before it.
        releaseHeldAudio();
        return;
    }
    const bool joined = takePauseAndResume(p, hasPicture);
    if (timeline_.isPaused()) {
        // Not written, but the newest picture is what the screen shows at the join.
        if (hasPicture)
            pausedPicture_ = sample;
    } else if (const std::optional<MediaTime> t = timeline_.map(p)) {
        if (hasPicture)
            writePicture(sample, p, *t);
        else if (!joined)
            // Frames arrive in capture order, so no newer picture can come from before
            // this time any more: the still picture can safely be repeated up to it.
            repeatStillPicture(*t);
    }
    if (!heldAudio_.empty())
        releaseHeldAudio();
}

bool RecordingEngine::sizeWriterFor(const VideoFrame& firstPicture)
{
    const PixelSize size{firstPicture.width(), firstPicture.height()};
    if (size == writerSize_ || writer_->isStarted())
        return true;
    RecordingConfiguration resized = configuration_;
    resized.pixelWidth = size.width;
    resized.pixelHeight = size.height;
    writer_->cancel(); // its empty file goes, so the new writer can take the name
    auto made = backend_.makeWriter(resized);
    auto* writer = std::get_if<std::unique_ptr<MovieWriting>>(&made);
    if (!writer)
        return false;
    writer_ = std::move(*writer);
    writerSize_ = size;
    return true;
}

void RecordingEngine::writePicture(const VideoSample& sample, MediaTime captureTime, MediaTime fileTime)
{
    MediaTime at = fileTime;
    // A repeat written for the sound can lie past a newer picture that was grabbed before
    // it but delivered after: the picture then goes right after the repeat instead of
    // being refused as not later.
    if (const auto last = writer_->lastVideoTime();
        last && at <= *last && lastRealFrameTime_ && captureTime > *lastRealFrameTime_)
        at = *last + MediaTime(1, MediaTime::hostTimescale);
    if (writer_->appendVideo(sample, at)) {
        lastVideoSample_ = sample;
        lastRealFrameTime_ = captureTime;
        ++writtenFrames_;
    }
}

bool RecordingEngine::takePauseAndResume(MediaTime frameTime, bool hasPicture)
{
    const auto waited = [&](MediaTime asked) { return (frameTime - asked).seconds() >= joinWaitSeconds; };
    if (pauseAskedAt_ && !(frameTime < *pauseAskedAt_))
        cutAt(waited(*pauseAskedAt_) ? *pauseAskedAt_ : frameTime);
    if (timeline_.isPaused() && resumeAskedAt_ && !(frameTime < *resumeAskedAt_)) {
        const MediaTime at = waited(*resumeAskedAt_) ? *resumeAskedAt_ : frameTime;
        joinAt(at, hasPicture && at == frameTime);
        return true;
    }
    return false;
}

void RecordingEngine::settlePauseAndResume(MediaTime reached)
{
    if (pauseAskedAt_ && (reached - *pauseAskedAt_).seconds() >= joinWaitSeconds)
        cutAt(*pauseAskedAt_);
    if (timeline_.isPaused() && resumeAskedAt_ && (reached - *resumeAskedAt_).seconds() >= joinWaitSeconds)
        joinAt(*resumeAskedAt_, false);
}

void RecordingEngine::cutAt(MediaTime t)
{
    timeline_.pause(t);
    pauseAskedAt_.reset();
    pausedPicture_.reset();
}

void RecordingEngine::joinAt(MediaTime t, bool frameBringsPicture)
{
    const std::optional<MediaTime> cut = timeline_.pauseBegan();
    timeline_.resume(t);
    resumeAskedAt_.reset();
    if (cut && timeline_.origin()) {
        const MediaTime from = MediaTime::max(*cut, *timeline_.origin());
        if (from < t)
            removedSpans_.emplace_back(from, t);
    }
    if (pausedPicture_ && !frameBringsPicture)
        if (const std::optional<MediaTime> at = timeline_.map(t))
            writePicture(*pausedPicture_, t, *at);
    pausedPicture_.reset();
}

void RecordingEngine::writeAudio(AudioMixer::Block block)
{
    unwrittenFrames_ += block.frameCount();
    unwrittenAudio_.push_back(std::move(block));
    drainUnwrittenAudio();
}

void RecordingEngine::drainUnwrittenAudio()
{
    if (!writer_)
        return;
    while (!unwrittenAudio_.empty() && writer_->appendAudio(unwrittenAudio_.front())) {
        unwrittenFrames_ -= unwrittenAudio_.front().frameCount();
        unwrittenAudio_.pop_front();
    }
    // A writer that takes nothing any more (it failed) must not make this grow afterAll.
    while (unwrittenFrames_ > maximumUnwrittenFrames && !unwrittenAudio_.empty()) {
        unwrittenFrames_ -= unwrittenAudio_.front().frameCount();
        unwrittenAudio_.pop_front();
    }
}

void RecordingEngine::flushUnwrittenAudio()
{
    // The writer's encoder empties its queue on its own thread; the recording has
    // finished, so nothing else is waiting on this queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    drainUnwrittenAudio();
    while (!unwrittenAudio_.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drainUnwrittenAudio();
    }
    unwrittenAudio_.clear();
    unwrittenFrames_ = 0;
}

void RecordingEngine::repeatStillPicture(MediaTime fileTime)
{
    if (!lastVideoSample_ || !writer_)
        return;
    const MediaTime step = MediaTime::fromSeconds(stillRepeatSeconds, MediaTime::hostTimescale);
    std::optional<MediaTime> last = writer_->lastVideoTime();
    // Each repeat is half a second after the frame before it, up to `fileTime`; an
    // encoder that cannot take one now gets the rest on a later call.
    while (last && !(fileTime - *last < step)) {
        const MediaTime at = *last + step;
        if (!writer_->appendVideo(*lastVideoSample_, at))
            break;
        last = at;
    }
}

void RecordingEngine::streamDidOutputAudio(StreamOutputType type, const AudioSample& sample)
{
    if (type == StreamOutputType::audio)
        handleAudio(AudioSource::system, sample);
    else if (type == StreamOutputType::microphone)
        handleAudio(AudioSource::microphone, sample);
}

bool RecordingEngine::mustHoldAudio(const AudioSample& sample) const
{
    if (!timeline_.hasStarted())
        return true;
    const double rate = sample.format ? sample.format->sampleRate : 0;
    const MediaTime end = sample.presentationTime
                          + MediaTime::fromSeconds(rate > 0 ? double(sample.frameCount) / rate : 0, MediaTime::hostTimescale);
    if (pauseAskedAt_ && *pauseAskedAt_ < end)
        return true;
    return timeline_.isPaused() && resumeAskedAt_ && *resumeAskedAt_ < end;
}

void RecordingEngine::releaseHeldAudio()
{
    std::deque<HeldAudio> held;
    held.swap(heldAudio_);
    bool waiting[2] = {false, false};
    for (HeldAudio& h : held) {
        bool& sourceWaits = waiting[h.source == AudioSource::system ? 0 : 1];
        sourceWaits = sourceWaits || mustHoldAudio(h.sample);
        if (sourceWaits)
            heldAudio_.push_back(std::move(h));
        else
            writeAudioSample(h.source, h.sample, h.arrivedAt);
    }
}

void RecordingEngine::handleAudio(AudioSource source, const AudioSample& sample)
{
    if (finished_ || !writer_)
        return;
    if (writer_->shouldEnd()) {
        endUnasked(true);
        return;
    }
    drainUnwrittenAudio();
    const MediaTime arrivedAt = now();
    heldAudio_.push_back({source, sample, arrivedAt});
    if (!timeline_.hasStarted()) {
        // Waits for the first picture, which may come after sound captured after it.
        while ((sample.presentationTime - heldAudio_.front().sample.presentationTime).seconds() > preRollSeconds)
            heldAudio_.pop_front();
        return;
    }
    const double rate = sample.format ? sample.format->sampleRate : 0;
    const double blockSeconds = rate > 0 ? double(sample.frameCount) / rate : 0;
    {
        const MediaTime blockEnd = sample.presentationTime + MediaTime::fromSeconds(blockSeconds, MediaTime::hostTimescale);
        auto [delivered, first] = deliveredAudioUpTo_.try_emplace(source, blockEnd);
        if (!first && delivered->second < blockEnd)
            delivered->second = blockEnd;
        const double lateSeconds = (arrivedAt - blockEnd).seconds();
        if (lateSeconds > latestAudioSeconds_ && lateSeconds < maximumLateSeconds)
            latestAudioSeconds_ = lateSeconds;
    }
    // Sound this far past a pause or resume without a frame at it: the frame is not coming.
    settlePauseAndResume(sample.presentationTime);
    releaseHeldAudio();
}

void RecordingEngine::writeAudioSample(AudioSource source, const AudioSample& sample, MediaTime arrivedAt)
{
    const double rate = sample.format ? sample.format->sampleRate : 0;
    const double blockSeconds = rate > 0 ? double(sample.frameCount) / rate : 0;
    if (!(blockSeconds > 0))
        return;
    const MediaTime p0 = sample.presentationTime;
    const MediaTime origin = *timeline_.origin();
    // Each source's sound is laid on its own unbroken line, frame n being capture time
    // origin + n / 48 000, paused stretches included: blocks captured while paused are
    // placed and converted too, only not written. A pause then takes out exactly the
    // frames of its span, so the sound after it goes on where it stopped, in step with
    // the picture, whatever the jitter of the blocks at either end.
    const auto lineFrame = [&](MediaTime t) { return std::llround((t - origin).seconds() * AudioDriftCompensator::sampleRate); };
    const double stampFrame = (p0 - origin).seconds() * AudioDriftCompensator::sampleRate;
    // Audio more than a minute ahead of what was mixed is a broken time stamp, not a gap.
    int64_t removedFrames = 0;
    for (const auto& [from, to] : removedSpans_)
        removedFrames += lineFrame(to) - lineFrame(from);
    if (mixer_ && stampFrame - double(removedFrames) - double(mixer_->emittedFrames()) > double(maximumLeadFrames))
        return;

    auto& converter = converters_[source];
    if (!converter && backend_.makeConverter)
        converter = backend_.makeConverter();
    if (!converter)
        return;
    // Consecutive blocks are butted together; the converter stretches them by a hair so
    // they keep up with their stamps while the source's clock drifts.
    AudioDriftCompensator& compensator = compensators_[source];
    const AudioDriftCompensator::Placement placement = compensator.place(stampFrame, blockSeconds);
    converter->setRateCorrection(placement.rateCorrection);
    std::optional<std::vector<float>> samples = converter->convert(sample);
    if (!samples || samples->empty())
        return;
    const int64_t start = placement.startFrame;
    const int64_t end = start + int64_t(samples->size() / 2);
    compensator.advance(end - start);

    // What of [start, end) on the line is recorded: nothing before the first picture, in
    // a removed span, after the cut of the pause under way, or after the stop. Each
    // recorded piece goes to its file frame: its line frame less the spans before it.
    std::vector<std::pair<int64_t, int64_t>> kept{{std::max<int64_t>(start, 0), end}};
    const auto remove = [&](int64_t from, int64_t to) {
        std::vector<std::pair<int64_t, int64_t>> rest;
        for (const auto& [a, b] : kept) {
            if (a < std::min(b, from))
                rest.emplace_back(a, std::min(b, from));
            if (std::max(a, to) < b)
                rest.emplace_back(std::max(a, to), b);
        }
        kept.swap(rest);
    };
    for (const auto& [from, to] : removedSpans_)
        remove(lineFrame(from), lineFrame(to));
    if (timeline_.isPaused())
        remove(lineFrame(*timeline_.pauseBegan()), end);
    if (endAt_)
        remove(lineFrame(*endAt_), end);
    std::erase_if(kept, [](const auto& piece) { return !(piece.first < piece.second); });
    if (kept.empty())
        return;
    const auto fileFrame = [&](int64_t line) {
        int64_t before = 0;
        for (const auto& [from, to] : removedSpans_)
            if (lineFrame(to) <= line)
                before += lineFrame(to) - lineFrame(from);
        return line - before;
    };
    const MediaTime t(fileFrame(kept.front().first), int32_t(AudioDriftCompensator::sampleRate));

    if (mixer_) {
        // A source that hands over its sound late (seconds at once, as some virtual
        // sources do) holds the mix back that long rather than being mixed as silence.
        const double lateSeconds = (arrivedAt - p0).seconds() - blockSeconds;
        if (lateSeconds > 0 && lateSeconds < maximumLateSeconds)
            mixer_->raiseMaxLatencyFrames(std::llround((lateSeconds + 0.1) * AudioDriftCompensator::sampleRate));
        for (const auto& [a, b] : kept)
            mixer_->push(int(source), fileFrame(a),
                         std::vector<float>(samples->begin() + 2 * (a - start), samples->begin() + 2 * (b - start)));
        while (auto block = mixer_->pull(false))
            writeAudio(std::move(*block));
    }

    // While the screen stands still the picture is repeated, so video keeps pace with
    // the sound. A newer picture delivered later is still written (streamDidOutputVideo).
    const auto lastVideo = writer_->lastVideoTime();
    if (!timeline_.isPaused() && lastVideoSample_ && lastVideo && (t - *lastVideo).seconds() > stillRepeatSeconds)
        writer_->appendVideo(*lastVideoSample_, t);
}
