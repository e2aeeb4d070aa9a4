#pragma once

#include "media/MovieWriteStatus.h"
#include "media/WorkQueue.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVStream;
class MovieMuxer;

// The movie's sound track: AAC-LC, stereo, 48 kHz, 160 kbit/s, encoded on its own thread
// ("tandry.audio") from a bounded queue of blocks placed on the 48 kHz clock.
class AudioTrackEncoder {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int64_t bitRate = 160000;
    // In 48 kHz frames: one second.
    static constexpr std::size_t queueCapacity = 48000;

    AudioTrackEncoder(MovieMuxer& muxer, MovieWriteStatus& status) : muxer_(muxer), status_(status) {}
    // Stops the thread and frees the encoder.
    ~AudioTrackEncoder();
    AudioTrackEncoder(const AudioTrackEncoder&) = delete;
    AudioTrackEncoder& operator=(const AudioTrackEncoder&) = delete;

    // Opens the encoder and adds the track to the muxer.
    bool open();
    // Throws std::system_error without a thread.
    void start();

    // Queues interleaved stereo samples, whole frames only, starting at `startFrame`;
    // false when the queue is full.
    bool tryQueue(int64_t startFrame, std::vector<float> samples);
    // Waits until `frames` would be taken (or the queue is empty or closed), at most until
    // `until`; false on time out.
    bool waitForRoom(std::size_t frames, std::chrono::steady_clock::time_point until)
    {
        return queue_.waitForRoom(frames, until);
    }
    // No more blocks: the thread drains the queue, writes what the encoder holds, and ends.
    void finish() { queue_.close(); }
    // No more blocks, and what is queued is thrown away.
    void abort() { queue_.abort(); }
    void join();
    // Frees the encoder; after join.
    void release();

private:
    struct Item {
        int64_t startFrame = 0;     // 48 kHz clock
        std::vector<float> samples; // interleaved stereo, whole frames only
    };

    void run();
    void encode(std::vector<float>& left, std::vector<float>& right, int64_t pts, AVPacket* packet);
    void receive(AVPacket* packet);

    MovieMuxer& muxer_;
    MovieWriteStatus& status_;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    WorkQueue<Item> queue_{queueCapacity};
    std::thread thread_;
};
