#pragma once

#include "media/MovieWriteStatus.h"
#include "media/MovieWriter.h"
#include "media/WorkQueue.h"
#include "pipeline/EncoderEffortController.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
class MovieMuxer;
class VideoFrame;

// The movie's video track: H.264 High or HEVC Main, BT.709, video range, no frame
// reordering, encoded on its own thread ("tandry.video") from a small bounded queue of
// shared pictures. H.264 moves between effort levels as frames are really encoded
// (EncoderEffortController), handing over to a new encoder at a key frame.
class VideoTrackEncoder {
public:
    // Timestamps in 90 kHz ticks: fine enough for any capture clock, coarse enough that a
    // still picture can last hours within the container's 32-bit sample durations.
    static constexpr int ticksPerSecond = 90000;
    // Frames, each a shared picture rather than a copy.
    static constexpr std::size_t queueCapacity = 4;

    VideoTrackEncoder(int width, int height, int fps, VideoCodec codec, MovieMuxer& muxer, MovieWriteStatus& status);
    // Stops the thread and frees the encoder.
    ~VideoTrackEncoder();
    VideoTrackEncoder(const VideoTrackEncoder&) = delete;
    VideoTrackEncoder& operator=(const VideoTrackEncoder&) = delete;

    // See MovieWriter::defaultTuning and MovieWriter::effortLevels.
    static MovieWriter::EncoderTuning defaultTuning(VideoCodec codec, int width, int height, int fps, int cores);
    static const std::vector<std::string>& effortLevels(VideoCodec codec);

    // Opens the encoder and adds the track to the muxer; false when the size or rate is
    // not one it takes or the encoder is missing or refuses.
    bool open(const MovieWriter::EncoderTuning& tuning);
    // Runs on the encoder thread as part of each frame's encoding. Before start.
    void setEncodeStall(std::function<void()> stall) { encodeStall_ = std::move(stall); }
    // Throws std::system_error without a thread.
    void start();

    // Queues a frame at `pts` ticks without copying it; false when the queue is full.
    bool tryQueue(std::shared_ptr<const VideoFrame> frame, int64_t pts);
    // No more frames: the last one lasts until `endPts`; the thread drains the queue,
    // writes what the encoder still holds, and ends.
    void finishAt(int64_t endPts);
    // No more frames, and what is queued is thrown away.
    void abort() { queue_.abort(); }
    void join();
    // Frees the encoder; after join.
    void release();

    std::string effortInUse() const;
    int effortChanges() const { return effortChanges_.load(std::memory_order_relaxed); }

private:
    struct Item {
        std::shared_ptr<const VideoFrame> frame;
        int64_t pts = 0; // ticks
    };

    AVCodecContext* makeEncoder(const std::string& preset) const;
    void run();
    AVFrame* wrapFrame(const Item& item);
    void receive(AVPacket* packet, AVPacket* held, bool& holding);
    void changeEffort(int level, AVPacket* packet, AVPacket* held, bool& holding);

    const int width;
    const int height;
    const int fps;
    const VideoCodec codec;
    MovieMuxer& muxer_;
    MovieWriteStatus& status_;

    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    // The encoder reads NV12 as captured; otherwise the chroma is split into planes from
    // this pool on the encoder thread.
    bool takesNv12_ = false;
    AVBufferPool* chromaPool_ = nullptr;
    int chromaStride_ = 0;

    // Effort: the presets in use (one when it does not adapt) and the controller moving
    // between them, used on the encoder thread only once writing.
    int threads = 0;
    std::vector<std::string> levels;
    std::optional<EncoderEffortController> effort;
    std::atomic<int> effortLevel_{0};
    std::atomic<int> effortChanges_{0};
    std::function<void()> encodeStall_;

    WorkQueue<Item> queue_{queueCapacity};
    // Written before the queue closes; the thread reads it after its last pop.
    int64_t endPts_ = 0;
    int64_t lastKeyPts_ = std::numeric_limits<int64_t>::min() / 2; // encoder thread only
    // Frames sent since the last key frame, and whether the packets of the frame just sent
    // held one (encoder thread only).
    int framesSinceKey_ = 0;
    bool receivedKey_ = false;
    std::thread thread_;
};
