#pragma once

#include "pipeline/CaptureStream.h"
#include "pulse/StreamAudioOutputs.h"

#include <atomic>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The capture stream on X11. A grabber thread with its own X connection reads the
// display (or one window through Composite) with MIT-SHM whenever DAMAGE reports a change
// in the captured region or the pointer moved, at most once per minimum frame interval,
// draws the cursor, converts to NV12 and hands each frame to the registered screen
// output's queue. Without changes it sends an idle sample every half second (FramePacer).
//
// Audio outputs record the default sink's monitor (system audio) and a source (the
// microphone) from PulseAudio, delivered on their outputs' queues the same way.
//
// Threads: construction, addStreamOutput, startCapture and stopCapture come from one
// controlling thread; samples are delivered only on the outputs' queues; the delegate
// hears of an unexpected end once, from the grabber thread.

struct X11ScreenGrabber;

class X11CaptureStream final : public CaptureStream {
public:
    X11CaptureStream(ContentFilter filter, StreamConfiguration configuration, StreamDelegate* delegate);
    ~X11CaptureStream() override;

    bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string* error) override;
    // Sets up on the grabber thread; the completion runs there.
    void startCapture(std::function<void(std::optional<std::string> error)> completion) override;
    // Waits for the grabber thread (at most one frame's work) and the audio; the completion
    // runs on the calling thread before this returns.
    void stopCapture(std::function<void()> completion) override;

    struct Statistics {
        uint64_t completeFrames = 0;
        uint64_t idleFrames = 0;
        uint64_t skippedNoBuffer = 0; // a change seen while every pooled frame was in flight
        uint64_t grabNanoseconds = 0; // time spent grabbing, drawing the cursor and converting
    };
    Statistics statistics() const;

private:
    using Registered = StreamAudioOutputs::Output;

    // The grabber thread: opens, reports through `completion`, captures until stopped.
    void run(std::function<void(std::optional<std::string>)> completion);
    std::optional<std::string> open(X11ScreenGrabber& g);
    void capture(X11ScreenGrabber& g);
    // Starts the sound outputs on the sound server; a message when one cannot start.
    std::optional<std::string> startAudio();
    void stopAudio();
    void deliverVideo(const VideoSample& sample);
    void failUnexpectedly(const std::string& message);

    ContentFilter filter_;
    StreamConfiguration configuration_;
    StreamDelegate* delegate_;
    std::vector<Registered> outputs_;
    std::thread thread_;
    StreamAudioOutputs audio_; // started with the stream, stopped after it
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex statisticsMutex_;
    Statistics statistics_;
};
