/*
 * Buffers each source's chunks by frame position and mixes them into blocks. push trims a chunk to
 * frames not yet emitted, then stores it in one of three ways: as the source's first data, after
 * silence filling a gap, or only the part past the buffer's end. pull picks a target frame from
 * the sources' buffer ends. It sums every source up to that frame into a zeroed block, clamps the
 * result and drops what it used.
 */
#include "pipeline/AudioMixer.h"

#include <algorithm>
#include <limits>

void AudioMixer::Source::append(std::span<const float> samples)
{
    storage_.insert(storage_.end(), samples.begin(), samples.end());
}

void AudioMixer::Source::appendSilence(int64_t frames)
{
    storage_.resize(storage_.size() + static_cast<std::size_t>(frames) * channels, 0.0f);
}

void AudioMixer::Source::dropFront(int64_t frames)
{
    // pull only ever drops up to the buffer's end, so head_ never passes storage_.size().
    head_ += static_cast<std::size_t>(frames) * channels;
    baseFrame_ += frames;
    if (head_ == storage_.size()) {
        storage_.clear();
        head_ = 0;
    } else if (head_ >= storage_.size() / 2) {
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

AudioMixer::AudioMixer(std::vector<int> sourceIDs, int64_t maxLatencyFrames)
    : maxLatencyFrames_(std::max<int64_t>(maxLatencyFrames, 0))
{
    // try_emplace leaves an existing entry alone, so duplicate ids share one source.
    for (int id : sourceIDs)
        sources_.try_emplace(id);
}

void AudioMixer::push(int sourceID, int64_t startFrame, std::span<const float> samples)
{
    const auto found = sources_.find(sourceID);
    if (found == sources_.end())
        return;
    int64_t frames = static_cast<int64_t>(samples.size() / channels);
    // The check keeps startFrame + frames representable, because end and target arithmetic adds
    // them.
    if (frames == 0 || startFrame > std::numeric_limits<int64_t>::max() - frames)
        return;
    samples = samples.first(static_cast<std::size_t>(frames) * channels);

    // Frames before nextFrame_ were emitted without this source.
    if (startFrame < nextFrame_) {
        // Entirely before nextFrame_: with nextFrame_ 1000, a 100-frame chunk at 900 ends at 1000
        // and is dropped, while one at 950 keeps its last 50 frames, moved to 1000.
        if (startFrame <= nextFrame_ - frames)
            return;
        const int64_t late = nextFrame_ - startFrame;
        samples = samples.subspan(static_cast<std::size_t>(late) * channels);
        frames -= late;
        startFrame = nextFrame_;
    }

    Source& source = found->second;
    // The first chunk sets the base. Frames between nextFrame_ and it stay zero in pull's block.
    if (!source.hasData_) {
        source.storage_.assign(samples.begin(), samples.end());
        source.head_ = 0;
        source.baseFrame_ = startFrame;
        source.hasData_ = true;
        return;
    }

    const int64_t end = source.end();
    if (startFrame > end) {
        source.appendSilence(startFrame - end);
        source.append(samples);
    } else if (startFrame < end) {
        // Buffered samples win: with end 500, a 50-frame chunk at 480 appends only its last 30
        // frames.
        const int64_t overlap = end - startFrame;
        if (overlap < frames)
            source.append(samples.subspan(static_cast<std::size_t>(overlap) * channels));
    } else {
        source.append(samples);
    }
}

std::optional<AudioMixer::Block> AudioMixer::pull(bool flush)
{
    bool anyHasData = false;
    bool allHaveData = true;
    int64_t maxEnd = std::numeric_limits<int64_t>::min();
    int64_t minEnd = std::numeric_limits<int64_t>::max();
    for (const auto& [id, source] : sources_) {
        if (!source.hasData_) {
            allHaveData = false;
            continue;
        }
        anyHasData = true;
        maxEnd = std::max(maxEnd, source.end());
        minEnd = std::min(minEnd, source.end());
    }
    if (!anyHasData)
        return std::nullopt;

    // Every end is at or after nextFrame_ and maxLatencyFrames_ is not negative, so the
    // subtractions below cannot overflow.
    int64_t target = 0;
    // Flush or a lone source takes everything. Otherwise output waits for the slowest source, but
    // never trails the furthest by more than the bound. With ends 1000 and 12000 and a bound of
    // 9600, the target is 2400. A source with no data yet is waited for only up to the bound.
    if (flush || sources_.size() == 1)
        target = maxEnd;
    else if (allHaveData)
        target = std::max(minEnd, maxEnd - maxLatencyFrames_);
    else
        target = std::max(nextFrame_, maxEnd - maxLatencyFrames_);
    if (target <= nextFrame_)
        return std::nullopt;

    // Zeroed, so frames no source covers come out silent.
    Block block{nextFrame_, std::vector<float>(static_cast<std::size_t>(target - nextFrame_) * channels, 0.0f)};
    for (auto& [id, source] : sources_) {
        if (!source.hasData_)
            continue;
        const int64_t base = source.baseFrame_;
        const int64_t to = std::min(source.end(), target);
        if (to > base) {
            // Buffered frames start at or after nextFrame_; the max only guards that.
            const int64_t from = std::max(base, nextFrame_);
            if (to > from) {
                const std::span<const float> input = source.samples().subspan(
                    static_cast<std::size_t>(from - base) * channels, static_cast<std::size_t>(to - from) * channels);
                float* output = block.samples.data() + static_cast<std::size_t>(from - nextFrame_) * channels;
                for (std::size_t i = 0; i < input.size(); ++i)
                    output[i] += input[i];
            }
            source.dropFront(to - base);
        }
        // An emptied source moves its base up to the target, so its next chunk's gap is measured
        // from the emitted point.
        if (source.end() == source.baseFrame_ && source.baseFrame_ < target)
            source.baseFrame_ = target;
    }
    // Two loud sources can sum past ±1.
    for (float& sample : block.samples)
        sample = std::clamp(sample, -1.0f, 1.0f);

    nextFrame_ = target;
    return block;
}
