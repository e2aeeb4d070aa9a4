#include "pipeline/RecordingAudioPath.h"

#include <algorithm>
#include <cmath>

namespace {

// Audio more than a minute ahead of what was mixed is a broken time stamp, not a gap.
constexpr int64_t maximumLeadFrames = 48000 * 60;
// The mix waits this long at most for a source that delivers late.
constexpr double maximumLateSeconds = 4.0;
// Mixed audio the writer has not taken yet; beyond this the oldest is given up.
constexpr int64_t maximumUnwrittenFrames = 48000 * 10;
// At a stop, sound captured before it may still be on its way: a source is waited for
// as long as it has been late so far, plus this...
constexpr double stopAudioMarginSeconds = 0.25;
// ...and never longer than this, so a source that went quiet cannot hold up the end (a
// virtual source that hands over two seconds at once still fits).
constexpr double maximumStopAudioWaitSeconds = 2.5;

// The silence that gives a recording without sound its audio track, at most; the writer
// fills the stretch before it.
constexpr int64_t silentTailFrames = 1024;

} // namespace

RecordingAudioPath::RecordingAudioPath(const std::vector<Source>& sources, MakeConverter makeConverter)
    : makeConverter_(std::move(makeConverter)), sourceCount_(sources.size())
{
    std::vector<int> ids;
    for (Source source : sources)
        ids.push_back(int(source));
    if (!ids.empty())
        mixer_.emplace(ids, mixerLatencyFrames);
}

void RecordingAudioPath::noteArrival(Source source, MediaTime blockEnd, MediaTime arrivedAt)
{
    auto [delivered, first] = deliveredUpTo_.try_emplace(source, blockEnd);
    if (!first && delivered->second < blockEnd)
        delivered->second = blockEnd;
    const double lateSeconds = (arrivedAt - blockEnd).seconds();
    if (lateSeconds > latestSeconds_ && lateSeconds < maximumLateSeconds)
        latestSeconds_ = lateSeconds;
}

bool RecordingAudioPath::deliveredUpTo(MediaTime t) const
{
    return deliveredUpTo_.size() == sourceCount_
        && std::all_of(deliveredUpTo_.begin(), deliveredUpTo_.end(),
                       [&](const auto& delivered) { return !(delivered.second < t); });
}

double RecordingAudioPath::stopWaitSeconds(double recordedSeconds) const
{
    if (!mixer_)
        return 0;
    double wait = std::clamp(latestSeconds_ + stopAudioMarginSeconds, 0.0, maximumStopAudioWaitSeconds);
    if (deliveredUpTo_.size() < sourceCount_)
        wait = std::max(wait, maximumStopAudioWaitSeconds - recordedSeconds);
    return wait;
}

std::optional<MediaTime> RecordingAudioPath::write(Source source, const AudioSample& sample, MediaTime arrivedAt,
                                                   const Cuts& cuts, MovieWriting& writer)
{
    const double rate = sample.format ? sample.format->sampleRate : 0;
    const double blockSeconds = rate > 0 ? double(sample.frameCount) / rate : 0;
    if (!(blockSeconds > 0))
        return std::nullopt;
    const MediaTime p0 = sample.presentationTime;
    const MediaTime origin = cuts.origin;
    const auto& removedSpans = *cuts.removed;
    // Each source's sound is laid on its own unbroken line, frame n being capture time
    // origin + n / 48 000, paused stretches included: blocks captured while paused are
    // placed and converted too, only not written. A pause then takes out exactly the
    // frames of its span, so the sound after it goes on where it stopped, in step with
    // the picture, whatever the jitter of the blocks at either end.
    const auto lineFrame = [&](MediaTime t) { return std::llround((t - origin).seconds() * AudioDriftCompensator::sampleRate); };
    const double stampFrame = (p0 - origin).seconds() * AudioDriftCompensator::sampleRate;
    int64_t removedFrames = 0;
    for (const auto& [from, to] : removedSpans)
        removedFrames += lineFrame(to) - lineFrame(from);
    if (mixer_ && stampFrame - double(removedFrames) - double(mixer_->emittedFrames()) > double(maximumLeadFrames))
        return std::nullopt;

    auto& converter = converters_[source];
    if (!converter && makeConverter_)
        converter = makeConverter_();
    if (!converter)
        return std::nullopt;
    // Consecutive blocks are butted together; the converter stretches them by a hair so
    // they keep up with their stamps while the source's clock drifts.
    AudioDriftCompensator& compensator = compensators_[source];
    const AudioDriftCompensator::Placement placement = compensator.place(stampFrame, blockSeconds);
    converter->setRateCorrection(placement.rateCorrection);
    std::optional<std::vector<float>> samples = converter->convert(sample);
    if (!samples || samples->empty())
        return std::nullopt;
    const int64_t start = placement.startFrame;
    const int64_t end = start + int64_t(samples->size() / 2);
    compensator.advance(end - start);

    // What of [start, end) on the line is recorded: nothing before the first picture, in
    // a removed span, after the cut of the pause under way, or after the stop. Each
    // recorded piece goes to its file frame: its line frame less the spans before it.
    std::vector<std::pair<int64_t, int64_t>> kept{{std::max<int64_t>(start, 0), end}};
    const auto remove = [&](int64_t from, int64_t to) {
        std::vector<std::pair<int64_t, int64_t>> rest;
        for (const auto& [a, b] : kept) {
            if (a < std::min(b, from))
                rest.emplace_back(a, std::min(b, from));
            if (std::max(a, to) < b)
                rest.emplace_back(std::max(a, to), b);
        }
        kept.swap(rest);
    };
    for (const auto& [from, to] : removedSpans)
        remove(lineFrame(from), lineFrame(to));
    if (cuts.pausedFrom)
        remove(lineFrame(*cuts.pausedFrom), end);
    if (cuts.endAt)
        remove(lineFrame(*cuts.endAt), end);
    std::erase_if(kept, [](const auto& piece) { return !(piece.first < piece.second); });
    if (kept.empty())
        return std::nullopt;
    const auto fileFrame = [&](int64_t line) {
        int64_t before = 0;
        for (const auto& [from, to] : removedSpans)
            if (lineFrame(to) <= line)
                before += lineFrame(to) - lineFrame(from);
        return line - before;
    };
    const MediaTime t(fileFrame(kept.front().first), int32_t(AudioDriftCompensator::sampleRate));

    if (mixer_) {
        // A source that hands over its sound late (seconds at once, as some virtual
        // sources do) holds the mix back that long rather than being mixed as silence.
        const double lateSeconds = (arrivedAt - p0).seconds() - blockSeconds;
        if (lateSeconds > 0 && lateSeconds < maximumLateSeconds)
            mixer_->raiseMaxLatencyFrames(std::llround((lateSeconds + 0.1) * AudioDriftCompensator::sampleRate));
        for (const auto& [a, b] : kept)
            mixer_->push(int(source), fileFrame(a),
                         std::vector<float>(samples->begin() + 2 * (a - start), samples->begin() + 2 * (b - start)));
        while (auto block = mixer_->pull(false))
            enqueue(std::move(*block), writer);
    }
    return t;
}

void RecordingAudioPath::enqueue(AudioMixer::Block block, MovieWriting& writer)
{
    mixedEnd_ = std::max(mixedEnd_, block.startFrame + block.frameCount());
    unwrittenFrames_ += block.frameCount();
    unwritten_.push_back(std::move(block));
    drain(writer);
}

void RecordingAudioPath::drain(MovieWriting& writer)
{
    while (!unwritten_.empty() && writer.appendAudio(unwritten_.front())) {
        unwrittenFrames_ -= unwritten_.front().frameCount();
        unwritten_.pop_front();
    }
    // A writer that takes nothing any more (it failed) must not make this grow afterAll.
    while (unwrittenFrames_ > maximumUnwrittenFrames && !unwritten_.empty()) {
        unwrittenFrames_ -= unwritten_.front().frameCount();
        unwritten_.pop_front();
    }
}

std::deque<AudioMixer::Block> RecordingAudioPath::finish(MovieWriting& writer, MediaTime endTime)
{
    if (mixer_) {
        while (auto block = mixer_->pull(true))
            enqueue(std::move(*block), writer);
        // Nothing came for the whole recording: one short silent block at its end, and the
        // writer fills the stretch before it with silence too.
        const int64_t endFrame = endTime.isValid() && endTime > MediaTime::zero()
                                     ? std::llround(endTime.seconds() * AudioDriftCompensator::sampleRate)
                                     : 0;
        if (mixedEnd_ == 0 && endFrame > 0) {
            const int64_t frames = std::min<int64_t>(endFrame, silentTailFrames);
            enqueue(AudioMixer::Block{endFrame - frames, std::vector<float>(size_t(2 * frames), 0.0f)}, writer);
        }
    }
    drain(writer);
    std::deque<AudioMixer::Block> rest;
    rest.swap(unwritten_);
    unwrittenFrames_ = 0;
    return rest;
}
