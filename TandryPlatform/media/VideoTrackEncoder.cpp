#include "media/VideoTrackEncoder.h"

#include "media/MovieMuxer.h"
#include "pipeline/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
}

#include <libyuv/planar_functions.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

constexpr AVRational videoTimeBase{1, VideoTrackEncoder::ticksPerSecond};
// Frames come only when the screen changes, so besides the encoder's count of 2 × fps frames
// a key frame is forced once ten seconds of file time pass without one. What the spacing
// protects: a seek decodes from the key frame before it, and on sparse frames even ten
// seconds hold fewer frames than the encoder's count; a player that shows the nearest key
// frame while scrubbing lands at most ten seconds off; a recovered movie loses nothing, as
// every frame kept still has its key frame before it. On a still screen each forced key frame
// is a whole 1080p picture analysed afresh (x265: about 0.3 CPU-s for a page of text, as
// much as eight of its other frames), which is what a still screen cost with one every two
// seconds (bench/RESULTS.md).
constexpr int64_t maxKeyFrameSpacing = 10 * VideoTrackEncoder::ticksPerSecond;

bool supportsPixelFormat(const AVCodec* codec, AVPixelFormat format)
{
    if (!codec->pix_fmts)
        return false;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format)
            return true;
    return false;
}

void releaseVideoFrame(void* opaque, uint8_t*)
{
    delete static_cast<std::shared_ptr<const VideoFrame>*>(opaque);
}

// Options every H.264 effort level shares. They fix what the sequence and picture headers
// say (CABAC, one reference, no weighted prediction, the 8×8 transform that marks High, no
// B-frames), so every level writes the same SPS and PPS and a new encoder can take over at a
// key frame without the track's stored headers going stale; changeEffort checks that the bytes
// match. No lookahead, so a level change waits for no queued frames.
// For screen pictures: psychovisual optimisation off, as it trades the exact edges of text
// and thin lines for grain-like texture (it would also move the PPS's chroma offset at the
// costlier levels); adaptive quantisation off, as it moves bits from text, which it takes
// for texture, to the flat backgrounds around it. At 1080p30 and the average rate (SSIM,
// bench/RESULTS.md): a still desktop with a moving pointer 0.999902 without it, 0.999824
// by variance, 0.999886 auto-variance; a video in a window 0.996881, 0.996717, 0.996848;
// only a picture moving everywhere gains from it (0.9778 against 0.9752). A weaker
// deblocking filter (-1:-1) gained nothing anywhere.
constexpr const char* x264SharedParams =
    "cabac=1:ref=1:weightp=0:8x8dct=1:bframes=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:psy=0:aq-mode=0";
// "faster" would cost 2.5 times the first for a lower SSIM than veryfast's on moving
// pictures and the same on text (bench/RESULTS.md), so the levels stop at veryfast.
constexpr std::array<const char*, 3> x264EffortNames{"ultrafast", "superfast", "veryfast"};
// Time per frame of each level against the first, measured at 1080p on one thread.
constexpr std::array<double, 3> x264EffortCost{1.0, 1.25, 1.8};

// A function's own static, not a namespace-scope one: tunings are asked for during other
// files' static initialisation (the benchmark registers them).
const std::vector<std::string>& x264EffortLevels()
{
    static const std::vector<std::string> levels(x264EffortNames.begin(), x264EffortNames.end());
    return levels;
}

} // namespace

VideoTrackEncoder::VideoTrackEncoder(int width, int height, int fps, VideoCodec codec, MovieMuxer& muxer,
                                     MovieWriteStatus& status)
    : width(width), height(height), fps(fps), codec(codec), muxer_(muxer), status_(status)
{
}

VideoTrackEncoder::~VideoTrackEncoder()
{
    abort();
    join();
    release();
}

void VideoTrackEncoder::start()
{
    // Named, so a profile or top -H shows where the time goes.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "tandry.video");
        run();
    });
}

bool VideoTrackEncoder::tryQueue(std::shared_ptr<const VideoFrame> frame, int64_t pts)
{
    return queue_.tryPush(Item{std::move(frame), pts}, 1);
}

void VideoTrackEncoder::finishAt(int64_t endPts)
{
    endPts_ = endPts;
    queue_.close();
}

void VideoTrackEncoder::join()
{
    if (thread_.joinable())
        thread_.join();
}

void VideoTrackEncoder::release()
{
    avcodec_free_context(&encoder_);
    av_buffer_pool_uninit(&chromaPool_);
    stream_ = nullptr;
}

std::string VideoTrackEncoder::effortInUse() const
{
    return levels.empty() ? std::string() : levels[std::size_t(effortLevel_.load(std::memory_order_relaxed))];
}

AVCodecContext* VideoTrackEncoder::makeEncoder(const std::string& preset) const
{
    const bool h264 = codec == VideoCodec::h264;
    const AVCodec* encoder = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!encoder)
        return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    if (!c)
        return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = takesNv12_ ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    c->time_base = videoTimeBase;
    c->framerate = AVRational{fps, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    // Average rate as the target; the VBV lets a burst (a window opening) take up to 1.5×
    // for about two seconds, so spare bits saved on a still screen cannot pile into a spike.
    const int64_t rate = MovieWriter::averageBitRate(width, height, fps, codec);
    c->bit_rate = rate;
    c->rc_max_rate = rate * 3 / 2;
    c->rc_buffer_size = static_cast<int>(rate * 2);
    c->gop_size = 2 * fps;
    c->max_b_frames = 0;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = std::max(0, threads);
    if (muxer_.wantsGlobalHeaders())
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", preset.c_str(), 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    if (h264) {
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", x264SharedParams, 0);
    } else {
        av_dict_set(&options, "profile", "main", 0);
        std::string params = "bframes=0:open-gop=0:keyint=" + std::to_string(2 * fps) + ":log-level=none";
        if (threads > 0)
            params += ":pools=" + std::to_string(threads);
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    }
    const int opened = avcodec_open2(c, encoder, &options);
    av_dict_free(&options);
    if (opened < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

bool VideoTrackEncoder::open(const MovieWriter::EncoderTuning& tuning)
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || fps <= 0 || fps > 1000)
        return false;
    const bool h264 = codec == VideoCodec::h264;
    const AVCodec* encoder = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!encoder)
        return false;
    takesNv12_ = supportsPixelFormat(encoder, AV_PIX_FMT_NV12);
    if (!takesNv12_ && !supportsPixelFormat(encoder, AV_PIX_FMT_YUV420P))
        return false;
    threads = tuning.threads;
    levels = {tuning.preset};
    int start = 0;
    if (tuning.adaptive && h264) {
        levels = x264EffortLevels();
        std::vector<double> cost(x264EffortCost.begin(), x264EffortCost.end());
        const auto top = std::find(levels.begin(), levels.end(), tuning.highestPreset);
        if (top != levels.end()) {
            cost.resize(std::size_t(top - levels.begin()) + 1);
            levels.resize(cost.size());
        }
        const auto at = std::find(levels.begin(), levels.end(), tuning.preset);
        start = at == levels.end() ? 0 : int(at - levels.begin());
        EncoderEffortController::Settings settings;
        settings.relativeCost = cost;
        settings.startLevel = start;
        settings.frameInterval = 1.0 / fps;
        settings.queueCapacity = int(queueCapacity);
        effort.emplace(settings);
    }
    effortLevel_.store(start, std::memory_order_relaxed);
    encoder_ = makeEncoder(levels[std::size_t(start)]);
    if (!encoder_)
        return false;
    AVCodecContext* c = encoder_;

    if (!takesNv12_) {
        chromaStride_ = (width / 2 + 63) / 64 * 64;
        chromaPool_ = av_buffer_pool_init(static_cast<size_t>(chromaStride_) * static_cast<size_t>(height / 2) * 2,
                                         av_buffer_alloc);
        if (!chromaPool_)
            return false;
    }

    stream_ = muxer_.addStream();
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, c) < 0)
        return false;
    stream_->time_base = videoTimeBase;
    if (!h264)
        stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    return true;
}

AVFrame* VideoTrackEncoder::wrapFrame(const Item& item)
{
    const VideoFrame& picture = *item.frame;
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = encoder_->pix_fmt;
    frame->pts = item.pts;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;

    // One buffer holds the shared picture alive for as long as the encoder references
    // either of its planes; the encoders only read it.
    auto* owner = new std::shared_ptr<const VideoFrame>(item.frame);
    frame->buf[0] = av_buffer_create(const_cast<uint8_t*>(picture.yPlane()),
                                     static_cast<size_t>(picture.yStride()) * static_cast<size_t>(height),
                                     releaseVideoFrame, owner, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        delete owner;
        av_frame_free(&frame);
        return nullptr;
    }
    frame->data[0] = const_cast<uint8_t*>(picture.yPlane());
    frame->linesize[0] = picture.yStride();
    if (takesNv12_) {
        frame->data[1] = const_cast<uint8_t*>(picture.uvPlane());
        frame->linesize[1] = picture.uvStride();
        return frame;
    }
    frame->buf[1] = av_buffer_pool_get(chromaPool_);
    if (!frame->buf[1]) {
        av_frame_free(&frame);
        return nullptr;
    }
    uint8_t* u = frame->buf[1]->data;
    uint8_t* v = u + static_cast<size_t>(chromaStride_) * static_cast<size_t>(height / 2);
    libyuv::SplitUVPlane(picture.uvPlane(), picture.uvStride(), u, chromaStride_, v, chromaStride_, width / 2,
                         height / 2);
    frame->data[1] = u;
    frame->data[2] = v;
    frame->linesize[1] = chromaStride_;
    frame->linesize[2] = chromaStride_;
    return frame;
}

// Each packet is held back until the next one arrives, because only then is its duration
// known; the last one lasts until the end time given to finish.
void VideoTrackEncoder::receive(AVPacket* packet, AVPacket* held, bool& holding)
{
    while (!status_.failed()) {
        const int received = avcodec_receive_packet(encoder_, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0) {
            status_.fail(received);
            return;
        }
        if (packet->flags & AV_PKT_FLAG_KEY) {
            lastKeyPts_ = std::max(lastKeyPts_, packet->pts);
            receivedKey_ = true;
        }
        if (holding) {
            held->duration = std::max<int64_t>(1, packet->dts - held->dts);
            muxer_.writePacket(held, stream_, encoder_->time_base);
        }
        av_packet_unref(held);
        av_packet_move_ref(held, packet);
        holding = true;
    }
}

void VideoTrackEncoder::run()
{
    AVPacket* packet = av_packet_alloc();
    AVPacket* held = av_packet_alloc();
    if (!packet || !held)
        status_.fail(AVERROR(ENOMEM));
    bool holding = false;
    while (auto item = queue_.pop()) {
        if (status_.failed())
            continue; // keep draining so the capture side never sees a stuck queue
        AVFrame* frame = wrapFrame(*item);
        if (!frame) {
            status_.fail(AVERROR(ENOMEM));
            continue;
        }
        // The encoder's own key frames come every 2 × fps frames; they are counted here too,
        // so that a step up in effort can wait for one (see below).
        if (item->pts - lastKeyPts_ >= maxKeyFrameSpacing || framesSinceKey_ >= 2 * fps) {
            frame->pict_type = AV_PICTURE_TYPE_I;
            lastKeyPts_ = item->pts;
            framesSinceKey_ = 0;
        }
        ++framesSinceKey_;
        const auto began = std::chrono::steady_clock::now();
        if (encodeStall_)
            encodeStall_();
        const int sent = avcodec_send_frame(encoder_, frame);
        av_frame_free(&frame);
        if (sent < 0) {
            status_.fail(sent);
            continue;
        }
        receivedKey_ = false;
        receive(packet, held, holding);
        if (effort && !status_.failed()) {
            const auto ended = std::chrono::steady_clock::now();
            const double now = std::chrono::duration<double>(ended.time_since_epoch()).count();
            const double took = std::chrono::duration<double>(ended - began).count();
            // A level change is a new encoder, starting with a key frame: a step up waits for
            // the frame that is one anyway, so it costs no key frame of its own.
            const int level = effort->frameEncoded(now, took, int(queue_.size()), receivedKey_,
                                                   framesSinceKey_ >= 2 * fps);
            if (level != effortLevel_.load(std::memory_order_relaxed)) {
                changeEffort(level, packet, held, holding);
                framesSinceKey_ = 0;
            }
        }
    }
    if (!queue_.aborted() && !status_.failed()) {
        const int sent = avcodec_send_frame(encoder_, nullptr);
        if (sent < 0)
            status_.fail(sent);
        else
            receive(packet, held, holding);
        if (holding && !status_.failed()) {
            const int64_t remaining = endPts_ - held->pts;
            // A finish exactly at the last frame still shows it for one frame interval.
            held->duration = remaining > 0 ? remaining : videoTimeBase.den / fps;
            muxer_.writePacket(held, stream_, encoder_->time_base);
        }
    }
    av_packet_free(&packet);
    av_packet_free(&held);
}

// A new encoder at the new level takes over at its first frame, a key frame, after the old
// one hands over what it holds (nothing: no lookahead). Its headers must be the bytes the
// track already stores; if they are not, effort stays where it is for this recording.
void VideoTrackEncoder::changeEffort(int level, AVPacket* packet, AVPacket* held, bool& holding)
{
    AVCodecContext* next = makeEncoder(levels[std::size_t(level)]);
    const bool sameHeaders = next && next->extradata_size == encoder_->extradata_size
                             && (next->extradata_size == 0
                                 || std::memcmp(next->extradata, encoder_->extradata, std::size_t(next->extradata_size)) == 0);
    if (!sameHeaders) {
        avcodec_free_context(&next);
        effort.reset();
        return;
    }
    const int sent = avcodec_send_frame(encoder_, nullptr);
    if (sent < 0) {
        avcodec_free_context(&next);
        status_.fail(sent);
        return;
    }
    receive(packet, held, holding);
    avcodec_free_context(&encoder_);
    encoder_ = next;
    effortLevel_.store(level, std::memory_order_relaxed);
    effortChanges_.fetch_add(1, std::memory_order_relaxed);
}

// Measured on two cores at 1920×1080, 60 fps (bench/MovieWriterBench.cpp): one x264 thread
// keeps 1080p60 real time at its cheapest level (about 7 ms a frame, 0.42 of the frame
// interval), and its automatic choice of frame threads costs a fifth more CPU for the same
// frames (bench/vs-ffmpeg: 0.51 against 0.39 CPU seconds per recorded second). So H.264 gets
// the threads its costliest level needs at this picture size and rate, but never more than
// the cores left beside capture (one), and never fewer than its cheapest level needs. It
// starts at the costliest level whose estimated time per frame is at most half the frame
// interval, moves from there as frames are really encoded, and climbs no higher than the
// level whose estimate is 0.85 of the interval. x265 needs all the threads
// it can get, and stays at its fastest preset (docs/ARCHITECTURE.md).
MovieWriter::EncoderTuning VideoTrackEncoder::defaultTuning(VideoCodec codec, int width, int height, int fps, int cores)
{
    if (codec != VideoCodec::h264)
        return {"ultrafast", 0, false, {}};
    if (cores <= 0)
        cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const double load = double(std::max(width, 1)) * double(std::max(height, 1)) * double(std::max(fps, 1))
                        / (1920.0 * 1080.0 * 60.0);
    auto threadsFor = [&](double cost) { return std::max(1, int(std::ceil(load * cost - 0.05))); };
    const int least = std::min(threadsFor(x264EffortCost.front()), cores);
    const int threads = std::clamp(threadsFor(x264EffortCost.back()), least, std::max(least, cores - 1));
    constexpr double cheapestShare = 0.42; // of the frame interval, one thread, 1080p60
    int start = 0;
    int highest = 0;
    for (std::size_t level = 0; level < x264EffortCost.size(); ++level) {
        const double share = cheapestShare * load * x264EffortCost[level] / threads;
        if (share <= 0.5)
            start = int(level);
        // The ceiling: what a picture changing everywhere, every frame, still leaves room for.
        if (share <= 0.85)
            highest = int(level);
    }
    return {x264EffortNames[std::size_t(start)], threads, true, x264EffortNames[std::size_t(highest)]};
}

const std::vector<std::string>& VideoTrackEncoder::effortLevels(VideoCodec codec)
{
    static const std::vector<std::string> hevc{"ultrafast"};
    return codec == VideoCodec::h264 ? x264EffortLevels() : hevc;
}

