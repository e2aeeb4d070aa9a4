// PCMConverter on the capture queue: one call per 10 ms audio buffer, per source.
// Items are input frames; at real time a source delivers 100 buffers per second, so the
// per-iteration time is the share of one 10 ms budget spent converting.

#include "media/PCMConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

template <typename T>
AudioSample tenMilliseconds(AudioFormat format, T (*sampleAt)(int64_t frame, int channel))
{
    const int frames = static_cast<int>(format.sampleRate / 100);
    auto bytes = std::make_shared<std::vector<std::byte>>(std::size_t(frames) * std::size_t(format.channels) * sizeof(T));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < format.channels; ++c) {
            const std::size_t index = format.interleaved ? std::size_t(i) * format.channels + c : std::size_t(c) * frames + i;
            const T value = sampleAt(i, c);
            std::memcpy(bytes->data() + index * sizeof(T), &value, sizeof(T));
        }
    }
    AudioSample sample;
    sample.format = format;
    sample.frameCount = frames;
    sample.data = std::move(bytes);
    return sample;
}

int16_t s16Tone(int64_t frame, int channel)
{
    return static_cast<int16_t>(std::lround(20000 * std::sin(2 * std::numbers::pi * (440.0 + 110 * channel) * double(frame) / 44100)));
}

float f32Tone(int64_t frame, int channel)
{
    return static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * (440.0 + 110 * channel) * double(frame) / 48000));
}

AudioFormat format(AudioFormat::SampleType type, int bits, bool interleaved, int channels, double rate)
{
    AudioFormat f;
    f.sampleType = type;
    f.bitsPerSample = bits;
    f.interleaved = interleaved;
    f.channels = channels;
    f.sampleRate = rate;
    return f;
}

void run(benchmark::State& state, const AudioSample& sample)
{
    PCMConverter converter;
    for (auto _ : state) {
        auto out = converter.convert(sample);
        benchmark::DoNotOptimize(out);
        if (!out) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * sample.frameCount);
    state.counters["converters"] = converter.convertersBuilt();
}

// The common PulseAudio case: 44.1 kHz s16 stereo, 441-frame buffers, resampled to 48 kHz.
void BM_Resample44kS16Stereo(benchmark::State& state)
{
    run(state, tenMilliseconds<int16_t>(format(AudioFormat::SampleType::integer, 16, true, 2, 44100), s16Tone));
}
BENCHMARK(BM_Resample44kS16Stereo);

// 48 kHz float interleaved: no resampling, only the layout change through swresample.
void BM_Convert48kF32Interleaved(benchmark::State& state)
{
    run(state, tenMilliseconds<float>(format(AudioFormat::SampleType::floatingPoint, 32, true, 2, 48000), f32Tone));
}
BENCHMARK(BM_Convert48kF32Interleaved);

// 48 kHz float planar: the fast path, a copy into interleaved stereo.
void BM_FastPath48kF32Planar(benchmark::State& state)
{
    run(state, tenMilliseconds<float>(format(AudioFormat::SampleType::floatingPoint, 32, false, 2, 48000), f32Tone));
}
BENCHMARK(BM_FastPath48kF32Planar);

} // namespace
