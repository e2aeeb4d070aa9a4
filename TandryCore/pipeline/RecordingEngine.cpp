#include "pipeline/RecordingEngine.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// At the end, the writer is given this long to take the sound it has not taken yet.
constexpr auto lastSoundHandOver = std::chrono::seconds(3);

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
      writerSize_{configuration_.pixelWidth, configuration_.pixelHeight},
      end_(RecordingEnd::Steps{
          .markStop = [this] { return markStop(); },
          .abandon = [this] { return abandon(); },
          .stopCapture = [this](std::shared_ptr<CaptureStream> stream) { stopStream(std::move(stream)); },
          .beginClosing = [this] { queue_.sync([this] { beginClosing(); }); },
          .reportUnasked = [this](RecordingOutcome outcome) { reportUnasked(std::move(outcome)); },
      })
{
}

RecordingEngine::~RecordingEngine()
{
    end_.join();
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
    std::vector<AudioSource> sources;
    if (configuration_.captureSystemAudio)
        sources.push_back(AudioSource::system);
    if (configuration_.captureMicrophone)
        sources.push_back(AudioSource::microphone);

    std::shared_ptr<CaptureStream> capture = backend_.capture->makeStream(filter, stream, this);
    std::string error;
    if (!capture->addStreamOutput(*this, StreamOutputType::screen, queue_, &error)
        || (configuration_.captureSystemAudio && !capture->addStreamOutput(*this, StreamOutputType::audio, queue_, &error))
        || (configuration_.captureMicrophone
            && !capture->addStreamOutput(*this, StreamOutputType::microphone, queue_, &error)))
        co_return StartError{error};

    queue_.sync([&] {
        writer_ = std::move(writer);
        audio_.emplace(sources, backend_.makeConverter);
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

// --- the end -------------------------------------------------------------------------------

std::optional<std::chrono::steady_clock::time_point> RecordingEngine::markStop()
{
    const MediaTime stopAt = now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    queue_.sync([&] {
        if (finished_ || !writer_ || !timeline_.hasStarted() || endAt_)
            return;
        endAt_ = stopAt;
        if (!audio_->hasSources() || audio_->deliveredUpTo(stopAt))
            return;
        const double wait = audio_->stopWaitSeconds(timeline_.elapsed(stopAt).seconds());
        deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(wait));
    });
    return deadline;
}

bool RecordingEngine::abandon()
{
    bool closingBegun = false;
    queue_.sync([&] {
        closingBegun = closingBegun_;
        if (closingBegun)
            return;
        finished_ = true;
        if (writer_)
            writer_->cancel();
        writer_.reset();
        lastVideoSample_.reset();
    });
    stopStream();
    if (closingBegun)
        return false;
    queue_.sync([this] {
        stream_.reset();
        lastVideoSample_.reset();
    });
    return true;
}

void RecordingEngine::stopStream(std::shared_ptr<CaptureStream> stream)
{
    // Only the end thread and the destructor (once that thread is joined) come here, so
    // the stream's threads are never joined twice at once.
    if (streamStopped_)
        return;
    if (!stream)
        queue_.sync([&] { stream = stream_; });
    if (!stream)
        return;
    stream->stopCapture(nullptr); // its own error, if any, does not matter now
    streamStopped_ = true;
    end_.captureStopped();
}

void RecordingEngine::beginClosing()
{
    if (closingBegun_)
        return;
    closingBegun_ = true;
    if (finished_ || !writer_) {
        end_.closed(TandryError::nothingRecorded());
        return;
    }
    // A pause or resume still waiting for its frame takes effect at the user's moment, and
    // the sound held for it is written.
    if (pauseAskedAt_)
        cutAt(*pauseAskedAt_);
    if (timeline_.isPaused() && resumeAskedAt_)
        joinAt(*resumeAskedAt_, false);
    releaseHeldAudio();
    heldAudio_.clear();
    finished_ = true;
    Closing closing;
    closing.endTime = timeline_.elapsed(endAt_ ? *endAt_ : now());
    closing.unwrittenAudio = audio_->finish(*writer_, closing.endTime);
    lastVideoSample_.reset();
    stream_.reset();
    auto left = std::make_shared<Closing>(std::move(closing));
    end_.closeWith([this, left] { completeClosing(std::move(*left)); });
}

void RecordingEngine::completeClosing(Closing closing)
{
    // Nothing on the queue calls the writer any more. It stays owned by the engine until
    // the engine goes: it must not be destroyed inside its own completion.
    MovieWriting* writer = writer_.get();
    const auto until = std::chrono::steady_clock::now() + lastSoundHandOver;
    for (const AudioMixer::Block& block : closing.unwrittenAudio)
        if (!writer->appendAudio(block)
            && !(writer->waitForAudioRoom(block.frameCount(), until) && writer->appendAudio(block)))
            break; // the writer takes nothing more in time
    const std::filesystem::path url = writer->url();
    writer->finish(closing.endTime, [this, url](std::optional<TandryError> error) {
        if (error)
            end_.closed(*error);
        else
            end_.closed(url);
    });
}

void RecordingEngine::reportUnasked(RecordingOutcome outcome)
{
    std::weak_ptr<RecordingEngine> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, outcome = std::move(outcome)] {
            // A stop, discard or quit asked for since reports the end itself.
            if (auto engine = weak.lock(); engine && engine->onUnexpectedStop && !engine->end_.requested())
                engine->onUnexpectedStop(outcome);
        },
        Qt::QueuedConnection);
}

// Awaited futures are always named locals: GCC 12 destroys temporaries of a co_await
// expression twice.
QCoro::Task<RecordingOutcome> RecordingEngine::stop()
{
    auto self = shared_from_this();
    QFuture<RecordingOutcome> ended = end_.ask(RecordingEnd::Ending::keep);
    co_await ended;
    co_return ended.result();
}

QCoro::Task<void> RecordingEngine::cancel()
{
    auto self = shared_from_this();
    QFuture<RecordingOutcome> ended = end_.ask(RecordingEnd::Ending::discard);
    co_await ended;
}

RecordingOutcome RecordingEngine::stopAndWait()
{
    QFuture<RecordingOutcome> ended = end_.ask(RecordingEnd::Ending::keep);
    ended.waitForFinished();
    return ended.result();
}

void RecordingEngine::cancelAndWait() { end_.ask(RecordingEnd::Ending::discard).waitForFinished(); }

std::string RecordingEngine::unexpectedStopReason() { return end_.stopReason(); }

void RecordingEngine::streamDidStopWithError(const std::string& message)
{
    end_.noteStopReason(message);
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
    // Taken now: the closing lets go of the engine's own reference.
    std::shared_ptr<CaptureStream> stream = stopCapture ? stream_ : nullptr;
    // The file is closed from here, before any later sample; stopping capture (it joins
    // the stream's threads) and the report are the end thread's.
    beginClosing();
    end_.endUnasked(std::move(stream));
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
    audio_->drain(*writer_);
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
    audio_->drain(*writer_);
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
    audio_->noteArrival(source, sample.presentationTime + MediaTime::fromSeconds(blockSeconds, MediaTime::hostTimescale),
                        arrivedAt);
    if (endAt_ && audio_->deliveredUpTo(*endAt_))
        end_.soundArrived();
    // Sound this far past a pause or resume without a frame at it: the frame is not coming.
    settlePauseAndResume(sample.presentationTime);
    releaseHeldAudio();
}

void RecordingEngine::writeAudioSample(AudioSource source, const AudioSample& sample, MediaTime arrivedAt)
{
    const RecordingAudioPath::Cuts cuts{*timeline_.origin(), &removedSpans_,
                                        timeline_.isPaused() ? timeline_.pauseBegan() : std::nullopt, endAt_};
    const std::optional<MediaTime> t = audio_->write(source, sample, arrivedAt, cuts, *writer_);
    if (!t)
        return;
    // While the screen stands still the picture is repeated, so video keeps pace with
    // the sound. A newer picture delivered later is still written (streamDidOutputVideo).
    const auto lastVideo = writer_->lastVideoTime();
    if (!timeline_.isPaused() && lastVideoSample_ && lastVideo && (*t - *lastVideo).seconds() > stillRepeatSeconds)
        writer_->appendVideo(*lastVideoSample_, *t);
}
