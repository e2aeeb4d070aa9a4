/*
 * Encodes the sound track on a worker thread. open sets up an AAC encoder for planar stereo float
 * and adds its stream to the muxer; start then launches run, and producers hand in interleaved
 * blocks through tryQueue. run lays each block onto a running sample clock, splits it into left
 * and right buffers of the encoder's frame size, and encode and receive pass full frames to the
 * encoder and its packets to the muxer. Errors go to the shared status, after which blocks are
 * still popped but dropped. finish lets run flush the encoder; abort throws away what is queued.
 */
#include "media/AudioTrackEncoder.h"

#include "media/MovieMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace {

bool supportsSampleFormat(const AVCodec* codec, AVSampleFormat format)
{
    // A codec that lists no sample formats counts as unsupported.
    if (!codec->sample_fmts)
        return false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == format)
            return true;
    return false;
}

// The AAC encoder fails outright on a NaN or infinity, which would end the whole recording
// for one bad sample.
float playable(float sample)
{
    if (!std::isfinite(sample))
        return 0.0f;
    // Finite samples are clamped, so 1.5 becomes 1.0; NaN or infinity becomes silence.
    return std::clamp(sample, -1.0f, 1.0f);
}

} // namespace

AudioTrackEncoder::~AudioTrackEncoder()
{
    // This order is needed: abort stops run from taking more blocks, join waits until run no
    // longer touches encoder_, and only then is it freed.
    abort();
    join();
    release();
}

void AudioTrackEncoder::start()
{
    // run reads encoder_ and its frame size, so start is only valid after open succeeded.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "tandry.audio");
        run();
    });
}

bool AudioTrackEncoder::tryQueue(int64_t startFrame, std::vector<float> samples)
{
    // The queue counts frames of two floats each, so 2048 floats take 1024 frames of capacity.
    const std::size_t frames = samples.size() / 2;
    return queue_.tryPush(Item{startFrame, std::move(samples)}, frames);
}

void AudioTrackEncoder::join()
{
    if (thread_.joinable())
        thread_.join();
}

void AudioTrackEncoder::release()
{
    // avcodec_free_context nulls the pointer and accepts a null one, so a second release does
    // nothing.
    avcodec_free_context(&encoder_);
    stream_ = nullptr;
}

bool AudioTrackEncoder::open()
{
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder || !supportsSampleFormat(encoder, AV_SAMPLE_FMT_FLTP))
        return false;
    encoder_ = avcodec_alloc_context3(encoder);
    if (!encoder_)
        return false;
    AVCodecContext* c = encoder_;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (av_channel_layout_copy(&c->ch_layout, &stereo) < 0)
        return false;
    c->bit_rate = bitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    // A time base of one sample makes every pts a position on the 48 kHz clock.
    c->time_base = AVRational{1, sampleRate};
    if (muxer_.wantsGlobalHeaders())
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A positive frame_size is required, because run uses it as the length of every frame but the
    // last.
    if (avcodec_open2(c, encoder, nullptr) < 0 || c->frame_size <= 0)
        return false;

    stream_ = muxer_.addStream();
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, c) < 0)
        return false;
    stream_->time_base = c->time_base;
    return true;
}

void AudioTrackEncoder::receive(AVPacket* packet)
{
    // Takes every packet that is ready. EAGAIN means the encoder wants more input; EOF comes only
    // after the final flush.
    while (!status_.failed()) {
        const int received = avcodec_receive_packet(encoder_, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0) {
            status_.fail(received);
            return;
        }
        muxer_.writePacket(packet, stream_, encoder_->time_base);
    }
}

void AudioTrackEncoder::encode(std::vector<float>& left, std::vector<float>& right, int64_t pts, AVPacket* packet)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        status_.fail(AVERROR(ENOMEM));
        return;
    }
    frame->nb_samples = static_cast<int>(left.size());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    frame->pts = pts;
    int result = av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
    if (result >= 0)
        result = av_frame_get_buffer(frame, 0);
    if (result >= 0) {
        std::copy(left.begin(), left.end(), reinterpret_cast<float*>(frame->data[0]));
        std::copy(right.begin(), right.end(), reinterpret_cast<float*>(frame->data[1]));
        result = avcodec_send_frame(encoder_, frame);
    }
    av_frame_free(&frame);
    // The buffers are emptied whatever the outcome, so place always fills the next frame from
    // zero.
    left.clear();
    right.clear();
    if (result < 0) {
        status_.fail(result);
        return;
    }
    receive(packet);
}

// Blocks arrive with their place on the 48 kHz clock and leave as encoder-sized frames of
// one continuous stream: gaps are filled with silence and overlaps trimmed, so every sample
// plays at the time its block said.
void AudioTrackEncoder::run()
{
    const auto frameSize = static_cast<std::size_t>(encoder_->frame_size);
    std::vector<float> left;
    std::vector<float> right;
    left.reserve(frameSize);
    right.reserve(frameSize);
    int64_t nextFrame = 0; // clock position of the next sample to be placed
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        status_.fail(AVERROR(ENOMEM));

    // Appends one stereo sample and advances the clock. With a frame size of 1024, the 1024th
    // sample makes nextFrame 1024 and encodes that frame at pts 0.
    auto place = [&](float l, float r) {
        left.push_back(l);
        right.push_back(r);
        ++nextFrame;
        if (left.size() == frameSize)
            encode(left, right, nextFrame - static_cast<int64_t>(frameSize), packet);
    };

    while (auto block = queue_.pop()) {
        // Popping goes on after a failure, so the queue drains and producers waiting for room are
        // not left blocked.
        if (status_.failed())
            continue;
        const auto frames = static_cast<int64_t>(block->samples.size() / 2);
        int64_t first = 0;
        // With nextFrame 1000, a block at 990 of 100 frames skips its first 10 and adds no
        // silence. A later block at 1100 gets 10 frames of silence after nextFrame reaches 1090. A
        // block at 900 of 50 frames adds nothing.
        if (block->startFrame < nextFrame)
            first = std::min(nextFrame - block->startFrame, frames);
        for (int64_t silence = block->startFrame + first - nextFrame; silence > 0 && !status_.failed(); --silence)
            place(0.0f, 0.0f);
        for (int64_t i = first; i < frames && !status_.failed(); ++i)
            place(playable(block->samples[static_cast<std::size_t>(2 * i)]),
                  playable(block->samples[static_cast<std::size_t>(2 * i + 1)]));
    }
    // After abort nothing is flushed; otherwise the short tail frame and the encoder's held
    // packets are written.
    if (!queue_.aborted() && !status_.failed()) {
        // The encoder takes a short last frame, so the track ends on the last real sample.
        if (!left.empty())
            encode(left, right, nextFrame - static_cast<int64_t>(left.size()), packet);
        if (!status_.failed()) {
            // A null frame puts the encoder into draining, and receive then collects packets until
            // EOF.
            const int sent = avcodec_send_frame(encoder_, nullptr);
            if (sent < 0)
                status_.fail(sent);
            else
                receive(packet);
        }
    }
    av_packet_free(&packet);
}
