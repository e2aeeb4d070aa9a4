#pragma once

#include "control/TandryError.h"
#include "pipeline/AudioMixer.h"
#include "pipeline/MediaTime.h"
#include "pipeline/SampleBuffer.h"
#include "settings/CaptureOptions.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Writes one recording into an MP4 file: one video track (H.264 High or HEVC Main, BT.709,
// video range, no frame reordering) and, when asked for, one AAC-LC track (stereo, 48 kHz,
// 160 kbit/s). Each track is encoded on its own thread behind a small bounded queue, so the
// append calls never wait for an encoder: what does not fit is refused at once.
//
// Not thread-safe: every call comes from the recording's capture queue. Only the completion
// of `finish` runs elsewhere, on a thread of the writer's own.
//
// Lifecycle: created (file opened, nothing written) → writing (`beginWriting`) → finished
// (`finish`) or cancelled (`cancel`, which deletes the file). A write failure while writing
// (a full disk, say) makes every later append refuse; `finish` then reports it.
//
// Durability: the index of an MP4 is written only at the end, so while writing, a journal
// beside the file (MovieJournal) lists every packet once its bytes are synced, about once
// a second. A recording cut off by a kill, a crash or a power cut is rebuilt from it by
// MovieRecovery; a clean finish deletes it. No second pass over the file is ever made.
//
// Index at the front: space is left for the index between the file type and the media
// data (an unwritten `free` box, so it takes no disk space until used). A clean finish
// writes the index at the end, then copies it into that space and cuts the end off, each
// step synced, so the file plays at every moment in between; the media data never moves,
// so the index's offsets stay valid. A recording whose index outgrows the space keeps it
// at the end, which every player still reads. A short recording, whose unused space would
// be most of its size, is then rewritten without it (MovieCompactor) before the journal goes.
class MovieWriter {
public:
    using Completion = std::function<void(std::optional<TandryError>)>;
    using CreateResult = std::variant<std::unique_ptr<MovieWriter>, TandryError>;

    // Encoder effort. H.264 moves between effort levels while recording (EncoderEffortController):
    // each level is an x264 preset with the options that shape the stream's headers held the
    // same, so a new encoder can take over at a key frame in the same track. HEVC keeps one
    // preset throughout. The benchmark compares fixed settings through the same writer.
    struct EncoderTuning {
        std::string preset;  // the encoder's own preset name; with `adaptive`, the level to start at
        int threads = 0;     // 0: the encoder's automatic choice
        bool adaptive = false;
        // With `adaptive`: the costliest preset effort may climb to (empty: the last level).
        // A still screen gives cheap frames that would invite a climb no full-motion burst
        // could afford.
        std::string highestPreset;
        friend bool operator==(const EncoderTuning&, const EncoderTuning&) = default;
    };
    // For a picture of this size and rate; without them, for 1920×1080 at 60 fps. `cores`
    // 0: this machine's.
    static EncoderTuning defaultTuning(VideoCodec codec, int width = 1920, int height = 1080, int fps = 60,
                                       int cores = 0);
    // The presets effort moves between, cheapest first (one for HEVC).
    static const std::vector<std::string>& effortLevels(VideoCodec codec);

    // Removes any file at `url` first (a failure to remove is ignored), then opens it.
    // Errors, all `writerSetupFailed`: the file cannot be created (detail: the system's
    // description, e.g. "No such file or directory"; nothing is left behind); the video or
    // audio encoder is missing or refuses the settings ("The video format isn't
    // supported." / "The audio format isn't supported."). Width and height are even pixel
    // counts; fps is the expected frame rate (30 or 60).
    static CreateResult create(const std::filesystem::path& url, int width, int height, int fps, VideoCodec codec,
                               bool includeAudio);
    static CreateResult create(const std::filesystem::path& url, int width, int height, int fps, VideoCodec codec,
                               bool includeAudio, const EncoderTuning& tuning);

    // A writer destroyed while still writing (neither finished nor cancelled) is cancelled.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Average video bit rate in bits per second: width × height × fps × k (k = 0.08 for
    // H.264, 0.045 for HEVC), at least 2 000 000 and at most 45 000 000, truncated.
    static int64_t averageBitRate(int width, int height, int fps, VideoCodec codec);

    // Writes the file header; file time zero is the first video frame. Tried once: after a
    // failure the writer stays not started and refuses everything.
    bool beginWriting();

    // Bytes left for the index at the front: the measured index size of half an hour of
    // this format, at most 2 MiB, which a short clip carries in its size but not on the disk.
    static int64_t indexReserveBytes(int fps, bool includeAudio);

    // The steps of moving the index to the front at a clean finish, each one synced.
    enum class FinishStep {
        trailerWritten, // the media data's size is set; no index anywhere yet
        indexAppended,  // the index at the end: an ordinary movie
        indexCopied,    // its body in the reserved space, still marked free
        indexAtFront,   // its header in place: the front index is the one read
        tailCut,        // the copy at the end is gone
        // A short recording is then rewritten without the unused space (MovieCompactor):
        compactCopyWritten, // the compact copy is synced beside the movie
        compacted,          // and renamed over it
    };
    // For tests: the space left for the index (0: none; the index stays at the end), and a
    // call after each step of moving it, to cut the process off there. Before beginWriting.
    void setIndexReserve(int64_t bytes);
    void setFinishStepHook(std::function<void(FinishStep)> hook);
    // For tests: runs on the encoder thread as part of each frame's encoding, to starve the
    // encoder as a loaded machine would. Before beginWriting.
    void setEncodeStall(std::function<void()> stall);

    // Queues one frame at file time `fileTime` without copying its pixels. Refused (false)
    // when not writing, when the time is invalid, negative or not strictly after the last
    // accepted frame, when the sample has no picture or its size is not the writer's, or
    // when the encoder queue is full (only this last case counts in droppedVideoFrames).
    bool appendVideo(const VideoSample& sample, MediaTime fileTime);

    // Queues one mixed block. Dropped (false) when not writing, without an audio track, with
    // a negative start, with fewer than one whole stereo frame, or when the queue is full. A
    // trailing odd sample is ignored. Blocks are placed by their start frame: a gap becomes
    // silence, an overlap with audio already queued loses its early part.
    bool appendAudio(const AudioMixer::Block& block);
    // Waits until the audio queue has room for `frames` (or is empty or closed), at most
    // until `until`; false on time out. Callable from any thread.
    bool waitForAudioRoom(int64_t frames, std::chrono::steady_clock::time_point until);

    // Ends the file at the latest of `endTime`, the last video frame and the end of the last
    // audio block; the last frame stays on screen until then. `completion` runs once, on
    // another thread, after the file is closed: nothing on success; `writeFailed` when the
    // recording ended early because the disk was nearly full (the file is complete; the
    // message says where it is) or the file was removed; `writeFailed` with the system's
    // description when writing or closing failed: what reached the disk is then rebuilt
    // into "NAME (recovered).mp4" and the message names it, or, without room for that,
    // says it will be recovered at the next launch (a file with nothing playable is
    // deleted); `nothingRecorded` when writing never started or no frame was accepted (the
    // file is deleted then), or when the writer was already finished or cancelled (the
    // file is left alone).
    void finish(MediaTime endTime, Completion completion);

    // Stops encoding and deletes the file. Does nothing once `finish` was called: the file
    // then belongs to that outcome.
    void cancel();

    // True once the recording should end before anyone asked: writing failed, the disk is
    // nearly full, or the file was removed. Appends are refused from then on; `finish`
    // keeps what plays and says what happened.
    bool shouldEnd() const;

    bool isStarted() const;
    // Absent until a frame was accepted.
    std::optional<MediaTime> lastVideoTime() const;
    // End of the last accepted audio block on the 48 kHz clock; zero before any.
    MediaTime lastAudioEnd() const;
    int64_t droppedVideoFrames() const;
    // The preset encoding now, and how often the effort changed so far.
    std::string effortInUse() const;
    int effortChanges() const;
    const std::filesystem::path& url() const;

private:
    struct Impl;
    explicit MovieWriter(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};
