#pragma once

#include "control/RecordingEngineControl.h"
#include "pipeline/AudioDriftCompensator.h"
#include "pipeline/CaptureStream.h"
#include "pipeline/RecordingAudioPath.h"
#include "pipeline/RecordingBackend.h"
#include "pipeline/RecordingConfiguration.h"
#include "pipeline/RecordingEnd.h"
#include "pipeline/RecordingTimeline.h"
#include "pipeline/SerialQueue.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// Runs one recording: configures and starts the capture stream for a content filter,
// writes every complete frame and the mixed audio through the movie writer, and closes or
// deletes the file at the end.
//
// Threads: the control calls (start, pause, resume, elapsedSeconds, stop, cancel) come from
// the main thread; every sample and all recording state live on the engine's serial capture
// queue; onUnexpectedStop is called on the main thread. Always owned by a shared_ptr (the
// stream's callbacks keep it alive only weakly).
//
// The end of a recording has one owner, its RecordingEnd (the order of the end's steps, its
// state, lock and thread); the engine does each step.
class RecordingEngine final : public RecordingEngineControl,
                              public StreamOutput,
                              public StreamDelegate,
                              public std::enable_shared_from_this<RecordingEngine> {
public:
    using AudioSource = RecordingAudioPath::Source;

    // Why a start failed: the writer's error, or the capture service's own message.
    using StartError = std::variant<TandryError, std::string>;
    static std::string message(const StartError& error);

    static constexpr int64_t placementToleranceFrames = AudioDriftCompensator::placementToleranceFrames;
    static constexpr int64_t mixerLatencyFrames = RecordingAudioPath::mixerLatencyFrames;
    static constexpr double stillRepeatSeconds = 0.5;
    // How long a pause or resume waits for its frame: longer than a frame at any rate
    // offered, short enough that held sound is not noticed.
    static constexpr double joinWaitSeconds = 0.1;
    // Sound captured this long before the first picture is kept until it arrives, so the
    // part captured after it starts the file together with the picture.
    static constexpr double preRollSeconds = 1.0;

    static std::shared_ptr<RecordingEngine> create(RecordingConfiguration configuration, RecordingBackend backend);
    ~RecordingEngine() override;

    // Resumes on the main thread once frames flow, or with the reason they won't.
    QCoro::Task<std::optional<StartError>> start(ContentFilter filter);

    void pause() override;
    void resume() override;
    double elapsedSeconds() override;
    // One end per recording, whoever asks first: a stop, a cancel or quitting. A later
    // stop or quit shares the end under way; a cancel always leaves no file, also after a
    // stop or an end of the stream's own.
    QCoro::Task<RecordingOutcome> stop() override;
    QCoro::Task<void> cancel() override;
    RecordingOutcome stopAndWait() override;
    void cancelAndWait() override;

    // Called on the main thread, at most once, with the finished file or the error, when
    // capture ended without being asked to and nobody has asked for an end since.
    std::function<void(RecordingOutcome)> onUnexpectedStop;
    // Why capture ended on its own (the stream's message, e.g. the display gone), once it
    // has; empty otherwise. A file saved after such an end carries no message of its own.
    std::string unexpectedStopReason();

    const RecordingConfiguration& configuration() const { return configuration_; }
    // Frames the writer refused because its encoder was busy (capture queue state, read
    // with a hop).
    int64_t droppedVideoFrames() override;
    int64_t writtenVideoFrames();

    // Sample handling, on the capture queue.
    void streamDidOutputVideo(const VideoSample& sample) override;
    void streamDidOutputAudio(StreamOutputType type, const AudioSample& sample) override;
    void streamDidStopWithError(const std::string& message) override;

private:
    RecordingEngine(RecordingConfiguration configuration, RecordingBackend backend);

    // What the closing on the queue leaves for the end thread: the sound the writer has not
    // taken yet, and the end time for `finish`.
    struct Closing {
        std::deque<AudioMixer::Block> unwrittenAudio;
        MediaTime endTime;
    };

    void handleAudio(AudioSource source, const AudioSample& sample);
    // A pause cuts the recording at the first frame the stream captured at or after the
    // pause moment, and a resume joins it at the first frame at or after the resume moment:
    // the picture steps by one frame across the join, and the sound is cut at the same two
    // instants, so neither track gains a gap or loses its sync. A frame that does not come
    // within `joinWaitSeconds` (a still screen on a stream that sends frames only on
    // change) leaves the cut or join at the user's moment. Called with each frame's time.
    // True when this frame is where the recording was joined.
    bool takePauseAndResume(MediaTime frameTime, bool hasPicture);
    // The same, once `reached` (a capture time of any sample, or the stop) shows the frame
    // is not coming in time.
    void settlePauseAndResume(MediaTime reached);
    void cutAt(MediaTime t);
    // Joins at `t`; the newest picture seen while paused goes at the join, unless the frame
    // at `t` brings its own.
    void joinAt(MediaTime t, bool frameBringsPicture);
    // Sound whose recorded part depends on a cut or join not made yet, or on the first
    // picture, waits (in arrival order per source) until it is known.
    bool mustHoldAudio(const AudioSample& sample) const;
    void releaseHeldAudio();
    void writeAudioSample(AudioSource source, const AudioSample& sample, MediaTime arrivedAt);
    void writePicture(const VideoSample& sample, MediaTime captureTime, MediaTime fileTime);
    // A stream may size its frames by what it captures, known only once it runs (a window
    // the desktop's own chooser picked): the file then takes the first picture's size, in
    // a writer made anew before anything is written. False when that writer can't be made
    // (the recording then ends with nothing recorded).
    bool sizeWriterFor(const VideoFrame& firstPicture);
    // Writes the last picture again every half second after the last written frame, up
    // to `fileTime`, so a still screen has frames to seek to also without sound.
    void repeatStillPicture(MediaTime fileTime);
    MediaTime now() const;

    // --- the end: the steps its RecordingEnd takes, and what starts it ---------------------
    // Marks this moment as the recording's end; until when the sound captured up to it may
    // still come: sources deliver a little after capture (some seconds at once), and
    // stopping capture at once would cut off the last words.
    std::optional<std::chrono::steady_clock::time_point> markStop();
    // Deletes the unfinished file first (stopping a stream that is still starting can take
    // seconds, more than a quit waits), then stops capture. False when a keeping close had
    // begun already: its file is deleted once it is closed.
    bool abandon();
    // Stops capture once: it joins the stream's threads. Without `stream`, the engine's own.
    void stopStream(std::shared_ptr<CaptureStream> stream = nullptr);
    // On the capture queue, once: settles what waits, lets out the last sound and leaves the
    // rest of the closing (`Closing`) to the end thread; nothingRecorded when there is no
    // file to close.
    void beginClosing();
    // On the end thread: hands the writer the last sound as its encoder makes room (a few
    // seconds at most), then finishes the file.
    void completeClosing(Closing closing);
    // Posts the end capture or the writer came to on their own to the main thread.
    void reportUnasked(RecordingOutcome outcome);
    // On the capture queue: capture or the writer ended the recording; it is closed and
    // reported through onUnexpectedStop, once, unless an end has been asked for by then.
    void endUnasked(bool stopCapture);

    SerialQueue queue_{"com.halvec.tandry.capture"};
    const RecordingConfiguration configuration_;
    RecordingBackend backend_;

    // Capture queue state.
    std::shared_ptr<CaptureStream> stream_;
    std::unique_ptr<MovieWriting> writer_;
    PixelSize writerSize_;
    RecordingTimeline timeline_;
    std::optional<RecordingAudioPath> audio_;
    // The stop moment (host time), once a stop has begun: nothing captured after it is
    // recorded.
    std::optional<MediaTime> endAt_;
    // A pause asked for, not yet cut (the user's moment), and a resume not yet joined.
    std::optional<MediaTime> pauseAskedAt_;
    std::optional<MediaTime> resumeAskedAt_;
    // The newest picture captured while paused: what the screen shows at the join.
    std::optional<VideoSample> pausedPicture_;
    // Capture spans left out of the file, one per pause, in order.
    std::vector<std::pair<MediaTime, MediaTime>> removedSpans_;
    struct HeldAudio {
        AudioSource source;
        AudioSample sample;
        MediaTime arrivedAt;
    };
    std::deque<HeldAudio> heldAudio_;
    std::optional<VideoSample> lastVideoSample_;
    // Capture time of the last real (not repeated) frame written.
    std::optional<MediaTime> lastRealFrameTime_;
    bool finished_ = false;
    bool endingUnasked_ = false;
    bool closingBegun_ = false;
    int64_t writtenFrames_ = 0;

    // Touched by the end thread only, and by the destructor once it is joined.
    bool streamStopped_ = false;

    // Last: it joins its thread, which runs the steps above, before any of them goes.
    RecordingEnd end_;
};
