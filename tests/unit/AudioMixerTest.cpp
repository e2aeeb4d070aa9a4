#include "pipeline/AudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

using Samples = std::vector<float>;
using Block = AudioMixer::Block;

constexpr int64_t latency = 9600;

Samples constant(int64_t frames, float left, float right)
{
    Samples samples;
    for (int64_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

Samples constant(int64_t frames, float value) { return constant(frames, value, value); }

// Every frame carries its own absolute index, so a block shows exactly which frames of a
// chunk were kept, dropped or moved.
Samples ramp(int64_t firstFrame, int64_t frames)
{
    Samples samples;
    for (int64_t f = firstFrame; f < firstFrame + frames; ++f) {
        samples.push_back(static_cast<float>(f) * 1e-4f);
        samples.push_back(static_cast<float>(f) * -1e-4f);
    }
    return samples;
}

Samples operator+(Samples a, const Samples& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Step {
    enum Kind { push, pull } kind;
    int source = 0;
    int64_t startFrame = 0;
    Samples samples;
    bool flush = false;
    std::optional<Block> expected;
};

Step pushStep(int source, int64_t startFrame, Samples samples) { return {Step::push, source, startFrame, std::move(samples), false, std::nullopt}; }
Step pullStep(std::optional<Block> expected, bool flush = false) { return {Step::pull, 0, 0, {}, flush, std::move(expected)}; }

struct Scenario {
    const char* name;
    std::vector<int> sources;
    std::vector<Step> steps;
};

std::ostream& describe(std::ostream& os, const std::optional<Block>& block)
{
    if (!block)
        return os << "no block";
    return os << "block at " << block->startFrame << " with " << block->frameCount() << " frames";
}

TEST(AudioMixer, Scenarios)
{
    const std::vector<Scenario> scenarios = {
        {"one source passes through at once",
         {0},
         {pushStep(0, 0, constant(480, 0.25f)), pullStep(Block{0, constant(480, 0.25f)}), pullStep(std::nullopt)}},
        {"one source: gaps between chunks become silence",
         {0},
         {pushStep(0, 0, ramp(0, 100)), pushStep(0, 110, ramp(110, 100)),
          pullStep(Block{0, ramp(0, 100) + constant(10, 0.0f) + ramp(110, 100)})}},
        {"one source: a first chunk after frame 0 is preceded by silence",
         {0},
         {pushStep(0, 50, ramp(50, 10)), pullStep(Block{0, constant(50, 0.0f) + ramp(50, 10)})}},
        {"overlap: buffered frames win, the new chunk loses its first frames",
         {0},
         {pushStep(0, 0, constant(100, 0.25f)), pushStep(0, 90, constant(110, 0.5f)),
          pushStep(0, 20, constant(60, 0.875f)), // wholly inside the buffer: nothing added
          pullStep(Block{0, constant(100, 0.25f) + constant(100, 0.5f)})}},
        {"late chunk: frames before the emitted point are dropped",
         {0},
         {pushStep(0, 0, ramp(0, 1000)), pullStep(Block{0, ramp(0, 1000)}), pushStep(0, 900, ramp(900, 200)),
          pullStep(Block{1000, ramp(1000, 100)})}},
        {"late chunk ending exactly at the emitted point is ignored, one frame further is kept",
         {0},
         {pushStep(0, 0, ramp(0, 1000)), pullStep(Block{0, ramp(0, 1000)}), pushStep(0, 500, ramp(500, 500)),
          pullStep(std::nullopt), pushStep(0, 900, ramp(900, 101)), pullStep(Block{1000, ramp(1000, 1)})}},
        {"unknown source is ignored",
         {0},
         {pushStep(7, 0, constant(480, 0.25f)), pullStep(std::nullopt)}},
        {"duplicate identifiers make one source",
         {0, 0},
         {pushStep(0, 0, constant(480, 0.25f)), pullStep(Block{0, constant(480, 0.25f)})}},
        {"a trailing odd sample is not a frame",
         {0},
         {pushStep(0, 0, Samples{0.5f}), pullStep(std::nullopt), pushStep(0, 0, Samples{0.25f, 0.5f, 0.75f}),
          pullStep(Block{0, Samples{0.25f, 0.5f}})}},
        {"two sources, one silent: nothing within the latency",
         {0, 1},
         {pushStep(0, 0, constant(960, 0.25f)), pullStep(std::nullopt)}},
        {"two sources, one silent: exactly the latency ahead is not enough",
         {0, 1},
         {pushStep(0, 0, constant(latency, 0.25f)), pullStep(std::nullopt), pushStep(0, latency, constant(1, 0.25f)),
          pullStep(Block{0, constant(1, 0.25f)})}},
        {"two sources, one silent: output trails the other by the latency",
         {0, 1},
         {pushStep(0, 0, constant(12000, 0.25f)), pullStep(Block{0, constant(2400, 0.25f)}), pullStep(std::nullopt),
          pushStep(0, 12000, constant(480, 0.25f)), pullStep(Block{2400, constant(480, 0.25f)})}},
        {"two sources: output follows the slower one",
         {0, 1},
         {pushStep(0, 0, constant(4800, 0.25f)), pushStep(1, 0, constant(3840, 0.5f)),
          pullStep(Block{0, constant(3840, 0.75f)}), pullStep(std::nullopt),
          pullStep(Block{3840, constant(960, 0.25f)}, true)}},
        {"flush empties every buffer to the furthest end",
         {0, 1},
         {pushStep(0, 0, constant(4800, 0.25f)), pushStep(1, 0, constant(3840, 0.5f)),
          pullStep(Block{0, constant(3840, 0.75f) + constant(960, 0.25f)}, true), pullStep(std::nullopt, true)}},
        {"sums are clamped to [-1, 1]",
         {0, 1},
         {pushStep(0, 0, constant(10, 0.75f, -0.75f)), pushStep(1, 0, constant(10, 0.5f, -0.5f)),
          pullStep(Block{0, constant(10, 1.0f, -1.0f)})}},
        {"a second source that starts later is mixed at its own frames",
         {0, 1},
         {pushStep(0, 0, constant(4800, 0.25f)), pushStep(1, 2000, constant(2800, 0.5f)),
          pullStep(Block{0, constant(2000, 0.25f) + constant(2800, 0.75f)})}},
        {"a lagging source is cut off at the latency and its late frames dropped",
         {0, 1},
         {pushStep(0, 0, constant(12000, 0.25f)), pushStep(1, 0, constant(1000, 0.5f)),
          pullStep(Block{0, constant(1000, 0.75f) + constant(1400, 0.25f)}),
          pushStep(1, 1000, constant(2000, 0.5f)), // frames 1000..2399 already emitted without it
          pullStep(Block{2400, constant(600, 0.75f)})}},
        {"a first chunk arriving after emission keeps only its new frames",
         {0, 1},
         {pushStep(0, 0, constant(12000, 0.25f)), pullStep(Block{0, constant(2400, 0.25f)}),
          pushStep(1, 0, constant(3000, 0.5f)), pullStep(Block{2400, constant(600, 0.75f)})}},
        {"an emptied source resumes at the emitted point, not at its old end",
         {0, 1},
         {pushStep(0, 0, constant(1000, 0.5f)), pushStep(1, 0, constant(12000, 0.25f)),
          pullStep(Block{0, constant(1000, 0.75f) + constant(1400, 0.25f)}),
          pushStep(0, 2400, constant(100, 0.5f)), pullStep(Block{2400, constant(100, 0.75f)})}},
    };

    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        AudioMixer mixer(s.sources, latency);
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            if (step.kind == Step::push) {
                mixer.push(step.source, step.startFrame, step.samples);
                continue;
            }
            SCOPED_TRACE(testing::Message() << "pull at step " << i);
            const int64_t before = mixer.emittedFrames();
            const std::optional<Block> block = mixer.pull(step.flush);
            std::ostringstream got, want;
            describe(got, block);
            describe(want, step.expected);
            EXPECT_EQ(block, step.expected) << "got " << got.str() << ", want " << want.str();
            EXPECT_EQ(mixer.emittedFrames(), block ? block->startFrame + block->frameCount() : before);
        }
    }
}

TEST(AudioMixer, TracksSourcesHavingDelivered)
{
    AudioMixer mixer({1, 0}, latency);
    EXPECT_EQ(mixer.sources().size(), 2u);
    EXPECT_FALSE(mixer.sources().at(1).hasData());
    mixer.push(1, 30, constant(10, 0.5f));
    EXPECT_TRUE(mixer.sources().at(1).hasData());
    EXPECT_EQ(mixer.sources().at(1).baseFrame(), 30);
    EXPECT_EQ(mixer.sources().at(1).end(), 40);
    mixer.push(0, 0, constant(10, 0.5f));
    ASSERT_TRUE(mixer.pull(true));
    EXPECT_EQ(mixer.emittedFrames(), 40);
    EXPECT_TRUE(mixer.sources().at(1).hasData()) << "an emptied source still has delivered";
    EXPECT_TRUE(mixer.sources().at(1).samples().empty());
    // The shorter source, emptied, moves up to the emitted point: nothing stays buffered
    // (not even silence) before it.
    EXPECT_EQ(mixer.sources().at(0).baseFrame(), 40);
    EXPECT_EQ(mixer.sources().at(0).end(), 40);
}

// Minutes of 10 ms chunks with jitter on one source and a microphone that stops: the output stays
// one contiguous stream and no buffer grows beyond the latency plus a chunk.
TEST(AudioMixer, LongRunStaysContiguousAndBounded)
{
    constexpr int64_t chunk = 480;
    AudioMixer mixer({0, 1}, latency);
    const Samples system = constant(chunk, 0.25f);
    const Samples microphone = constant(chunk, 0.5f);
    int64_t expectedStart = 0;
    std::size_t largestBuffer = 0;
    for (int64_t i = 0; i < 20000; ++i) {
        const int64_t start = i * chunk + (i % 3 == 0 ? 7 : 0); // overlaps and gaps of 7 frames
        mixer.push(0, start, system);
        if (i < 1000)
            mixer.push(1, i * chunk, microphone);
        while (auto block = mixer.pull(false)) {
            ASSERT_EQ(block->startFrame, expectedStart);
            expectedStart += block->frameCount();
        }
        for (const auto& [id, source] : mixer.sources())
            largestBuffer = std::max(largestBuffer, source.samples().size());
    }
    EXPECT_LE(largestBuffer, static_cast<std::size_t>((latency + 2 * chunk) * AudioMixer::channels));
    EXPECT_GE(expectedStart, 20000 * chunk - latency - chunk);
}

} // namespace
