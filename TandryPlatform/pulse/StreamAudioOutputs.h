#pragma once

#include "pipeline/CaptureStream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PulseAudioRecorder;
class SerialQueue;

// The sound of a capture stream, whatever gives its picture (X11 or the desktop portal):
// one PulseAudio recorder per audio output, system audio from the default sink's monitor
// and the microphone from its source, each block delivered on its output's queue.
//
// Threads: start and stop come from the stream's controlling thread; `onFailure` runs on
// a recorder's thread, once per recorder at most.
class StreamAudioOutputs {
public:
    struct Output {
        StreamOutput* output;
        StreamOutputType type;
        SerialQueue* queue;
    };

    StreamAudioOutputs();
    ~StreamAudioOutputs();

    // Starts a recorder for each audio output among `outputs` (screen outputs are left
    // alone); a message when one cannot start, the others then still to be stopped.
    std::optional<std::string> start(const std::vector<Output>& outputs, const std::optional<std::string>& microphoneID,
                                     std::function<void(const std::string&)> onFailure);
    // Stops and releases every recorder; no block is delivered after it returns.
    void stop();

private:
    std::vector<std::unique_ptr<PulseAudioRecorder>> recorders_;
};
