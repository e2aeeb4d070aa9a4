#pragma once

#include "pipeline/ContentFilter.h"
#include "pipeline/MediaTime.h"
#include "pipeline/SampleBuffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SerialQueue;

// How a stream captures. Video arrives as NV12 BT.709 video range of exactly width ×
// height pixels, the content scaled to fit with its aspect ratio kept.
struct StreamConfiguration {
    int width = 0;
    int height = 0;
    MediaTime minimumFrameInterval = MediaTime(1, 60); // at most 1 / interval frames a second
    int queueDepth = 6;                                // frames that may be in flight at once
    bool showsCursor = true;
    bool scalesToFit = true;
    bool preservesAspectRatio = true;
    std::optional<Rect> sourceRect; // display-local points; the whole content when absent

    bool capturesAudio = false; // the system's output (the default sink's monitor)
    bool excludesCurrentProcessAudio = true;
    int sampleRate = 48000;
    int channelCount = 2;
    bool captureMicrophone = false;
    std::optional<std::string> microphoneCaptureDeviceID; // absent: the default source
};

enum class StreamOutputType { screen, audio, microphone };

// Receives samples, on the queue it was registered with; never on a capture thread.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void streamDidOutputVideo(const VideoSample& sample) = 0;
    virtual void streamDidOutputAudio(StreamOutputType type, const AudioSample& sample) = 0;
};

// Told when the stream ends on its own (window closed, display gone, server lost). Called
// once, on any thread.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamDidStopWithError(const std::string& message) = 0;
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Before start only. False with a message when the output cannot be served.
    virtual bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue,
                                 std::string* error) = 0;
    // The completion runs on a capture thread once samples will flow (no message) or the
    // start failed (a message for the user).
    virtual void startCapture(std::function<void(std::optional<std::string> error)> completion) = 0;
    // The completion runs once no sample will be delivered any more.
    virtual void stopCapture(std::function<void()> completion) = 0;
};

// The screen capture service: content and streams.
class CaptureService {
public:
    virtual ~CaptureService() = default;
    // Nothing with a message when the content cannot be read.
    virtual std::optional<ShareableContent> shareableContent(std::string* error) = 0;
    virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                      StreamDelegate* delegate) = 0;
};
