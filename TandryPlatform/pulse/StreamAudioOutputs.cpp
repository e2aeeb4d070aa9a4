/*
 * Turns each audio output into a PulseAudio recorder whose blocks are posted onto that output's
 * own queue, and keeps the recorders until stop releases them; screen outputs get no recorder.
 */
#include "pulse/StreamAudioOutputs.h"

#include "pipeline/SerialQueue.h"
#include "pulse/PulseAudioRecorder.h"

StreamAudioOutputs::StreamAudioOutputs() = default;

StreamAudioOutputs::~StreamAudioOutputs() { stop(); }

std::optional<std::string> StreamAudioOutputs::start(const std::vector<Output>& outputs,
                                                     const std::optional<std::string>& microphoneID,
                                                     std::function<void(const std::string&)> onFailure)
{
    for (const Output& registered : outputs) {
        if (registered.type == StreamOutputType::screen)
            continue;
        const bool system = registered.type == StreamOutputType::audio;
        // Only microphone recorders get the microphone ID; system audio recorders get none.
        auto recorder = std::make_unique<PulseAudioRecorder>(
            system ? PulseAudioRecorder::Kind::systemAudio : PulseAudioRecorder::Kind::microphone,
            system ? std::nullopt : microphoneID,
            [output = registered.output, queue = registered.queue, type = registered.type](const AudioSample& sample) {
                queue->async([output, type, sample] { output->streamDidOutputAudio(type, sample); });
            },
            onFailure);
        // A recorder that cannot start is dropped here, while those started before it stay in
        // recorders_ until stop releases them.
        if (auto error = recorder->start())
            return error;
        recorders_.push_back(std::move(recorder));
    }
    return std::nullopt;
}

void StreamAudioOutputs::stop()
{
    for (auto& recorder : recorders_)
        recorder->stop();
    // Each recorder is stopped before any is destroyed.
    recorders_.clear();
}
