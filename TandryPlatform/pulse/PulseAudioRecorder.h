#pragma once

// Records one PulseAudio source and hands out PCM blocks stamped on the host clock. The
// capture stream owns one per audio output: system audio (the monitor of the server's
// default sink) or a microphone (a named source, else the server's default source).
//
// Format: blocks come in the source's own sample format, rate, channel count and
// channel order, interleaved, so nothing is converted twice. Where `AudioFormat` cannot
// describe the source's format, the server is asked for the nearest lossless form it
// can: big-endian as the same little-endian format, 24 bits in 32-bit words as s32
// (the 24 bits become the top bits, so the scale stays right), a-law and µ-law as s16.
// Sources of more than 8 channels are taken as a stereo downmix made by the server.
//
// Blocks: exactly 10 ms of frames each (rate ÷ 100, rounded up); a block is shorter only
// when the stream breaks off right after it (a hole, an overflow, a suspend, a source
// switch). The server is asked for ~10 ms fragments, so blocks leave at a steady pace;
// PipeWire's PulseAudio server for ~40 ms ones, since a shorter fragment shortens its
// whole graph's period, which a loaded machine then misses (each miss is lost sound).
//
// Time: `presentationTime` is the host clock (MediaTime::hostNow, nanoseconds) at which
// the block's first frame was captured; for a monitor, when the sink plays it. Each
// measurement is hostNow − the stream latency (the source's latency plus what is queued
// ahead of the frame). On PipeWire's PulseAudio server, whose reported latency wanders
// by tens of ms for seconds, it is hostNow − what waits in the stream's own queue − the
// device's latency instead; such a measurement can only come late (a delivery that
// waited), so it pulls the stamps later only a little, and they settle on the earliest
// deliveries, which load cannot delay. Measurements jitter with delivery; the stamps
// follow them through an `AudioTimestampEstimator` (a frame count anchored at the first
// measurement, its rate learnt against the host clock, renewed only when time really
// jumped, and whenever the stream breaks off), so nothing jumps. A new stream's
// first blocks wait for the server's first timing report (one round trip), since its
// first fragments often come in a burst nothing local can date. A hole the server
// reports is skipped, and time advances over it.
//
// Following the source: system audio follows the default sink when it changes. A
// microphone given by name stays on that source while it exists; without a name, or once
// the named one is missing or removed, it follows the default source. A source that
// disappears mid-recording is replaced by the current default without a stop; until
// one exists nothing is delivered. Only losing the server itself ends the recording,
// reported once through `onFailure`.
//
// The monitor carries everything the default sink plays; Tandry plays no sound, so
// there is nothing of its own to leave out.
//
// Threads: `onSample` and `onFailure` run on the recorder's PulseAudio thread and must
// be quick (hop to a queue) and must not call back into the recorder. `start`, `stop`
// and the destructor block and must not be called from those callbacks.

#include "pipeline/SampleBuffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class PulseAudioRecorder {
public:
    enum class Kind { systemAudio, microphone };

    using SampleHandler = std::function<void(const AudioSample&)>;
    using FailureHandler = std::function<void(const std::string& message)>;

    // `sourceName` is used for a microphone only: absent or empty means the default source.
    PulseAudioRecorder(Kind kind, std::optional<std::string> sourceName, SampleHandler onSample,
                       FailureHandler onFailure = {});
    ~PulseAudioRecorder(); // stops
    PulseAudioRecorder(const PulseAudioRecorder&) = delete;
    PulseAudioRecorder& operator=(const PulseAudioRecorder&) = delete;

    // Connects (never starting a sound server) and blocks until the first stream records,
    // at most a few seconds. Absent on success, otherwise a message for the user; a
    // failed start leaves nothing running and may be retried. Does nothing while
    // already recording.
    std::optional<std::string> start();

    // Blocks until the connection is closed; afterwards no callback is running and none
    // will come. Safe to call any number of times, also without a start.
    void stop();

    // The name of the source being recorded now; empty when none (not started, stopped,
    // or waiting for a source to appear).
    std::string sourceName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
