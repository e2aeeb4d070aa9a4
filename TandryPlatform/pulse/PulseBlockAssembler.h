#pragma once

// Turns the fragments of one PulseAudio record stream into the recorder's blocks: exactly
// 10 ms of frames each (rate ÷ 100, rounded up), a shorter one only where the stream breaks
// off, each stamped on the host clock by an `AudioTimestampEstimator` fed from the
// server's timing (see PulseAudioRecorder.h for how each kind of server is read).
//
// Positions count frames from the stream's start, holes included: a hole the server
// reports is skipped and time advances over it.
//
// Threads: used only on the recorder's PulseAudio thread, under the mainloop lock.

#include "pipeline/AudioTimestampEstimator.h"
#include "pipeline/SampleBuffer.h"

#include <pulse/sample.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct pa_stream;

class PulseBlockAssembler {
public:
    using SampleHandler = std::function<void(const AudioSample&)>;

    // Sources of more channels than this are recorded as a stereo downmix.
    static constexpr int maxDescribedChannels = 8;
    // The format a layout's blocks are described with; absent for one AudioFormat cannot
    // describe (its blocks are then handed out without a format).
    static std::optional<AudioFormat> describe(const pa_sample_spec& layout);

    explicit PulseBlockAssembler(SampleHandler onSample) : onSample_(std::move(onSample)) {}

    // A new stream (or its layout as the server settled it): timing and the partial block
    // start over. `deliveryDated`: PipeWire's PulseAudio server, whose latency reports
    // cannot date the sound, so deliveries date it.
    void begin(const pa_sample_spec& layout, bool deliveryDated);

    // Reads everything the stream has for us.
    void read(pa_stream* stream);
    // The server's timing report for `stream` arrived.
    void reportArrived(pa_stream* stream);
    // A hole, an overflow or a suspend: what came before goes out as it is, and the stamps
    // renew their anchor at the next measurement.
    void breakOff();

    // Hands out whole blocks; with `all`, also the whole frames after them as one shorter
    // block (the stream breaks off there), dropping a stray partial frame.
    void deliver(bool all);
    // After stop is asked for, nothing more is handed out; what is pending is dropped.
    void stopDelivering();
    void startDelivering() { delivering_ = true; }

private:
    bool ready() const { return frameBytes_ != 0 && rate_ != 0; }
    void measure(pa_stream* stream, int64_t position);
    bool timingIsCurrent(pa_stream* stream);
    void append(const std::byte* data, std::size_t bytes);
    int64_t endPosition() const { return pendingStart_ + int64_t(pending_.size() / frameBytes_); }

    SampleHandler onSample_;
    bool delivering_ = true;
    std::optional<AudioFormat> format_;
    uint32_t rate_ = 0;
    std::size_t frameBytes_ = 0;
    std::size_t blockBytes_ = 0;
    std::vector<std::byte> pending_;
    int64_t pendingStart_ = 0;
    AudioTimestampEstimator stamps_;
    bool timingRequested_ = false;
    bool deliveryDated_ = false;
};
