// tandry-av-analyse FILE X Y W H: for a recording of tandry-av-flasher, the offset between
// each flash (first frame whose square, at pixel rectangle X,Y,W,H of the video, turns
// bright) and the onset of its beep in the audio track. Prints one line per flash and
// exits 1 when none was found. Positive offsets mean the sound comes late.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Track {
    AVCodecContext* codec = nullptr;
    int index = -1;
};

Track open(AVFormatContext* format, AVMediaType type)
{
    Track t;
    t.index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    if (t.index < 0)
        return t;
    const AVStream* stream = format->streams[t.index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    t.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(t.codec, stream->codecpar);
    avcodec_open2(t.codec, decoder, nullptr);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: tandry-av-analyse FILE X Y W H\n", stderr);
        return 2;
    }
    const int rx = std::atoi(argv[2]), ry = std::atoi(argv[3]), rw = std::atoi(argv[4]), rh = std::atoi(argv[5]);
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0) {
        std::fprintf(stderr, "tandry-av-analyse: can't read %s\n", argv[1]);
        return 1;
    }
    Track video = open(format, AVMEDIA_TYPE_VIDEO), audio = open(format, AVMEDIA_TYPE_AUDIO);
    if (!video.codec || !audio.codec) {
        std::fputs("tandry-av-analyse: the file needs a video and an audio track\n", stderr);
        return 1;
    }

    std::vector<double> flashes, beeps;
    bool bright = false;
    double lastLoud = -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](Track& t) {
        while (avcodec_receive_frame(t.codec, frame) == 0) {
            const AVRational base = format->streams[t.index]->time_base;
            const double time = double(frame->best_effort_timestamp) * av_q2d(base);
            if (&t == &video) {
                double sum = 0;
                for (int y = ry; y < ry + rh && y < frame->height; ++y)
                    for (int x = rx; x < rx + rw && x < frame->width; ++x)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                const bool now = sum / double(rw * rh) > 128;
                if (now && !bright)
                    flashes.push_back(time);
                bright = now;
            } else {
                // AAC decodes to planar float; a beep onset is the first loud sample after
                // at least 200 ms of quiet.
                const auto* left = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    const double at = time + double(i) / frame->sample_rate;
                    if (std::fabs(left[i]) > 0.1) {
                        if (lastLoud < 0 || at - lastLoud > 0.2)
                            beeps.push_back(at);
                        lastLoud = at;
                    }
                }
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        Track* t = packet->stream_index == video.index ? &video : packet->stream_index == audio.index ? &audio : nullptr;
        if (t && avcodec_send_packet(t->codec, packet) == 0)
            drain(*t);
        av_packet_unref(packet);
    }
    for (Track* t : {&video, &audio}) {
        avcodec_send_packet(t->codec, nullptr);
        drain(*t);
    }

    int paired = 0;
    for (double flash : flashes) {
        double best = 1e9;
        for (double beep : beeps)
            if (std::fabs(beep - flash) < std::fabs(best))
                best = beep - flash;
        if (std::fabs(best) > 0.5)
            continue; // a flash without its beep (cut by the recording's start or end)
        std::printf("flash %.3f s  beep %+.1f ms\n", flash, best * 1000);
        ++paired;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video.codec);
    avcodec_free_context(&audio.codec);
    avformat_close_input(&format);
    return paired > 0 ? 0 : 1;
}
