#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// Mixes up to two live sources (system audio, microphone) into one stereo stream on the
// file's audio clock: frame n is n ÷ 48 000 s after file time zero. Samples are
// interleaved stereo 32-bit floats. Each source's chunks are buffered; output advances to
// the slowest source but never trails the most advanced one by more than the latency
// bound, beyond which missing audio is silence and its late arrival is dropped.
// Used only on the recording's capture queue; both operations cost time proportional to
// the samples they handle.
class AudioMixer {
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int channels = 2;

    class Source {
    public:
        int64_t baseFrame() const { return baseFrame_; }
        // Buffered interleaved samples from `baseFrame()` on.
        std::span<const float> samples() const { return std::span<const float>(storage_).subspan(head_); }
        // Set by the first chunk and never cleared.
        bool hasData() const { return hasData_; }
        int64_t end() const { return baseFrame_ + static_cast<int64_t>((storage_.size() - head_) / channels); }

    private:
        friend class AudioMixer;
        void append(std::span<const float> samples);
        void appendSilence(int64_t frames);
        void dropFront(int64_t frames);

        int64_t baseFrame_ = 0;
        // Consumed samples stay at the front until they outnumber the live ones, so
        // trimming costs amortised constant time per sample.
        std::vector<float> storage_;
        std::size_t head_ = 0;
        bool hasData_ = false;
    };

    struct Block {
        int64_t startFrame = 0;
        std::vector<float> samples; // interleaved stereo, each in [-1, 1]
        int64_t frameCount() const { return static_cast<int64_t>(samples.size() / channels); }
        friend bool operator==(const Block&, const Block&) = default;
    };

    // Duplicate identifiers collapse into one source. A negative latency bound counts as 0.
    // The recorder passes 0 (system audio) and/or 1 (microphone) and 9600 frames (200 ms).
    AudioMixer(std::vector<int> sourceIDs, int64_t maxLatencyFrames);

    // Adds a chunk starting at `startFrame`; s samples cover s ÷ 2 frames, a trailing odd
    // sample is ignored. Frames already emitted are dropped; where the chunk overlaps the
    // source's buffer, the buffered samples win; a gap before it becomes silence. Unknown
    // sources, chunks without a whole frame and chunks whose end would overflow are ignored.
    void push(int source, int64_t startFrame, std::span<const float> samples);

    // The next mixed block of consecutive frames from `emittedFrames()` on, or nothing if
    // no frame is ready. `flush` emits everything buffered, filling shorter sources with
    // silence.
    std::optional<Block> pull(bool flush);

    int64_t emittedFrames() const { return nextFrame_; }
    int64_t maxLatencyFrames() const { return maxLatencyFrames_; }
    // Lets output trail further behind (a source that delivers in large bursts); the
    // bound never shrinks, so nothing already waited for is given up.
    void raiseMaxLatencyFrames(int64_t frames) { maxLatencyFrames_ = std::max(maxLatencyFrames_, frames); }
    const std::map<int, Source>& sources() const { return sources_; }

private:
    std::map<int, Source> sources_;
    int64_t nextFrame_ = 0;
    int64_t maxLatencyFrames_ = 0;
};
