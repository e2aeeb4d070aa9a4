/*
 * Opens a movie with libavformat to read its container duration or to turn one of its video frames
 * into a Qt image. Every FFmpeg object is held in a unique_ptr with its matching free function, so
 * each early return releases what was allocated. frameImage seeks to the key frame before the
 * requested time, and decodeFrameAt decodes forward to the frame on screen at that time.
 * fittedSize then picks the output size, and libswscale converts the frame to RGB32 with the
 * stream's colour matrix and range. Library logging is silenced once per process, on the first
 * open.
 */
#include "media/MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace {

void silenceLibraryLogging()
{
    // call_once makes the silencing happen exactly once, even when probes start on several threads
    // together.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct InputCloser {
    // These FFmpeg close and free functions take the pointer's address, so each deleter passes the
    // address of its own copy.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct DecoderFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Decoder = std::unique_ptr<AVCodecContext, DecoderFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// Returns null when the file cannot be opened as media.
Input openInput(const std::filesystem::path& file)
{
    silenceLibraryLogging();
    // The "file:" prefix keeps a colon in the path from reading as a protocol name.
    const std::string location = "file:" + file.string();
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, location.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    return Input(context);
}

// Decodes forward from the key frame before `target` (stream time base) and keeps the
// frame on screen at that time: the last one not after it, or the first one if all are.
Frame decodeFrameAt(AVFormatContext* input, int streamIndex, AVCodecContext* decoder, int64_t target)
{
    // If either allocation fails nothing is decoded and the result is null.
    Packet packet(av_packet_alloc());
    Frame decoded(av_frame_alloc());
    // Holds a clone of the latest decoded frame not after `target`, or the first frame when every
    // frame is after it.
    Frame best;
    if (!packet || !decoded)
        return nullptr;

    // Returns true once the frame after `target` has been seen.
    auto drain = [&]() {
        // Receiving stops on EAGAIN (the decoder needs more input) or at end of stream; both
        // return false so the caller feeds more packets or finishes.
        while (avcodec_receive_frame(decoder, decoded.get()) >= 0) {
            const int64_t time = decoded->best_effort_timestamp;
            // A frame without a timestamp never counts as after the target, so it can become the
            // kept frame.
            const bool after = time != AV_NOPTS_VALUE && time > target;
            // With frames at 0, 40 and 80 and a target of 50, the frames at 0 and 40 are kept in
            // turn, and the one at 80 ends the search with 40 kept. If nothing was kept yet, the
            // later frame itself is cloned and returned.
            if (after && best)
                return true;
            best.reset(av_frame_clone(decoded.get()));
            av_frame_unref(decoded.get());
            if (after)
                return true;
        }
        return false;
    };

    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        // Only packets of the chosen stream are sent; a send error other than EAGAIN stops
        // reading, and the decoder is then flushed below.
        const int sent = avcodec_send_packet(decoder, packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            break;
        if (drain())
            return best;
    }
    // A null packet puts the decoder into draining mode so frames it still holds come out, which
    // yields the last frame for a time past the end.
    avcodec_send_packet(decoder, nullptr);
    drain();
    return best;
}

} // namespace

std::optional<double> MediaProbe::durationSeconds(const std::filesystem::path& file)
{
    Input input = openInput(file);
    if (!input)
        return std::nullopt;
    // Stream info, which reads packets to estimate a duration, is probed only when the header
    // gives none.
    if (input->duration == AV_NOPTS_VALUE && avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;
    if (input->duration == AV_NOPTS_VALUE || input->duration < 0)
        return std::nullopt;
    // The duration is in AV_TIME_BASE units; for example 90500000 gives 90.5 seconds.
    return static_cast<double>(input->duration) / AV_TIME_BASE;
}

QSize MediaProbe::fittedSize(QSize source, QSize maxSize)
{
    if (source.isEmpty() || maxSize.isEmpty())
        return {};
    // Capping the scale at 1 means a picture is never enlarged, and the smaller ratio makes both
    // sides fit. Example: 1920 × 1080 into 320 × 200 gives min(1, 0.1667, 0.185), which is 320 ×
    // 180.
    const double scale = std::min({1.0, double(maxSize.width()) / source.width(),
                                   double(maxSize.height()) / source.height()});
    // Rounding could leave a side at 0 or just past the limit; clamping keeps each side within 1
    // and the maximum.
    const int width = std::clamp(static_cast<int>(std::lround(source.width() * scale)), 1, maxSize.width());
    const int height = std::clamp(static_cast<int>(std::lround(source.height() * scale)), 1, maxSize.height());
    return {width, height};
}

std::optional<QImage> MediaProbe::frameImage(const std::filesystem::path& file, double seconds, QSize maxSize)
{
    // NaN or infinity cannot become a timestamp.
    if (!std::isfinite(seconds))
        return std::nullopt;
    Input input = openInput(file);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return std::nullopt;
    AVStream* stream = input->streams[streamIndex];

    Decoder decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::nullopt;
    // With pkt_timebase set, the decoder reads packet times in the stream's units, the units
    // best_effort_timestamp is then given in and `target` is compared against.
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    // Negative times are taken as 0, and the time is rescaled from microseconds into the stream
    // time base; 1.5 seconds in 1/90000 gives 135000.
    int64_t target = av_rescale_q(static_cast<int64_t>(std::llround(std::max(0.0, seconds) * AV_TIME_BASE)),
                                  AV_TIME_BASE_Q, stream->time_base);
    // Stream timestamps may start above zero, so start_time is added to match packet times.
    if (stream->start_time != AV_NOPTS_VALUE)
        target += stream->start_time;
    // A failed seek leaves the demuxer at the start, which still finds the frame.
    av_seek_frame(input.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD);

    Frame frame = decodeFrameAt(input.get(), streamIndex, decoder.get(), target);
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return std::nullopt;

    const QSize size = fittedSize(QSize(frame->width, frame->height), maxSize);
    if (size.isEmpty())
        return std::nullopt;
    // The source pixel format comes from the decoded frame; SWS_AREA averages the source pixels
    // when shrinking.
    Scaler scaler(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), size.width(),
                                 size.height(), AV_PIX_FMT_RGB32, SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                 nullptr, nullptr, nullptr));
    if (!scaler)
        return std::nullopt;
    // Untagged video is taken as BT.709, like everything this program records.
    const int colorspace = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT709 : frame->colorspace;
    const int* coefficients = sws_getCoefficients(colorspace);
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The input uses the frame's matrix and its own range, and the output the same matrix in full
    // range. Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(scaler.get(), coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);

    // Both this and Qt's RGB32 are 0xAARRGGBB words in native byte order.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    // A result of zero or less means no rows were written.
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, destination, destinationStride) <= 0)
        return std::nullopt;
    return image;
}
