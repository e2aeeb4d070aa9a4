#pragma once

#include "control/TandryError.h"
#include "pipeline/AudioMixer.h"
#include "pipeline/MediaTime.h"
#include "pipeline/SampleBuffer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

// The movie writer as the recording engine uses it: one file, video frames at file times,
// mixed audio blocks, then finish or cancel. Called only on the engine's capture queue
// while it records; once the recording is finished there, the thread that ends it hands
// over the last audio (waiting for room) and calls `finish`. Only `waitForAudioRoom` waits.
class MovieWriting {
public:
    virtual ~MovieWriting() = default;
    virtual bool beginWriting() = 0;
    virtual bool isStarted() const = 0;
    virtual bool appendVideo(const VideoSample& sample, MediaTime fileTime) = 0;
    virtual bool appendAudio(const AudioMixer::Block& block) = 0;
    // Waits until the audio encoder's queue has room for `frames` (or is empty, or takes
    // nothing any more), at most until `until`; false on time out. A writer that cannot
    // tell says false at once.
    virtual bool waitForAudioRoom(int64_t frames, std::chrono::steady_clock::time_point until)
    {
        (void)frames;
        (void)until;
        return false;
    }
    virtual std::optional<MediaTime> lastVideoTime() const = 0;
    virtual int64_t droppedVideoFrames() const = 0;
    // True once the recording must end without being asked: writing failed, the disk is
    // nearly full, or the file was removed. `finish` then says what happened.
    virtual bool shouldEnd() const { return false; }
    // The completion runs once, on a thread of the writer's, after the file is closed.
    virtual void finish(MediaTime endTime, std::function<void(std::optional<TandryError>)> completion) = 0;
    virtual void cancel() = 0;
    virtual const std::filesystem::path& url() const = 0;
};

// Captured PCM of one source to interleaved stereo float at 48 kHz; absent on failure.
class AudioConverting {
public:
    virtual ~AudioConverting() = default;
    virtual std::optional<std::vector<float>> convert(const AudioSample& sample) = 0;
    // From the next `convert` on: output frames = nominal × (1 + correction), to follow a
    // source whose clock drifts; a few hundred ppm at most. A converter that cannot
    // stretch ignores it.
    virtual void setRateCorrection(double correction) { (void)correction; }
};
