#pragma once

#include "pipeline/CaptureStream.h"
#include "pulse/StreamAudioOutputs.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ScreenCastPortal;
class PipeWireVideoStream;

// The capture stream on a Wayland desktop. Start asks the desktop's ScreenCast portal for
// a monitor (or, where offered, a window) with the restore token of the last session, so
// the desktop asks the user only the first time, then receives the PipeWire stream of
// shared-memory buffers. The compositor sends a buffer only when the picture changed, so
// each one is a complete frame: cropped to `sourceRect` (an area; display-local points,
// mapped to the stream's pixels by the stream's size over the display's), converted to
// NV12 at the configured size, stamped on the host clock and handed to the screen output's
// queue, at most once per minimum interval (a newer picture replaces one still waiting).
// A window's frames have the window's own pixel size instead (from its first picture,
// within the configured size), which a resized window keeps, scaled to fit.
// Without changes an idle frame goes out once a second, as on X11.
//
// Audio outputs record from PulseAudio (PipeWire serves that API too), as on X11.
//
// The stream ends on its own when the desktop stops sharing (its own indicator, the
// output gone, the portal gone): the delegate hears of it once.
//
// Threads: construction, addStreamOutput, startCapture and stopCapture come from one
// controlling thread; the portal is asked on a set-up thread, where the completion runs;
// frames are converted on PipeWire's thread and delivered only on the outputs' queues.
class PortalCaptureStream final : public CaptureStream {
public:
    // `restoreToken`: the last session's, or nothing. `onRestoreToken` receives the token
    // for the next session, on the set-up thread; without it the desktop is asked for none.
    PortalCaptureStream(ContentFilter filter, StreamConfiguration configuration, StreamDelegate* delegate,
                        std::optional<QString> restoreToken, std::function<void(const QString&)> onRestoreToken);
    ~PortalCaptureStream() override;

    bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string* error) override;
    void startCapture(std::function<void(std::optional<std::string> error)> completion) override;
    void stopCapture(std::function<void()> completion) override;

    struct Statistics {
        uint64_t completeFrames = 0;
        uint64_t idleFrames = 0;
    };
    Statistics statistics() const;

    // Called from PipeWire's thread.
    void deliverVideo(const VideoSample& sample, bool complete);
    void failUnexpectedly(const std::string& message);

private:
    using Registered = StreamAudioOutputs::Output;

    std::optional<std::string> startAudio();
    void stopAudio();
    void stopVideo();

    ContentFilter filter_;
    StreamConfiguration configuration_;
    StreamDelegate* delegate_;
    std::optional<QString> restoreToken_;
    std::function<void(const QString&)> onRestoreToken_;
    std::vector<Registered> outputs_;
    std::thread setup_;
    std::unique_ptr<ScreenCastPortal> portal_; // lives on the set-up thread's side until stop
    ScreenCastPortal* asking_ = nullptr; // the set-up thread's, while it waits for the desktop
    std::unique_ptr<PipeWireVideoStream> video_;
    StreamAudioOutputs audio_; // started with the stream, stopped after it
    std::mutex mutex_; // guards video_, portal_ and asking_ between the set-up thread and stop
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex statisticsMutex_;
    Statistics statistics_;
};
