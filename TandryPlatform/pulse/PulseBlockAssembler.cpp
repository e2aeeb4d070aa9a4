#include "pulse/PulseBlockAssembler.h"

#include <pulse/stream.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t nsPerUsec = 1000;

void unref(pa_operation* op)
{
    if (op)
        pa_operation_unref(op);
}

} // namespace

std::optional<AudioFormat> PulseBlockAssembler::describe(const pa_sample_spec& layout)
{
    AudioFormat format;
    format.sampleRate = layout.rate;
    format.channels = layout.channels;
    format.interleaved = true;
    format.sampleType = AudioFormat::SampleType::integer;
    switch (layout.format) {
    case PA_SAMPLE_U8: format.bitsPerSample = 8; break;
    case PA_SAMPLE_S16LE: format.bitsPerSample = 16; break;
    case PA_SAMPLE_S24LE: format.bitsPerSample = 24; break;
    case PA_SAMPLE_S32LE: format.bitsPerSample = 32; break;
    case PA_SAMPLE_FLOAT32LE:
        format.sampleType = AudioFormat::SampleType::floatingPoint;
        format.bitsPerSample = 32;
        break;
    default: return std::nullopt;
    }
    if (layout.channels < 1 || layout.channels > maxDescribedChannels || layout.rate == 0)
        return std::nullopt;
    return format;
}

void PulseBlockAssembler::begin(const pa_sample_spec& layout, bool deliveryDated)
{
    format_ = describe(layout);
    rate_ = layout.rate;
    frameBytes_ = pa_frame_size(&layout);
    const std::size_t blockFrames = (std::size_t(layout.rate) + 99) / 100;
    blockBytes_ = blockFrames * frameBytes_;
    pending_.clear();
    pendingStart_ = 0;
    deliveryDated_ = deliveryDated;
    stamps_.begin(rate_, deliveryDated);
    timingRequested_ = false;
}

void PulseBlockAssembler::read(pa_stream* stream)
{
    if (!ready())
        return;
    std::size_t delivered = 0;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        if (!data) {
            // A hole: no data for that stretch. Deliver what came before it and let the
            // position (and so the time) jump over it.
            deliver(true);
            pendingStart_ += int64_t(bytes / frameBytes_);
        } else {
            measure(stream, endPosition());
            append(static_cast<const std::byte*>(data), bytes);
            delivered += bytes;
        }
        pa_stream_drop(stream);
    }
    stamps_.delivered(int64_t(delivered / frameBytes_));
}

void PulseBlockAssembler::breakOff()
{
    deliver(true);
    stamps_.breakOff();
}

// Dates the frame at `position`, the first of the fragment just peeked (the stream's read
// index), for the stamps to follow: how long before now it was captured.
void PulseBlockAssembler::measure(pa_stream* stream, int64_t position)
{
    pa_usec_t latency = 0;
    int negative = 0;
    int64_t ageNs;
    bool exact = true;
    if (deliveryDated_ && timingIsCurrent(stream)) {
        // PipeWire's PulseAudio server reports a latency that wanders by tens of ms for
        // seconds while its graph delivers in a steady rhythm, so there the delivery dates
        // the sound: the frame at `position` came in before everything queued behind it,
        // and so was captured at least that long before now, less the time it spent in the
        // device (for a monitor: plus the sink's latency, as it is heard only once played).
        // A late wake-up only makes this later, never earlier (the estimator is told so).
        // Its graph runs on the clock, so nothing comes ahead of time.
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        const std::size_t queued = pa_stream_readable_size(stream);
        const int64_t queuedFrames = queued == std::size_t(-1) ? 0 : int64_t(queued / frameBytes_);
        ageNs = queuedFrames * 1'000'000'000 / rate_
            + (int64_t(timing->source_usec) - int64_t(timing->sink_usec)) * nsPerUsec;
    } else if (timingIsCurrent(stream) && pa_stream_get_latency(stream, &latency, &negative) == 0) {
        // Negative for a monitor whose sink has not played the frames yet.
        const int64_t latencyNs = int64_t(latency) * nsPerUsec;
        ageNs = negative ? -latencyNs : latencyNs;
    } else {
        // No usable timing from the server yet: count only what waits in our own queue.
        const std::size_t queued = pa_stream_readable_size(stream);
        const std::size_t queuedFrames = queued == std::size_t(-1) ? 0 : queued / frameBytes_;
        ageNs = int64_t(queuedFrames) * 1'000'000'000 / rate_;
        exact = false;
    }
    if (stamps_.measure(position, double(ageNs), exact))
        unref(pa_stream_update_timing_info(stream, nullptr, nullptr));
}

// The first timing report can predate the first recorded byte, and the latency derived
// from it is then off by the sink's whole latency (hundreds of ms) until the next report;
// one fresh report is asked for as soon as data flows.
bool PulseBlockAssembler::timingIsCurrent(pa_stream* stream)
{
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing && !timing->write_index_corrupt && timing->write_index > 0)
        return true;
    if (!timingRequested_) {
        timingRequested_ = true;
        unref(pa_stream_update_timing_info(stream, nullptr, nullptr));
    }
    return false;
}

// A report taken as it is, without the library's interpolation: the frame the source takes
// in at this moment is the last one written into the stream's queue plus the source's and
// the transport's latency (for a monitor, less the sink's, as the sound is heard only once
// the sink has played it), against the frames read so far.
void PulseBlockAssembler::reportArrived(pa_stream* stream)
{
    if (!ready())
        return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const int64_t position = endPosition();
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt || timing->write_index <= 0
        || timing->read_index <= 0) {
        stamps_.reportArrived(position, std::nullopt);
        return;
    }
    const double usecPerFrame = 1e6 / double(rate_);
    const double streamUsec = double(timing->write_index / int64_t(frameBytes_)) * usecPerFrame
        + double(timing->transport_usec) + double(timing->source_usec) - double(timing->sink_usec);
    const double readUsec = double(timing->read_index / int64_t(frameBytes_)) * usecPerFrame;
    stamps_.reportArrived(position, (streamUsec - readUsec) * 1000);
}

void PulseBlockAssembler::append(const std::byte* data, std::size_t bytes)
{
    pending_.insert(pending_.end(), data, data + bytes);
    // Until the server's timing is known, blocks wait (a few ms, one round trip): the first
    // fragments often arrive in a burst that no local estimate can date. Only if that takes
    // unusually long does the estimate stamp them.
    if (stamps_.readyToDeliver())
        deliver(false);
}

void PulseBlockAssembler::deliver(bool all)
{
    if (!ready()) {
        pending_.clear();
        return;
    }
    std::size_t offset = 0;
    const bool send = stamps_.isAnchored() && delivering_;
    while (pending_.size() - offset >= blockBytes_ || (all && pending_.size() - offset >= frameBytes_)) {
        const std::size_t bytes = std::min(blockBytes_, (pending_.size() - offset) / frameBytes_ * frameBytes_);
        if (send) {
            AudioSample sample;
            sample.format = format_;
            sample.frameCount = int64_t(bytes / frameBytes_);
            sample.presentationTime = MediaTime(std::llround(stamps_.hostTimeOf(pendingStart_)), MediaTime::hostTimescale);
            sample.data = std::make_shared<const std::vector<std::byte>>(pending_.begin() + long(offset),
                                                                         pending_.begin() + long(offset + bytes));
            if (onSample_)
                onSample_(sample);
        }
        pendingStart_ += int64_t(bytes / frameBytes_);
        offset += bytes;
    }
    if (all)
        pending_.clear();
    else
        pending_.erase(pending_.begin(), pending_.begin() + long(offset));
}

void PulseBlockAssembler::stopDelivering()
{
    delivering_ = false;
    pending_.clear();
}
