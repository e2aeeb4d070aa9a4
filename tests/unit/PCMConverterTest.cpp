#include "media/PCMConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using SampleType = AudioFormat::SampleType;
using Channels = std::vector<std::vector<double>>; // one array of values per channel

constexpr double pi = std::numbers::pi;

AudioFormat makeFormat(SampleType type, int bits, bool interleaved, int channels, double rate)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.sampleType = type;
    format.bitsPerSample = bits;
    format.interleaved = interleaved;
    format.channels = channels;
    return format;
}

AudioFormat f32Planar(int channels, double rate = 48000) { return makeFormat(SampleType::floatingPoint, 32, false, channels, rate); }
AudioFormat f32Interleaved(int channels, double rate = 48000) { return makeFormat(SampleType::floatingPoint, 32, true, channels, rate); }
AudioFormat s16Interleaved(int channels, double rate = 48000) { return makeFormat(SampleType::integer, 16, true, channels, rate); }

template <typename T>
void put(std::vector<std::byte>& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Encodes v in [-1, 1) the way a capture source would: u8 offset by 128, signed integers
// scaled by 2^(bits − 1) and rounded, 24-bit as three little-endian bytes.
void encode(std::vector<std::byte>& bytes, std::size_t at, const AudioFormat& format, double v)
{
    if (format.sampleType == SampleType::floatingPoint) {
        if (format.bitsPerSample == 32)
            put(bytes, at, static_cast<float>(v));
        else
            put(bytes, at, v);
        return;
    }
    const double scale = std::ldexp(1.0, format.bitsPerSample - 1);
    const double lo = -scale, hi = scale - 1;
    const auto q = static_cast<int64_t>(std::clamp(std::round(v * scale), lo, hi));
    switch (format.bitsPerSample) {
    case 8: put(bytes, at, static_cast<uint8_t>(q + 128)); break;
    case 16: put(bytes, at, static_cast<int16_t>(q)); break;
    case 24: {
        const auto u = static_cast<uint32_t>(static_cast<int32_t>(q));
        bytes[at] = std::byte(u & 0xff);
        bytes[at + 1] = std::byte((u >> 8) & 0xff);
        bytes[at + 2] = std::byte((u >> 16) & 0xff);
        break;
    }
    case 32: put(bytes, at, static_cast<int32_t>(q)); break;
    }
}

// A sample in `format` holding `values` (all channels the same length), laid out as
// SampleBuffer.h says: interleaved frames, or one plane per channel.
AudioSample makeSample(const AudioFormat& format, const Channels& values)
{
    const std::size_t channels = values.size();
    const std::size_t frames = values.empty() ? 0 : values[0].size();
    const auto bytesPerSample = static_cast<std::size_t>(format.bytesPerSample());
    auto bytes = std::make_shared<std::vector<std::byte>>(frames * channels * bytesPerSample);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t index = format.interleaved ? i * channels + c : c * frames + i;
            encode(*bytes, index * bytesPerSample, format, values[c][i]);
        }
    }
    AudioSample sample;
    sample.format = format;
    sample.frameCount = static_cast<int64_t>(frames);
    sample.data = std::move(bytes);
    return sample;
}

std::vector<double> generate(std::size_t frames, const std::function<double(std::size_t)>& value)
{
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = value(i);
    return out;
}

std::vector<float> left(const std::vector<float>& interleaved)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < interleaved.size(); i += 2)
        out.push_back(interleaved[i]);
    return out;
}

std::vector<float> right(const std::vector<float>& interleaved)
{
    std::vector<float> out;
    for (std::size_t i = 1; i < interleaved.size(); i += 2)
        out.push_back(interleaved[i]);
    return out;
}

std::string describe(const AudioFormat& format)
{
    std::string text = format.sampleType == SampleType::integer ? (format.bitsPerSample == 8 ? "u" : "s") : "f";
    text += std::to_string(format.bitsPerSample);
    text += format.interleaved ? " interleaved " : " planar ";
    text += std::to_string(format.channels) + "ch " + std::to_string(static_cast<int>(format.sampleRate)) + " Hz";
    return text;
}

// ---------------------------------------------------------------------------------------
// Output capacity

TEST(PCMConverterCapacity, WorkedFigureAndUnusableInputs)
{
    EXPECT_EQ(PCMConverter::outputCapacity(441, 44100), 544); // 480 + 64
    struct Case {
        int64_t frames;
        double rate;
    };
    const Case absent[] = {
        {-1, 44100},
        {441, 0},
        {441, -44100},
        {441, std::numeric_limits<double>::quiet_NaN()},
        {441, std::numeric_limits<double>::infinity()},
        {std::numeric_limits<int64_t>::max(), 44100},
        {std::numeric_limits<int>::max(), 8000}, // 6 × int max frames
    };
    for (const Case& c : absent)
        EXPECT_EQ(PCMConverter::outputCapacity(c.frames, c.rate), std::nullopt) << c.frames << " frames at " << c.rate;
}

// The room given to each call holds all its output: over a long run of blocks nothing piles
// up inside the resampler, which would delay the sound more and more, and every frame in
// comes out.
TEST(PCMConverterCapacity, OutputNeverOverflowsItsRoom)
{
    struct Case {
        int frames;
        double rate;
    };
    const Case cases[] = {{441, 44100}, {480, 48000}, {4410, 44100}, {1, 44100}, {441, 96000}, {160, 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
        const AudioFormat format = s16Interleaved(2, c.rate); // 48 kHz too goes through the resampler
        const auto capacity = PCMConverter::outputCapacity(c.frames, c.rate);
        ASSERT_TRUE(capacity);
        PCMConverter converter;
        // A second of sound, in at least 200 blocks.
        const int64_t blocks = std::max<int64_t>(200, int64_t(c.rate) / c.frames);
        int64_t in = 0, out = 0;
        std::vector<int64_t> held; // in the resampler after each block
        for (int64_t b = 0; b < blocks; ++b) {
            const auto produced = converter.convert(makeSample(format, {generate(std::size_t(c.frames), [&](std::size_t i) {
                return 0.5 * std::sin(2 * pi * 440 * double(in + int64_t(i)) / c.rate);
            }), std::vector<double>(std::size_t(c.frames), 0.0)}));
            ASSERT_TRUE(produced) << "block " << b;
            in += c.frames;
            out += int64_t(produced->size() / 2);
            ASSERT_LE(int64_t(produced->size() / 2), *capacity) << "block " << b;
            held.push_back(converter.bufferedFrames());
        }
        // The resampler's own latency is reached within the first tenth, and stays.
        const int64_t settled = *std::max_element(held.begin(), held.begin() + blocks / 10);
        const int64_t most = *std::max_element(held.begin(), held.end());
        EXPECT_LE(most, settled + 1) << "frames piled up in the resampler: " << settled << " held early, " << most << " later";
        EXPECT_NEAR(double(out + converter.bufferedFrames()), double(in) * 48000 / c.rate, 1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Fast path

TEST(PCMConverterFastPath, Float48kPlanarStereoIsCopiedWithoutAConverter)
{
    const auto l = generate(480, [](std::size_t i) { return std::sin(2 * pi * 1000 * double(i) / 48000) * 0.9; });
    const auto r = generate(480, [](std::size_t i) { return -0.25 + double(i) * 1e-3; });
    PCMConverter converter;
    const auto out = converter.convert(makeSample(f32Planar(2), {l, r}));
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 960u);
    for (std::size_t i = 0; i < 480; ++i) {
        EXPECT_EQ((*out)[2 * i], static_cast<float>(l[i])) << i;
        EXPECT_EQ((*out)[2 * i + 1], static_cast<float>(r[i])) << i;
    }
    EXPECT_TRUE(converter.lastUsedFastPath());
    EXPECT_EQ(converter.convertersBuilt(), 0);
    EXPECT_EQ(converter.bufferedFrames(), 0);
}

TEST(PCMConverterFastPath, PassesValuesOutsideUnitRangeUnclamped)
{
    PCMConverter converter;
    const auto out = converter.convert(makeSample(f32Planar(2), {{1.5, -3.0, 0.0}, {-1.25, 2.0, 1e-30}}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{1.5f, -1.25f, -3.0f, 2.0f, 0.0f, 1e-30f}));
}

TEST(PCMConverterFastPath, MonoIsDuplicatedAndExtraChannelsAreDropped)
{
    PCMConverter mono;
    const auto monoOut = mono.convert(makeSample(f32Planar(1), {{0.1, -0.2, 0.3}}));
    ASSERT_TRUE(monoOut.has_value());
    EXPECT_EQ(*monoOut, (std::vector<float>{0.1f, 0.1f, -0.2f, -0.2f, 0.3f, 0.3f}));

    PCMConverter six;
    const auto sixOut = six.convert(makeSample(f32Planar(6), {{0.1, 0.2}, {-0.1, -0.2}, {0.9, 0.9}, {0.8, 0.8}, {0.7, 0.7}, {0.6, 0.6}}));
    ASSERT_TRUE(sixOut.has_value());
    EXPECT_EQ(*sixOut, (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f}));
    EXPECT_TRUE(mono.lastUsedFastPath());
    EXPECT_TRUE(six.lastUsedFastPath());
    EXPECT_EQ(six.convertersBuilt(), 0);
}

TEST(PCMConverterFastPath, OnlyFloat32PlanarAt48kQualifies)
{
    const AudioFormat others[] = {
        f32Interleaved(2),                                        // interleaved
        makeFormat(SampleType::integer, 16, false, 2, 48000),     // 16-bit
        makeFormat(SampleType::floatingPoint, 64, false, 2, 48000), // 64-bit float
        f32Planar(2, 44100),                                      // another rate
    };
    for (const AudioFormat& format : others) {
        PCMConverter converter;
        const auto out = converter.convert(makeSample(format, {{0.5, 0.25, -0.5}, {-0.5, 0.125, 0.75}}));
        ASSERT_TRUE(out.has_value()) << describe(format);
        EXPECT_FALSE(converter.lastUsedFastPath()) << describe(format);
        EXPECT_EQ(converter.convertersBuilt(), 1) << describe(format);
    }
}

// ---------------------------------------------------------------------------------------
// Formats at 48 kHz: the converter only changes the sample type and layout, so every value
// is exact. Channel c carries its own pattern; channels from 2 on carry loud values that
// must never reach the output.

struct FormatCase {
    SampleType type;
    int bits;
    bool interleaved;
    int channels;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << describe(makeFormat(c.type, c.bits, c.interleaved, c.channels, 48000));
}

class PCMConverterFormats : public ::testing::TestWithParam<FormatCase> {};

// Multiples of 1/64, exact in every supported type (u8 steps are 1/128).
double pattern(int channel, std::size_t i)
{
    if (channel == 0)
        return (double(i % 16) - 8) / 16;    // −0.5 … 0.4375
    if (channel == 1)
        return -(double(i % 8) - 4) / 64;    // different period and sign from the left
    return channel % 2 ? -0.984375 : 0.984375; // channels 3+: loud, must not leak
}

TEST_P(PCMConverterFormats, ConvertsExactlyAt48k)
{
    const FormatCase& param = GetParam();
    const AudioFormat format = makeFormat(param.type, param.bits, param.interleaved, param.channels, 48000);
    constexpr std::size_t frames = 300;
    Channels values;
    for (int c = 0; c < param.channels; ++c)
        values.push_back(generate(frames, [c](std::size_t i) { return pattern(c, i); }));

    PCMConverter converter;
    // Twice, so a reused converter is checked as well as a fresh one.
    for (int round = 0; round < 2; ++round) {
        const auto out = converter.convert(makeSample(format, values));
        ASSERT_TRUE(out.has_value()) << describe(format);
        ASSERT_EQ(out->size(), 2 * frames) << describe(format);
        for (std::size_t i = 0; i < frames; ++i) {
            const double expectedLeft = pattern(0, i);
            const double expectedRight = param.channels == 1 ? expectedLeft : pattern(1, i);
            ASSERT_EQ((*out)[2 * i], static_cast<float>(expectedLeft)) << describe(format) << " frame " << i;
            ASSERT_EQ((*out)[2 * i + 1], static_cast<float>(expectedRight)) << describe(format) << " frame " << i;
        }
    }
    EXPECT_EQ(converter.convertersBuilt(), (param.type == SampleType::floatingPoint && param.bits == 32 && !param.interleaved) ? 0 : 1);
}

std::vector<FormatCase> allFormats()
{
    std::vector<FormatCase> cases;
    const std::pair<SampleType, int> types[] = {
        {SampleType::integer, 8}, {SampleType::integer, 16}, {SampleType::integer, 24},
        {SampleType::integer, 32}, {SampleType::floatingPoint, 32}, {SampleType::floatingPoint, 64},
    };
    for (auto [type, bits] : types)
        for (bool interleaved : {true, false})
            for (int channels : {1, 2, 6})
                cases.push_back({type, bits, interleaved, channels});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, PCMConverterFormats, ::testing::ValuesIn(allFormats()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             const FormatCase& c = info.param;
                             std::string name = c.type == SampleType::integer ? (c.bits == 8 ? "u" : "s") : "f";
                             return name + std::to_string(c.bits) + (c.interleaved ? "Interleaved" : "Planar") + std::to_string(c.channels) + "ch";
                         });

TEST(PCMConverterValues, FullScaleIntegersNormaliseWithoutClamping)
{
    // The extremes of each integer type: min maps to exactly −1, max to just under 1.
    struct Case {
        int bits;
        std::vector<std::byte> bytes; // one mono frame
        float expected;
    };
    const Case cases[] = {
        {8, {std::byte{0x00}}, -1.0f},
        {8, {std::byte{0xff}}, 127.0f / 128},
        {16, {std::byte{0x00}, std::byte{0x80}}, -1.0f},
        {16, {std::byte{0xff}, std::byte{0x7f}}, 32767.0f / 32768},
        {24, {std::byte{0x00}, std::byte{0x00}, std::byte{0x80}}, -1.0f},
        {24, {std::byte{0xff}, std::byte{0xff}, std::byte{0x7f}}, static_cast<float>(8388607.0 / 8388608)},
        {24, {std::byte{0x01}, std::byte{0x00}, std::byte{0x00}}, static_cast<float>(1.0 / 8388608)},
        {24, {std::byte{0xff}, std::byte{0xff}, std::byte{0xff}}, static_cast<float>(-1.0 / 8388608)},
        {32, {std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x80}}, -1.0f},
    };
    for (const Case& c : cases) {
        AudioSample sample;
        sample.format = makeFormat(SampleType::integer, c.bits, true, 1, 48000);
        sample.frameCount = 1;
        sample.data = std::make_shared<std::vector<std::byte>>(c.bytes);
        PCMConverter converter;
        const auto out = converter.convert(sample);
        ASSERT_TRUE(out.has_value()) << c.bits;
        EXPECT_EQ(*out, (std::vector<float>{c.expected, c.expected})) << c.bits << "-bit";
    }

    // Float input beyond ±1 goes through the converter unclamped as well.
    PCMConverter converter;
    const auto out = converter.convert(makeSample(makeFormat(SampleType::floatingPoint, 64, true, 2, 48000), {{2.5, -4.0}, {-1.5, 8.0}}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{2.5f, -1.5f, -4.0f, 8.0f}));
}

// ---------------------------------------------------------------------------------------
// Resampling: every format at 44.1 kHz. Left carries a 1 kHz sine, right a 1.5 kHz
// cosine at another level, channels from 2 on a loud 3 kHz tone. The output is aligned
// with the input in time (output frame j is the instant j ÷ 48000 s), so after the
// resampler's short start-up each output frame must match the ideal signal at that time.

double leftSignal(double t) { return 0.7 * std::sin(2 * pi * 1000 * t); }
double rightSignal(double t) { return 0.4 * std::cos(2 * pi * 1500 * t); }
double extraSignal(double t) { return 0.95 * std::sin(2 * pi * 3000 * t); }

class PCMConverterResampling : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PCMConverterResampling, FollowsTheIdealSignalAt48k)
{
    const FormatCase& param = GetParam();
    const AudioFormat format = makeFormat(param.type, param.bits, param.interleaved, param.channels, 44100);
    // The quantisation step of the input type, plus the resampler's own error.
    const double tolerance = (param.type == SampleType::integer ? std::ldexp(1.0, 1 - param.bits) : 0) + 1e-4;

    PCMConverter converter;
    std::vector<float> out;
    int64_t inputFrames = 0;
    for (int buffer = 0; buffer < 20; ++buffer) {
        Channels values;
        for (int c = 0; c < param.channels; ++c) {
            values.push_back(generate(441, [&](std::size_t i) {
                const double t = double(inputFrames + int64_t(i)) / 44100;
                return c == 0 ? leftSignal(t) : c == 1 ? rightSignal(t) : extraSignal(t);
            }));
        }
        inputFrames += 441;
        const auto chunk = converter.convert(makeSample(format, values));
        ASSERT_TRUE(chunk.has_value()) << describe(format);
        out.insert(out.end(), chunk->begin(), chunk->end());
    }
    EXPECT_EQ(converter.convertersBuilt(), 1);
    const std::size_t frames = out.size() / 2;
    ASSERT_GE(frames, 9600u - 64);
    for (std::size_t j = 64; j < frames; ++j) {
        const double t = double(j) / 48000;
        const double expectedLeft = leftSignal(t);
        const double expectedRight = param.channels == 1 ? expectedLeft : rightSignal(t);
        ASSERT_NEAR(out[2 * j], expectedLeft, tolerance) << describe(format) << " frame " << j;
        ASSERT_NEAR(out[2 * j + 1], expectedRight, tolerance) << describe(format) << " frame " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, PCMConverterResampling, ::testing::ValuesIn(allFormats()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             const FormatCase& c = info.param;
                             std::string name = c.type == SampleType::integer ? (c.bits == 8 ? "u" : "s") : "f";
                             return name + std::to_string(c.bits) + (c.interleaved ? "Interleaved" : "Planar") + std::to_string(c.channels) + "ch";
                         });

TEST(PCMConverterResamplingLeak, SilentFrontChannelsStaySilentBesideLoudOnes)
{
    // Six channels at 44.1 kHz where only channels 2 to 5 carry sound: any rematrixing
    // (a 5.1 downmix) would put some of it into the output.
    const auto silence = std::vector<double>(441, 0.0);
    const auto loud = generate(441, [](std::size_t i) { return 0.9 * std::sin(2 * pi * 440 * double(i) / 44100); });
    for (bool interleaved : {true, false}) {
        PCMConverter converter;
        for (int buffer = 0; buffer < 5; ++buffer) {
            const auto out = converter.convert(makeSample(makeFormat(SampleType::integer, 16, interleaved, 6, 44100), {silence, silence, loud, loud, loud, loud}));
            ASSERT_TRUE(out.has_value());
            for (float v : *out)
                ASSERT_EQ(v, 0.0f) << (interleaved ? "interleaved" : "planar");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Continuity: a 1 kHz tone at 44.1 kHz cut into 441-frame (10 ms) buffers, as PulseAudio
// delivers it, must come out as one continuous 48 kHz tone.

struct ToneRun {
    std::vector<float> samples;         // everything returned, concatenated
    std::vector<std::size_t> chunkFrames; // frames of each call
    int64_t bufferedAtEnd = 0;
    int convertersBuilt = 0;
};

constexpr double toneAmplitude = 0.8;
constexpr double toneHz = 1000;

ToneRun runTone(const AudioFormat& format, int buffers, int framesPerBuffer)
{
    ToneRun run;
    PCMConverter converter;
    int64_t inputFrames = 0;
    for (int b = 0; b < buffers; ++b) {
        const auto l = generate(std::size_t(framesPerBuffer), [&](std::size_t i) {
            return toneAmplitude * std::sin(2 * pi * toneHz * double(inputFrames + int64_t(i)) / format.sampleRate);
        });
        inputFrames += framesPerBuffer;
        const auto out = converter.convert(makeSample(format, {l, l}));
        if (!out)
            return {};
        run.chunkFrames.push_back(out->size() / 2);
        run.samples.insert(run.samples.end(), out->begin(), out->end());
    }
    run.bufferedAtEnd = converter.bufferedFrames();
    run.convertersBuilt = converter.convertersBuilt();
    return run;
}

// Phase of the 1 kHz component over `count` frames from `first`, in radians, by
// correlating with a sine and a cosine at the expected frequency.
double phaseAt(const std::vector<float>& mono, std::size_t first, std::size_t count, double* amplitude = nullptr)
{
    double s = 0, c = 0;
    for (std::size_t j = first; j < first + count; ++j) {
        const double w = 2 * pi * toneHz * double(j) / 48000;
        s += mono[j] * std::sin(w);
        c += mono[j] * std::cos(w);
    }
    if (amplitude)
        *amplitude = 2 * std::hypot(s, c) / double(count);
    return std::atan2(c, s);
}

TEST(PCMConverterContinuity, ToneCutInto441FrameBuffersComesOutContinuous)
{
    constexpr int buffers = 200; // 2 s
    const ToneRun run = runTone(f32Interleaved(2, 44100), buffers, 441);
    ASSERT_EQ(run.chunkFrames.size(), std::size_t(buffers));
    EXPECT_EQ(run.convertersBuilt, 1);

    // Length: 2 s of input is 96 000 frames at 48 kHz. The resampler holds back a small,
    // constant latency (no flush between buffers) and nothing else: no drift.
    const auto total = static_cast<int64_t>(run.samples.size() / 2);
    EXPECT_LE(total, 96000);
    EXPECT_GE(total, 96000 - 32);
    EXPECT_NEAR(double(total + run.bufferedAtEnd), 96000.0, 1.0);
    // After the first call, each 10 ms buffer yields 480 frames, give or take one for the
    // fractional phase; never more than the output capacity.
    for (std::size_t b = 1; b < run.chunkFrames.size(); ++b) {
        EXPECT_NEAR(double(run.chunkFrames[b]), 480.0, 1.0) << "buffer " << b;
        EXPECT_LE(run.chunkFrames[b], 544u);
    }

    const std::vector<float> l = left(run.samples);
    const std::vector<float> r = right(run.samples);
    EXPECT_EQ(l, r);

    // No click at any join: a clean 0.8 sine at 1 kHz / 48 kHz never steps by more than
    // 0.8 × 2π × 1000 ÷ 48000 ≈ 0.1047 between samples. (The first few frames, while the
    // filter fills, are left to the sample-by-sample check below; the first join is at
    // frame 463.)
    const double maxCleanStep = toneAmplitude * 2 * pi * toneHz / 48000;
    double maxStep = 0;
    for (std::size_t j = 32; j < l.size(); ++j)
        maxStep = std::max(maxStep, double(std::abs(l[j] - l[j - 1])));
    EXPECT_LE(maxStep, maxCleanStep * 1.001);

    // Frequency and drift: the phase of the 1 kHz component over the first and the last
    // 100 ms agrees (a drift of one frame in 2 s would move it by 0.13 rad), and so does
    // the level.
    double firstAmplitude = 0, lastAmplitude = 0;
    const double firstPhase = phaseAt(l, 480, 4800, &firstAmplitude);
    const double lastPhase = phaseAt(l, l.size() - 4800, 4800, &lastAmplitude);
    EXPECT_NEAR(firstPhase, 0.0, 0.01); // aligned with the input: sample j is time j ÷ 48000
    EXPECT_NEAR(lastPhase, firstPhase, 0.01);
    EXPECT_NEAR(firstAmplitude, toneAmplitude, 1e-3);
    EXPECT_NEAR(lastAmplitude, toneAmplitude, 1e-3);

    // Sample by sample against the ideal tone, away from the first few frames where the
    // filter starts from nothing.
    double maxError = 0;
    for (std::size_t j = 32; j < l.size(); ++j)
        maxError = std::max(maxError, std::abs(l[j] - toneAmplitude * std::sin(2 * pi * toneHz * double(j) / 48000)));
    EXPECT_LT(maxError, 1e-4);
}

TEST(PCMConverterContinuity, BufferSizeDoesNotChangeTheOutput)
{
    // Carrying the state across buffers means cutting the input differently changes
    // nothing but where the output is cut: 441-frame buffers, odd 137-frame buffers and
    // one 2-second buffer give the same samples.
    const ToneRun small = runTone(f32Interleaved(2, 44100), 200, 441);
    const ToneRun odd = runTone(f32Interleaved(2, 44100), 643, 137); // 88 091 frames
    const ToneRun whole = runTone(f32Interleaved(2, 44100), 1, 88200);
    ASSERT_FALSE(small.samples.empty());
    ASSERT_FALSE(odd.samples.empty());
    ASSERT_EQ(whole.samples.size(), small.samples.size());
    for (std::size_t i = 0; i < whole.samples.size(); ++i)
        ASSERT_NEAR(small.samples[i], whole.samples[i], 1e-6) << "sample " << i;
    for (std::size_t i = 0; i < odd.samples.size(); ++i)
        ASSERT_NEAR(odd.samples[i], whole.samples[i], 1e-6) << "sample " << i;
}

TEST(PCMConverterContinuity, LongRunDoesNotDrift)
{
    // 60 s of 10 ms buffers at 44.1 kHz: 2 880 000 output frames expected; the shortfall
    // stays the resampler's constant latency.
    PCMConverter converter;
    const auto bytes = std::make_shared<std::vector<std::byte>>(441 * 2 * sizeof(int16_t));
    AudioSample sample;
    sample.format = s16Interleaved(2, 44100);
    sample.frameCount = 441;
    sample.data = bytes;
    int64_t total = 0;
    int64_t shortfallAfterOneSecond = 0;
    for (int b = 0; b < 6000; ++b) {
        const auto out = converter.convert(sample);
        ASSERT_TRUE(out.has_value());
        total += static_cast<int64_t>(out->size() / 2);
        if (b == 99)
            shortfallAfterOneSecond = 48000 - total;
    }
    EXPECT_EQ(2'880'000 - total, shortfallAfterOneSecond);
    EXPECT_EQ(total + converter.bufferedFrames(), 2'880'000);
    EXPECT_LT(shortfallAfterOneSecond, 32);
}

TEST(PCMConverterContinuity, OtherRatesKeepTheirLength)
{
    // Each common capture rate, 10 ms buffers for 1 s: the output is the input's length at
    // 48 kHz less the resampler's latency, which never grows: about 16 input frames when
    // upsampling (96 output frames at 8 kHz), about 16 output frames when downsampling
    // (the anti-alias filter widens with the ratio).
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 88200, 96000, 192000}) {
        const int perBuffer = (rate + 99) / 100;
        const ToneRun run = runTone(f32Interleaved(2, rate), 100, perBuffer);
        ASSERT_EQ(run.chunkFrames.size(), 100u) << rate;
        const double expected = 100.0 * perBuffer * 48000 / rate;
        const auto total = static_cast<int64_t>(run.samples.size() / 2);
        EXPECT_NEAR(double(total + run.bufferedAtEnd), expected, 1.0) << rate;
        EXPECT_GE(run.bufferedAtEnd, 0) << rate;
        EXPECT_LE(run.bufferedAtEnd, std::max(17, 17 * 48000 / rate) + 1) << rate;
        // Every buffer after the first yields its share, give or take one frame.
        for (std::size_t b = 1; b < run.chunkFrames.size(); ++b)
            ASSERT_NEAR(double(run.chunkFrames[b]), perBuffer * 48000.0 / rate, 1.0) << rate << " buffer " << b;
    }
}

// ---------------------------------------------------------------------------------------
// Rate correction

TEST(PCMConverterRateCorrection, StretchesTheOutputEvenlyAndKeepsTheToneWhole)
{
    // 60 s of a 1 kHz tone in 10 ms buffers: the output is longer or shorter by exactly the
    // correction (±864 frames for ±300 ppm), and the tone's period changes evenly
    // everywhere: no crossing lies off its neighbours by more than a hair.
    struct Case {
        AudioFormat format;
        double correction;
    };
    for (const Case& c : {Case{f32Planar(2), +300e-6}, Case{f32Planar(2), -300e-6}, Case{f32Planar(2), 0.0},
                          Case{s16Interleaved(2, 44100), -300e-6}, Case{f32Interleaved(1, 44100), +1000e-6}}) {
        SCOPED_TRACE(describe(c.format) + " " + std::to_string(c.correction * 1e6) + " ppm");
        PCMConverter converter;
        converter.setRateCorrection(c.correction);
        const auto rate = static_cast<std::size_t>(c.format.sampleRate);
        const std::size_t perBuffer = rate / 100;
        int64_t total = 0;
        float previous = 0;
        double lastCrossing = -1;
        double worst = 0;
        const double period = 48.0 * (1 + c.correction);
        for (std::size_t b = 0; b < 6000; ++b) {
            const auto tone = generate(perBuffer, [&](std::size_t i) {
                return 0.5 * std::sin(2 * pi * 1000.0 * double(b * perBuffer + i) / double(rate));
            });
            const auto out = converter.convert(makeSample(c.format, Channels(std::size_t(c.format.channels), tone)));
            ASSERT_TRUE(out.has_value());
            EXPECT_FALSE(converter.lastUsedFastPath());
            for (float v : left(*out)) {
                if (previous < 0 && v >= 0 && total > 480) {
                    const double at = double(total - 1) + double(previous) / double(previous - v);
                    if (lastCrossing >= 0)
                        worst = std::max(worst, std::abs(at - lastCrossing - period));
                    lastCrossing = at;
                }
                previous = v;
                ++total;
            }
        }
        EXPECT_NEAR(double(total + converter.bufferedFrames()), 2'880'000 * (1 + c.correction), 3.0);
        EXPECT_LT(worst, 0.05);
    }
}

// ---------------------------------------------------------------------------------------
// Converter reuse

TEST(PCMConverterReuse, SameFormatKeepsOneConverterAndANewFormatReplacesIt)
{
    PCMConverter converter;
    const Channels tenMs441 = {std::vector<double>(441, 0.25), std::vector<double>(441, -0.25)};
    const Channels tenMs320 = {std::vector<double>(320, 0.25), std::vector<double>(320, -0.25)};
    const Channels tenMs480 = {std::vector<double>(480, 0.25), std::vector<double>(480, -0.25)};

    EXPECT_EQ(converter.convertersBuilt(), 0);
    ASSERT_TRUE(converter.convert(makeSample(s16Interleaved(2, 44100), tenMs441)));
    ASSERT_TRUE(converter.convert(makeSample(s16Interleaved(2, 44100), tenMs441)));
    EXPECT_EQ(converter.convertersBuilt(), 1);
    EXPECT_GT(converter.bufferedFrames(), 0);

    // The fast path neither uses nor replaces the converter.
    ASSERT_TRUE(converter.convert(makeSample(f32Planar(2), tenMs480)));
    EXPECT_TRUE(converter.lastUsedFastPath());
    ASSERT_TRUE(converter.convert(makeSample(s16Interleaved(2, 44100), tenMs441)));
    EXPECT_FALSE(converter.lastUsedFastPath());
    EXPECT_EQ(converter.convertersBuilt(), 1);

    // Any change of rate, type, layout or channel count builds a new one.
    ASSERT_TRUE(converter.convert(makeSample(s16Interleaved(2, 32000), tenMs320)));
    EXPECT_EQ(converter.convertersBuilt(), 2);
    ASSERT_TRUE(converter.convert(makeSample(s16Interleaved(2, 44100), tenMs441)));
    EXPECT_EQ(converter.convertersBuilt(), 3);
    ASSERT_TRUE(converter.convert(makeSample(makeFormat(SampleType::integer, 16, false, 2, 44100), tenMs441)));
    EXPECT_EQ(converter.convertersBuilt(), 4);
    ASSERT_TRUE(converter.convert(makeSample(makeFormat(SampleType::integer, 32, false, 2, 44100), tenMs441)));
    EXPECT_EQ(converter.convertersBuilt(), 5);
    ASSERT_TRUE(converter.convert(makeSample(makeFormat(SampleType::integer, 32, false, 1, 44100), {tenMs441[0]})));
    EXPECT_EQ(converter.convertersBuilt(), 6);
    ASSERT_TRUE(converter.convert(makeSample(makeFormat(SampleType::integer, 32, false, 1, 44100), {tenMs441[0]})));
    EXPECT_EQ(converter.convertersBuilt(), 6);
}

TEST(PCMConverterReuse, ANewConverterStartsFromNothing)
{
    // After a format change the new resampler starts over: its first output is shorter by
    // its latency, like the very first buffer's.
    PCMConverter converter;
    const Channels tenMs441 = {std::vector<double>(441, 0.5), std::vector<double>(441, 0.5)};
    const auto first = converter.convert(makeSample(s16Interleaved(2, 44100), tenMs441));
    const auto second = converter.convert(makeSample(s16Interleaved(2, 44100), tenMs441));
    const auto afterChange = converter.convert(makeSample(f32Interleaved(2, 44100), tenMs441));
    ASSERT_TRUE(first && second && afterChange);
    EXPECT_LT(first->size(), second->size());
    EXPECT_EQ(afterChange->size(), first->size());
}

TEST(PCMConverterReuse, Interleaved48kGoesThroughTheConverterWithoutLatency)
{
    PCMConverter converter;
    const auto out = converter.convert(makeSample(f32Interleaved(2), {{0.5, 0.25}, {-0.5, -0.25}}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
    EXPECT_FALSE(converter.lastUsedFastPath());
    EXPECT_EQ(converter.convertersBuilt(), 1);
    EXPECT_EQ(converter.bufferedFrames(), 0);
}

// ---------------------------------------------------------------------------------------
// Failures: absent, never a crash, and the converter's state is left as it was.

struct FailureCase {
    const char* name;
    std::function<void(AudioSample&)> spoil;
};

TEST(PCMConverterFailures, EveryUnreadableOrUnsupportedSampleIsAbsent)
{
    const auto setFormat = [](auto change) {
        return [change](AudioSample& s) { change(*s.format); };
    };
    const auto truncateBy = [](std::size_t bytes) {
        return [bytes](AudioSample& s) {
            auto shorter = std::make_shared<std::vector<std::byte>>(*s.data);
            shorter->resize(shorter->size() - bytes);
            s.data = shorter;
        };
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const FailureCase cases[] = {
        {"no format", [](AudioSample& s) { s.format.reset(); }},
        {"no data", [](AudioSample& s) { s.data.reset(); }},
        {"zero frames", [](AudioSample& s) { s.frameCount = 0; }},
        {"negative frames", [](AudioSample& s) { s.frameCount = -441; }},
        {"more frames than data", [](AudioSample& s) { s.frameCount = 442; }},
        {"huge frame count", [](AudioSample& s) { s.frameCount = std::numeric_limits<int64_t>::max(); }},
        {"frame count past int", [](AudioSample& s) { s.frameCount = int64_t{1} << 31; }},
        {"frame count near int max", [](AudioSample& s) { s.frameCount = std::numeric_limits<int>::max(); }},
        {"data one byte short", truncateBy(1)},
        {"data empty", [](AudioSample& s) { s.data = std::make_shared<std::vector<std::byte>>(); }},
        {"0 channels", setFormat([](AudioFormat& f) { f.channels = 0; })},
        {"negative channels", setFormat([](AudioFormat& f) { f.channels = -2; })},
        {"9 channels", setFormat([](AudioFormat& f) { f.channels = 9; })},
        {"int 12 bits", setFormat([](AudioFormat& f) { f.bitsPerSample = 12; })},
        {"int 64 bits", setFormat([](AudioFormat& f) { f.bitsPerSample = 64; })},
        {"int 0 bits", setFormat([](AudioFormat& f) { f.bitsPerSample = 0; })},
        {"float 16 bits", setFormat([](AudioFormat& f) { f.sampleType = SampleType::floatingPoint; f.bitsPerSample = 16; })},
        {"float 24 bits", setFormat([](AudioFormat& f) { f.sampleType = SampleType::floatingPoint; f.bitsPerSample = 24; })},
        {"float 8 bits", setFormat([](AudioFormat& f) { f.sampleType = SampleType::floatingPoint; f.bitsPerSample = 8; })},
        {"rate 0", setFormat([](AudioFormat& f) { f.sampleRate = 0; })},
        {"negative rate", setFormat([](AudioFormat& f) { f.sampleRate = -44100; })},
        {"NaN rate", setFormat([](AudioFormat& f) { f.sampleRate = nan; })},
        {"infinite rate", setFormat([](AudioFormat& f) { f.sampleRate = inf; })},
        {"negative infinite rate", setFormat([](AudioFormat& f) { f.sampleRate = -inf; })},
        {"rate above 768 kHz", setFormat([](AudioFormat& f) { f.sampleRate = 1e9; })},
        {"rate below 1 kHz", setFormat([](AudioFormat& f) { f.sampleRate = 1; })},
    };

    const Channels tone = {generate(441, [](std::size_t i) { return 0.5 * std::sin(double(i) / 7); }),
                           generate(441, [](std::size_t i) { return 0.5 * std::cos(double(i) / 7); })};
    for (bool interleaved : {true, false}) {
        const AudioSample good = makeSample(makeFormat(SampleType::integer, 16, interleaved, 2, 44100), tone);
        for (const FailureCase& c : cases) {
            PCMConverter converter;
            const auto before = converter.convert(good);
            ASSERT_TRUE(before.has_value());
            AudioSample bad = good;
            c.spoil(bad);
            EXPECT_FALSE(converter.convert(bad).has_value()) << c.name;
            // The failure neither rebuilt nor disturbed the resampler: the next good buffer
            // continues exactly as it would have without the bad one in between.
            PCMConverter reference;
            reference.convert(good);
            const auto expected = reference.convert(good);
            const auto after = converter.convert(good);
            ASSERT_TRUE(after.has_value()) << c.name;
            EXPECT_EQ(*after, *expected) << c.name;
            EXPECT_EQ(converter.convertersBuilt(), 1) << c.name;
        }
    }

    // The fast path checks its data length too.
    PCMConverter converter;
    AudioSample shortFast = makeSample(f32Planar(2), {std::vector<double>(480, 0.1), std::vector<double>(480, 0.2)});
    shortFast.frameCount = 481;
    EXPECT_FALSE(converter.convert(shortFast).has_value());
    shortFast.frameCount = std::numeric_limits<int64_t>::max();
    EXPECT_FALSE(converter.convert(shortFast).has_value());
}

TEST(PCMConverterFailures, SupportedFormatsAreTheCaptureFormats)
{
    for (const FormatCase& c : allFormats())
        EXPECT_TRUE(PCMConverter::isSupported(makeFormat(c.type, c.bits, c.interleaved, c.channels, 44100)));
    for (int channels = 1; channels <= 8; ++channels)
        EXPECT_TRUE(PCMConverter::isSupported(s16Interleaved(channels, 48000))) << channels;
    for (double rate : {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0})
        EXPECT_TRUE(PCMConverter::isSupported(s16Interleaved(2, rate))) << rate;
    // swresample takes whole rates: a fractional one is used rounded, within 1 kHz … 768 kHz.
    for (double rate : {999.5, 44100.4, 768000.4})
        EXPECT_TRUE(PCMConverter::isSupported(s16Interleaved(2, rate))) << rate;
    for (double rate : {999.4, 768000.5, 1e12})
        EXPECT_FALSE(PCMConverter::isSupported(s16Interleaved(2, rate))) << rate;
}

TEST(PCMConverterFailures, FractionalRateConvertsAtTheNearestWholeRate)
{
    PCMConverter converter;
    int64_t total = 0;
    for (int b = 0; b < 100; ++b) {
        const auto out = converter.convert(makeSample(s16Interleaved(2, 44100.4), {std::vector<double>(441, 0.5), std::vector<double>(441, 0.5)}));
        ASSERT_TRUE(out.has_value());
        total += static_cast<int64_t>(out->size() / 2);
    }
    EXPECT_EQ(converter.convertersBuilt(), 1);
    EXPECT_NEAR(double(total + converter.bufferedFrames()), 48000.0, 1.0);
}

TEST(PCMConverterFailures, LargerThanNeededDataIsFine)
{
    // A buffer may hold more bytes than frameCount needs; only the counted frames are read.
    AudioSample sample = makeSample(f32Interleaved(2), {{0.5, 0.25, 0.125}, {-0.5, -0.25, -0.125}});
    sample.frameCount = 2;
    PCMConverter converter;
    const auto out = converter.convert(sample);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
}

TEST(PCMConverterFailures, TinyBuffersMayProduceNothingYet)
{
    // One frame at 44.1 kHz is still inside the resampler's latency: an empty result, not
    // absent; the frames come out with later buffers.
    PCMConverter converter;
    const auto out = converter.convert(makeSample(s16Interleaved(2, 44100), {{0.5}, {0.5}}));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->empty());
    int64_t total = 0;
    for (int i = 0; i < 44099; ++i) {
        const auto more = converter.convert(makeSample(s16Interleaved(2, 44100), {{0.5}, {0.5}}));
        ASSERT_TRUE(more.has_value());
        ASSERT_LE(more->size(), 2u * 65);
        total += static_cast<int64_t>(more->size() / 2);
    }
    EXPECT_EQ(total + converter.bufferedFrames(), 48000);
}

} // namespace
