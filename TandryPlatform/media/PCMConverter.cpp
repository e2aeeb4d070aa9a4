#include "media/PCMConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Whole rates libswresample can take, bounded so that neither the output (48× at 1 kHz)
// nor the anti-alias filter (16× at 768 kHz) can grow without limit.
constexpr double minInputRate = 1000;
constexpr double maxInputRate = 768000;
// A correction is spread over this many output frames (100 s), fine enough to set it to
// a fraction of a ppm; it is renewed before every buffer, so it never runs out.
constexpr int compensationDistance = 4'800'000;
constexpr double maxCorrection = 0.01;

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrHandle = std::unique_ptr<SwrContext, SwrDeleter>;

// The format libswresample reads: packed 24-bit arrives already unpacked to 32-bit.
AVSampleFormat swrInputFormat(const AudioFormat& format)
{
    AVSampleFormat interleaved = AV_SAMPLE_FMT_NONE;
    if (format.sampleType == AudioFormat::SampleType::integer) {
        switch (format.bitsPerSample) {
        case 8: interleaved = AV_SAMPLE_FMT_U8; break;
        case 16: interleaved = AV_SAMPLE_FMT_S16; break;
        case 24:
        case 32: interleaved = AV_SAMPLE_FMT_S32; break;
        }
    } else {
        switch (format.bitsPerSample) {
        case 32: interleaved = AV_SAMPLE_FMT_FLT; break;
        case 64: interleaved = AV_SAMPLE_FMT_DBL; break;
        }
    }
    return format.interleaved ? interleaved : av_get_planar_sample_fmt(interleaved);
}

// Three little-endian bytes into the top of an int32, so the value keeps its sign and
// s32 normalisation (÷ 2^31) gives exactly s24 ÷ 2^23. The layout (interleaved or planar)
// is unchanged: sample i of the input becomes sample i of the output.
void unpack24(const std::byte* in, std::size_t samples, std::vector<int32_t>& out)
{
    out.resize(samples);
    for (std::size_t i = 0; i < samples; ++i, in += 3) {
        const uint32_t value = uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24;
        out[i] = static_cast<int32_t>(value);
    }
}

float loadFloat(const std::byte* at)
{
    float value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

struct PCMConverter::Impl {
    // The resampler for `inputFormat`; null when libswresample refused that format, in
    // which case every buffer of the format is absent until the format changes.
    SwrHandle converter;
    std::optional<AudioFormat> inputFormat;
    int convertersBuilt = 0;
    bool lastUsedFastPath = false;
    bool compensating = false;
    double correction = 0;
    // Scratch kept between calls so a steady stream does not allocate for them.
    std::vector<int32_t> unpacked;
    std::vector<float> planes;

    void rebuild(const AudioFormat& format);
};

void PCMConverter::Impl::rebuild(const AudioFormat& format)
{
    converter.reset();
    inputFormat = format;

    // The same layout on both sides means no rematrixing: swresample converts and
    // resamples each channel on its own and planes 0 and 1 come out untouched by the
    // others. The output keeps every input channel; extraction takes the first two.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, format.channels);
    SwrContext* raw = nullptr;
    const int inputRate = static_cast<int>(std::lround(format.sampleRate));
    int status = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, outputSampleRate,
                                     &layout, swrInputFormat(format), inputRate, 0, nullptr);
    SwrHandle built(raw);
    av_channel_layout_uninit(&layout);
    if (status < 0 || !built)
        return;
    // No dither is already the default; set it so a changed default cannot add noise.
    // Float output is never clipped by swresample, so values beyond ±1 pass through.
    av_opt_set_int(built.get(), "dither_method", 0, 0);
    if (compensating) {
        // Resampling even at 48 kHz, so the rate can be stretched; interpolating between
        // the filter's phases keeps a stretched tone clean.
        av_opt_set_int(built.get(), "flags", SWR_FLAG_RESAMPLE, 0);
        av_opt_set_int(built.get(), "linear_interp", 1, 0);
    }
    if (swr_init(built.get()) < 0)
        return;
    converter = std::move(built);
    ++convertersBuilt;
}

PCMConverter::PCMConverter() : impl_(std::make_unique<Impl>()) {}
PCMConverter::~PCMConverter() = default;

bool PCMConverter::isSupported(const AudioFormat& format)
{
    if (format.channels < 1 || format.channels > 8)
        return false;
    if (!std::isfinite(format.sampleRate) || format.sampleRate < minInputRate - 0.5 || format.sampleRate >= maxInputRate + 0.5)
        return false;
    if (format.sampleType == AudioFormat::SampleType::integer)
        return format.bitsPerSample == 8 || format.bitsPerSample == 16 || format.bitsPerSample == 24 || format.bitsPerSample == 32;
    return format.bitsPerSample == 32 || format.bitsPerSample == 64;
}

std::optional<int> PCMConverter::outputCapacity(int64_t frameCount, double inputSampleRate)
{
    if (frameCount < 0 || !std::isfinite(inputSampleRate) || inputSampleRate <= 0)
        return std::nullopt;
    // Exact for every count below 2^53 ÷ 48000 frames (about 5.9 years at 48 kHz).
    const double frames = std::floor(static_cast<double>(frameCount) * outputSampleRate / inputSampleRate);
    if (frames > static_cast<double>(std::numeric_limits<int>::max() - outputCapacityMargin))
        return std::nullopt;
    return static_cast<int>(frames) + outputCapacityMargin;
}

void PCMConverter::setRateCorrection(double correction)
{
    if (!std::isfinite(correction))
        return;
    if (!impl_->compensating) {
        impl_->compensating = true;
        // A resampler built without compensation cannot be stretched: build it anew.
        impl_->converter.reset();
        impl_->inputFormat.reset();
    }
    impl_->correction = std::clamp(correction, -maxCorrection, maxCorrection);
}

int PCMConverter::convertersBuilt() const { return impl_->convertersBuilt; }
bool PCMConverter::lastUsedFastPath() const { return impl_->lastUsedFastPath; }

int64_t PCMConverter::bufferedFrames() const
{
    return impl_->converter ? swr_get_delay(impl_->converter.get(), outputSampleRate) : 0;
}

std::optional<std::vector<float>> PCMConverter::convert(const AudioSample& sample)
{
    if (!sample.format || !sample.data)
        return std::nullopt;
    const AudioFormat& format = *sample.format;
    const int64_t frames = sample.frameCount;
    // swresample counts frames in int.
    if (frames <= 0 || frames > std::numeric_limits<int>::max() || !isSupported(format))
        return std::nullopt;
    const auto channels = static_cast<std::size_t>(format.channels);
    const auto bytesPerSample = static_cast<std::size_t>(format.bytesPerSample());
    const auto n = static_cast<std::size_t>(frames);
    // n < 2^31, channels ≤ 8, bytes ≤ 8: no overflow in 64 bits.
    const std::size_t samplesIn = n * channels;
    if (sample.data->size() < samplesIn * bytesPerSample)
        return std::nullopt;
    const std::byte* data = sample.data->data();

    // Fast path: already the mixer's rate and type, one plane per channel.
    if (format.sampleType == AudioFormat::SampleType::floatingPoint && format.bitsPerSample == 32
        && !format.interleaved && format.sampleRate == outputSampleRate && !impl_->compensating) {
        const std::byte* left = data;
        const std::byte* right = channels >= 2 ? data + n * sizeof(float) : left;
        std::vector<float> out(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            out[2 * i] = loadFloat(left + i * sizeof(float));
            out[2 * i + 1] = loadFloat(right + i * sizeof(float));
        }
        impl_->lastUsedFastPath = true;
        return out;
    }

    std::optional<int> capacity = outputCapacity(frames, format.sampleRate);
    if (!capacity)
        return std::nullopt;
    if (impl_->compensating) {
        // Room for the stretch too, or the surplus would pile up inside the resampler.
        const double stretch = std::ceil(std::abs(impl_->correction) * double(*capacity)) + 1;
        if (double(*capacity) + stretch > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        *capacity += static_cast<int>(stretch);
    }
    if (!impl_->inputFormat || *impl_->inputFormat != format)
        impl_->rebuild(format);
    if (!impl_->converter)
        return std::nullopt;

    // Input planes: one pointer for interleaved data, one per channel for planar data.
    const uint8_t* in[8] = {};
    const auto* base = reinterpret_cast<const uint8_t*>(data);
    std::size_t swrBytesPerSample = bytesPerSample;
    if (format.sampleType == AudioFormat::SampleType::integer && format.bitsPerSample == 24) {
        unpack24(data, samplesIn, impl_->unpacked);
        base = reinterpret_cast<const uint8_t*>(impl_->unpacked.data());
        swrBytesPerSample = sizeof(int32_t);
    }
    if (format.interleaved) {
        in[0] = base;
    } else {
        for (std::size_t c = 0; c < channels; ++c)
            in[c] = base + c * n * swrBytesPerSample;
    }

    const auto planeSize = static_cast<std::size_t>(*capacity);
    if (impl_->planes.size() < planeSize * channels)
        impl_->planes.resize(planeSize * channels);
    uint8_t* out[8] = {};
    for (std::size_t c = 0; c < channels; ++c)
        out[c] = reinterpret_cast<uint8_t*>(impl_->planes.data() + c * planeSize);

    if (impl_->compensating) {
        const int delta = static_cast<int>(std::lround(impl_->correction * compensationDistance));
        if (swr_set_compensation(impl_->converter.get(), delta, compensationDistance) < 0) {
            impl_->converter.reset();
            impl_->inputFormat.reset();
            return std::nullopt;
        }
    }

    // Input beyond the room in `out` stays inside the resampler for the next call; the
    // margin keeps that from building up.
    const int produced = swr_convert(impl_->converter.get(), out, *capacity, in, static_cast<int>(frames));
    if (produced < 0) {
        impl_->converter.reset();
        impl_->inputFormat.reset();
        return std::nullopt;
    }

    const float* left = impl_->planes.data();
    const float* right = channels >= 2 ? left + planeSize : left;
    const auto f = static_cast<std::size_t>(produced);
    std::vector<float> result(2 * f);
    for (std::size_t i = 0; i < f; ++i) {
        result[2 * i] = left[i];
        result[2 * i + 1] = right[i];
    }
    impl_->lastUsedFastPath = false;
    return result;
}
