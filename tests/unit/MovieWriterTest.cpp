#include "media/MediaProbe.h"
#include "media/MovieCompactor.h"
#include "media/MovieJournal.h"
#include "media/MovieRecovery.h"
#include "media/MovieWriter.h"

#include "Nv12Pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// libx265 3.5 leaks its SAO buffers (some 12 kB per encoder) whenever SAO is off, as in its
// fastest preset; a leak check run would otherwise fail on every HEVC test. Only read by
// LeakSanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

// Names the codec in failure messages of the parameterised tests.
static void PrintTo(VideoCodec codec, std::ostream* os) { *os << (codec == VideoCodec::h264 ? "h264" : "hevc"); }

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Writing

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "tandry-writer-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Outcome {
    std::optional<TandryError> error;
    std::thread::id thread;
};

// Finishes and waits for the completion, which must come exactly once.
Outcome finishAndWait(MovieWriter& writer, MediaTime end)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    writer.finish(end, [promise](std::optional<TandryError> error) {
        promise->set_value({std::move(error), std::this_thread::get_id()});
    });
    if (future.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "finish never completed";
        return {TandryError::writeFailed("timeout"), {}};
    }
    return future.get();
}

std::unique_ptr<MovieWriter> makeWriter(const fs::path& file, int width, int height, int fps, VideoCodec codec,
                                        bool audio)
{
    auto result = MovieWriter::create(file, width, height, fps, codec, audio);
    if (auto* error = std::get_if<TandryError>(&result)) {
        ADD_FAILURE() << "create failed: " << error->message();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<MovieWriter>>(result));
}

VideoSample sampleOf(std::shared_ptr<const VideoFrame> frame) { return VideoSample{std::move(frame), {}, FrameStatus::complete}; }

// Appends like a patient producer: waits while the queue is full (counted as dropped) and
// gives up on any other refusal.
bool appendVideoWaiting(MovieWriter& writer, const VideoSample& sample, MediaTime time)
{
    for (int attempt = 0; attempt < 20000; ++attempt) {
        const int64_t dropped = writer.droppedVideoFrames();
        if (writer.appendVideo(sample, time))
            return true;
        if (writer.droppedVideoFrames() == dropped)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

bool appendAudioWaiting(MovieWriter& writer, const AudioMixer::Block& block)
{
    for (int attempt = 0; attempt < 20000; ++attempt) {
        if (writer.appendAudio(block))
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A 440 Hz tone over white noise, loud enough that the encoder has real work.
AudioMixer::Block toneBlock(int64_t startFrame, int64_t frames, float amplitude = 0.4f)
{
    AudioMixer::Block block{startFrame, {}};
    uint32_t state = static_cast<uint32_t>(startFrame) * 2654435761u + 1;
    for (int64_t f = startFrame; f < startFrame + frames; ++f) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const float value = amplitude * (0.7f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(f) / 48000.0f) + 0.3f * noise);
        block.samples.push_back(value);
        block.samples.push_back(-value);
    }
    return block;
}

struct Clip {
    VideoCodec codec = VideoCodec::h264;
    int width = 320;
    int height = 240;
    int fps = 30;
    bool audio = true;
    int frames = 90;
    int64_t indexReserve = -1; // -1: the writer's own choice
    std::function<void(MovieWriter::FinishStep)> finishStepHook;
    // Effort that adapts follows the machine's timing; a clip whose bytes must come out the
    // same each time is encoded at one fixed effort.
    bool sameBytesEachTime = false;
};

// Writes `frames` moving pictures at i ÷ fps and, with audio, 20 ms blocks covering the same
// span; finishes at frames ÷ fps.
std::optional<TandryError> writeClip(const fs::path& file, const Clip& clip)
{
    std::unique_ptr<MovieWriter> writer;
    if (clip.sameBytesEachTime) {
        auto made = MovieWriter::create(file, clip.width, clip.height, clip.fps, clip.codec, clip.audio,
                                        {MovieWriter::effortLevels(clip.codec).front(), 1, false, {}});
        if (auto* made_writer = std::get_if<std::unique_ptr<MovieWriter>>(&made))
            writer = std::move(*made_writer);
    } else {
        writer = makeWriter(file, clip.width, clip.height, clip.fps, clip.codec, clip.audio);
    }
    if (!writer)
        return TandryError::writerSetupFailed("no writer");
    if (clip.indexReserve >= 0)
        writer->setIndexReserve(clip.indexReserve);
    if (clip.finishStepHook)
        writer->setFinishStepHook(clip.finishStepHook);
    EXPECT_TRUE(writer->beginWriting());
    constexpr int64_t blockFrames = 960;
    int64_t audioFrame = 0;
    for (int i = 0; i < clip.frames; ++i) {
        const MediaTime time(i, clip.fps);
        EXPECT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(clip.width, clip.height, i)), time));
        const int64_t audioEnd = int64_t(i + 1) * 48000 / clip.fps;
        for (; clip.audio && audioFrame + blockFrames <= audioEnd; audioFrame += blockFrames)
            EXPECT_TRUE(appendAudioWaiting(*writer, toneBlock(audioFrame, blockFrames)));
    }
    return finishAndWait(*writer, MediaTime(clip.frames, clip.fps)).error;
}

// ---------------------------------------------------------------------------------------
// Reading back, with the libraries directly rather than through the code under test

struct PacketFacts {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
    int size = 0;
};

struct StreamFacts {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = 0;
    uint32_t tag = 0;
    int width = 0;
    int height = 0;
    int videoDelay = 0;
    int sampleRate = 0;
    int channels = 0;
    int64_t declaredBitRate = 0;
    AVRational timeBase{0, 1};
    int64_t startTime = AV_NOPTS_VALUE;
    int64_t duration = AV_NOPTS_VALUE;
    // Colour as the container states it (the codec parameters the demuxer filled).
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    std::vector<PacketFacts> packets;

    double seconds(int64_t t) const { return static_cast<double>(t) * av_q2d(timeBase); }
    double durationSeconds() const { return seconds(duration); }
    double payloadBitRate() const
    {
        int64_t bytes = 0;
        for (const auto& p : packets)
            bytes += p.size;
        return static_cast<double>(bytes) * 8.0 / durationSeconds();
    }
};

struct FileFacts {
    double duration = 0;
    std::vector<StreamFacts> streams;

    const StreamFacts* find(AVMediaType type) const
    {
        for (const auto& s : streams)
            if (s.type == type)
                return &s;
        return nullptr;
    }
};

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

Input openInput(const fs::path& file)
{
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return input;
}

std::optional<FileFacts> readFacts(const fs::path& file)
{
    Input input = openInput(file);
    if (!input)
        return std::nullopt;
    FileFacts facts;
    facts.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const AVCodecParameters* p = st->codecpar;
        StreamFacts s;
        s.type = p->codec_type;
        s.codec = p->codec_id;
        s.profile = p->profile;
        s.tag = p->codec_tag;
        s.width = p->width;
        s.height = p->height;
        s.videoDelay = p->video_delay;
        s.sampleRate = p->sample_rate;
        s.channels = p->ch_layout.nb_channels;
        s.declaredBitRate = p->bit_rate;
        s.timeBase = st->time_base;
        s.startTime = st->start_time;
        s.duration = st->duration;
        s.primaries = p->color_primaries;
        s.transfer = p->color_trc;
        s.matrix = p->color_space;
        s.range = p->color_range;
        facts.streams.push_back(s);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.get(), packet) >= 0) {
        facts.streams[static_cast<size_t>(packet->stream_index)].packets.push_back(
            {packet->pts, packet->dts, packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->size});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return facts;
}

struct DecodedFrame {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::vector<uint8_t> y, u, v; // tightly packed 4:2:0 planes
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// The first video frame. The decoder is told nothing of the container's colour tags, so
// the frame's tags come from the bitstream alone.
std::optional<DecodedFrame> decodeFirstVideoFrame(const fs::path& file)
{
    Input input = openInput(file);
    if (!input)
        return std::nullopt;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0)
        return std::nullopt;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
    decoder->color_primaries = AVCOL_PRI_UNSPECIFIED;
    decoder->color_trc = AVCOL_TRC_UNSPECIFIED;
    decoder->colorspace = AVCOL_SPC_UNSPECIFIED;
    decoder->color_range = AVCOL_RANGE_UNSPECIFIED;
    std::optional<DecodedFrame> result;
    if (avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool flushed = false;
        while (!result) {
            if (!flushed) {
                if (av_read_frame(input.get(), packet) >= 0) {
                    if (packet->stream_index == index)
                        avcodec_send_packet(decoder, packet);
                    av_packet_unref(packet);
                } else {
                    avcodec_send_packet(decoder, nullptr);
                    flushed = true;
                }
            }
            const int received = avcodec_receive_frame(decoder, frame);
            if (received >= 0) {
                DecodedFrame d;
                d.width = frame->width;
                d.height = frame->height;
                d.format = static_cast<AVPixelFormat>(frame->format);
                d.primaries = frame->color_primaries;
                d.transfer = frame->color_trc;
                d.matrix = frame->colorspace;
                d.range = frame->color_range;
                auto copyPlane = [&](int plane, int w, int h, std::vector<uint8_t>& out) {
                    for (int row = 0; row < h; ++row)
                        out.insert(out.end(), frame->data[plane] + row * frame->linesize[plane],
                                   frame->data[plane] + row * frame->linesize[plane] + w);
                };
                if (d.format == AV_PIX_FMT_YUV420P) {
                    copyPlane(0, d.width, d.height, d.y);
                    copyPlane(1, d.width / 2, d.height / 2, d.u);
                    copyPlane(2, d.width / 2, d.height / 2, d.v);
                }
                result = std::move(d);
            } else if (flushed && received == AVERROR_EOF) {
                break;
            }
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    return result;
}

// All audio of the file as left-channel samples, starting at file time zero (the decoder
// drops the encoder's priming as the container's edit list says).
std::vector<float> decodeLeftChannel(const fs::path& file)
{
    std::vector<float> left;
    Input input = openInput(file);
    if (!input)
        return left;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0)
        return left;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
    decoder->pkt_timebase = input->streams[index]->time_base;
    if (avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                if (frame->format == AV_SAMPLE_FMT_FLTP) {
                    const auto* data = reinterpret_cast<const float*>(frame->data[0]);
                    left.insert(left.end(), data, data + frame->nb_samples);
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(input.get(), packet) >= 0) {
            if (packet->stream_index == index)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            drain();
        }
        avcodec_send_packet(decoder, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    return left;
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 'colr' box of the video sample entry: nclx type, three 16-bit codes, range flag.
struct ColrBox {
    int primaries = -1;
    int transfer = -1;
    int matrix = -1;
    bool fullRange = true;
};

std::optional<ColrBox> readColrBox(const fs::path& file)
{
    const std::string bytes = fileBytes(file);
    const auto at = bytes.find("colrnclx");
    if (at == std::string::npos || at + 15 > bytes.size())
        return std::nullopt;
    auto u16 = [&](size_t i) { return (static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1]); };
    return ColrBox{u16(at + 8), u16(at + 10), u16(at + 12), (static_cast<uint8_t>(bytes[at + 14]) & 0x80) != 0};
}

std::string codecName(VideoCodec codec) { return codec == VideoCodec::h264 ? "H264" : "HEVC"; }

class MovieWriterTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name = "out.mp4") const { return dir.path() / name; }
    TempDir dir;
};

class MovieWriterCodecTest : public MovieWriterTest, public ::testing::WithParamInterface<VideoCodec> {};

INSTANTIATE_TEST_SUITE_P(Codecs, MovieWriterCodecTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return codecName(info.param); });

} // namespace

// ---------------------------------------------------------------------------------------

TEST(MovieWriterBitRate, GivesTheWorkedFigures)
{
    struct Case {
        int width, height, fps;
        VideoCodec codec;
        int64_t expected;
    };
    const Case cases[] = {
        {1920, 1080, 60, VideoCodec::hevc, 5'598'720},
        {1920, 1080, 60, VideoCodec::h264, 9'953'280},
        {1920, 1080, 30, VideoCodec::hevc, 2'799'360},
        {1280, 720, 30, VideoCodec::hevc, 2'000'000}, // computed 1 244 160
        {3024, 1964, 60, VideoCodec::hevc, 16'035'667},
        {5120, 2880, 60, VideoCodec::h264, 45'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MovieWriter::averageBitRate(c.width, c.height, c.fps, c.codec), c.expected)
            << c.width << "x" << c.height << "@" << c.fps << " " << codecName(c.codec);
}

// Over sizes from a single pixel to beyond 8K: never under the 2 Mbit/s floor nor over the
// 45 Mbit/s cap, and HEVC gets less than H.264 wherever neither bound decides.
TEST(MovieWriterBitRate, KeepsItsBoundsAndGivesHevcLessThanH264)
{
    constexpr int64_t floorRate = 2'000'000, capRate = 45'000'000;
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {640, 360}, {1280, 720}, {1920, 1080}, {2560, 1440},
                                         {3024, 1964}, {3840, 2160}, {5120, 2880}, {7680, 4320}};
    for (const int fps : {30, 60}) {
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps));
            const int64_t hevc = MovieWriter::averageBitRate(width, height, fps, VideoCodec::hevc);
            const int64_t h264 = MovieWriter::averageBitRate(width, height, fps, VideoCodec::h264);
            for (const int64_t rate : {hevc, h264}) {
                EXPECT_GE(rate, floorRate);
                EXPECT_LE(rate, capRate);
            }
            if (h264 > floorRate && hevc < capRate)
                EXPECT_LT(hevc, h264);
            else
                EXPECT_LE(hevc, h264);
        }
    }
    // The bounds are reached, not only respected.
    EXPECT_EQ(MovieWriter::averageBitRate(1, 1, 30, VideoCodec::hevc), floorRate);
    EXPECT_EQ(MovieWriter::averageBitRate(2, 2, 30, VideoCodec::h264), floorRate);
    EXPECT_EQ(MovieWriter::averageBitRate(7680, 4320, 60, VideoCodec::hevc), capRate);
    EXPECT_EQ(MovieWriter::averageBitRate(7680, 4320, 60, VideoCodec::h264), capRate);
}

TEST_P(MovieWriterCodecTest, TracksCarryTheAgreedFormat)
{
    const VideoCodec codec = GetParam();
    Clip clip;
    clip.codec = codec;
    clip.frames = 150; // 5 s: more than two key-frame intervals
    ASSERT_EQ(writeClip(file(), clip), std::nullopt);

    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->streams.size(), 2u);
    const StreamFacts* video = facts->find(AVMEDIA_TYPE_VIDEO);
    const StreamFacts* audio = facts->find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);

    if (codec == VideoCodec::h264) {
        EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
        EXPECT_EQ(video->profile, FF_PROFILE_H264_HIGH);
        EXPECT_EQ(video->tag, MKTAG('a', 'v', 'c', '1'));
    } else {
        EXPECT_EQ(video->codec, AV_CODEC_ID_HEVC);
        EXPECT_EQ(video->profile, FF_PROFILE_HEVC_MAIN);
        EXPECT_EQ(video->tag, MKTAG('h', 'v', 'c', '1'));
    }
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);

    // Colour in the container: the demuxer's reading and the raw box.
    EXPECT_EQ(video->primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(video->transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(video->matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(video->range, AVCOL_RANGE_MPEG);
    const auto colr = readColrBox(file());
    ASSERT_TRUE(colr);
    EXPECT_EQ(colr->primaries, 1);
    EXPECT_EQ(colr->transfer, 1);
    EXPECT_EQ(colr->matrix, 1);
    EXPECT_FALSE(colr->fullRange);

    // Colour in the bitstream.
    const auto decoded = decodeFirstVideoFrame(file());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(decoded->transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(decoded->matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(decoded->range, AVCOL_RANGE_MPEG);

    // No reordering: decode order is presentation order, and the decoder needs no delay.
    EXPECT_EQ(video->videoDelay, 0);
    ASSERT_EQ(video->packets.size(), 150u);
    for (size_t i = 0; i < video->packets.size(); ++i) {
        EXPECT_EQ(video->packets[i].pts, video->packets[i].dts) << "packet " << i;
        if (i > 0) {
            EXPECT_GT(video->packets[i].pts, video->packets[i - 1].pts) << "packet " << i;
        }
    }

    // A key frame first and then at least every 2 × fps frames.
    EXPECT_TRUE(video->packets.front().key);
    size_t lastKey = 0;
    for (size_t i = 1; i < video->packets.size(); ++i) {
        if (video->packets[i].key)
            lastKey = i;
        EXPECT_LE(i - lastKey, 59u) << "no key frame in the 60 frames before packet " << i;
    }

    EXPECT_EQ(audio->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_NEAR(audio->payloadBitRate(), 160'000, 160'000 * 0.15);

    // Both tracks start at file time zero and the file lasts the 5 s written.
    EXPECT_EQ(video->startTime, 0);
    EXPECT_EQ(audio->startTime, 0);
    EXPECT_NEAR(facts->duration, 5.0, 0.001);
    EXPECT_NEAR(video->durationSeconds(), 5.0, 0.001);
    EXPECT_NEAR(audio->durationSeconds(), 5.0, 0.001);
}

TEST_P(MovieWriterCodecTest, AverageBitRateIsHeld)
{
    // H.264 at 1280×720, 30 fps gets the formula's 2 211 840 bit/s; HEVC stays at the
    // 2 000 000 floor up to larger sizes than a quick test can afford, so it gets 640×360.
    // Four seconds of grainy, moving pictures that could use far more.
    Clip clip;
    clip.codec = GetParam();
    clip.width = clip.codec == VideoCodec::h264 ? 1280 : 640;
    clip.height = clip.codec == VideoCodec::h264 ? 720 : 360;
    clip.audio = false;
    clip.frames = 120;
    ASSERT_EQ(writeClip(file(), clip), std::nullopt);

    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    const StreamFacts* video = facts->find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    // The figures stated for these sizes, not the writer's own sum.
    const double target = clip.codec == VideoCodec::h264 ? 2'211'840 : 2'000'000;
    EXPECT_NEAR(video->payloadBitRate(), target, target * 0.15);
}

TEST_P(MovieWriterCodecTest, SparseFramesStillGetAKeyFrameEveryTenSeconds)
{
    // A mostly still screen: two frames a second are far fewer than the 60-frame interval,
    // yet seeking must not have to decode from the start, nor a player scrubbing by key
    // frames land more than ten seconds off.
    auto writer = makeWriter(file(), 320, 240, 30, GetParam(), false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    for (int i = 0; i <= 48; ++i)
        ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(320, 240, i)), MediaTime(i, 2)));
    ASSERT_EQ(finishAndWait(*writer, MediaTime(49, 2)).error, std::nullopt);

    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    const StreamFacts* video = facts->find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->packets.size(), 49u);
    EXPECT_TRUE(video->packets.front().key);
    double lastKey = 0;
    int keys = 0;
    for (const auto& packet : video->packets) {
        if (packet.key) {
            lastKey = video->seconds(packet.pts);
            ++keys;
        }
        EXPECT_LE(video->seconds(packet.pts) - lastKey, 10.0) << "at " << video->seconds(packet.pts) << " s";
    }
    // Not one every two seconds (13 here): on a still screen each is a whole picture analysed
    // afresh. The encoder may add one where it sees a change of scene.
    EXPECT_LE(keys, 6);
}

TEST_P(MovieWriterCodecTest, ColourBarsComeBackUnchanged)
{
    const auto bars = Nv12Pattern::colourBars(320, 240);
    auto writer = makeWriter(file(), 320, 240, 30, GetParam(), false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(bars), MediaTime(i, 30)));
    ASSERT_EQ(finishAndWait(*writer, MediaTime(10, 30)).error, std::nullopt);

    // Decoded back to 4:2:0 planes: each bar's centre keeps its levels (no matrix or range
    // conversion anywhere on the way).
    const auto decoded = decodeFirstVideoFrame(file());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->format, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(decoded->width, 320);
    for (size_t bar = 0; bar < Nv12Pattern::bars.size(); ++bar) {
        const auto expected = Nv12Pattern::toYuv(Nv12Pattern::bars[bar]);
        const int x = static_cast<int>(bar) * 40 + 20;
        const int y = 120;
        SCOPED_TRACE("bar " + std::to_string(bar));
        EXPECT_NEAR(decoded->y[static_cast<size_t>(y * 320 + x)], expected.y, 3);
        EXPECT_NEAR(decoded->u[static_cast<size_t>(y / 2 * 160 + x / 2)], expected.u, 3);
        EXPECT_NEAR(decoded->v[static_cast<size_t>(y / 2 * 160 + x / 2)], expected.v, 3);
    }

    // Through the thumbnail path, the bars come back as the RGB they were made from.
    const auto image = MediaProbe::frameImage(file(), 0.1);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(267, 200));
    for (size_t bar = 0; bar < Nv12Pattern::bars.size(); ++bar) {
        const auto expected = Nv12Pattern::bars[bar];
        const QColor pixel = image->pixelColor((static_cast<int>(bar) * 40 + 20) * 267 / 320, 100);
        SCOPED_TRACE("bar " + std::to_string(bar));
        EXPECT_NEAR(pixel.red(), expected.r, 6);
        EXPECT_NEAR(pixel.green(), expected.g, 6);
        EXPECT_NEAR(pixel.blue(), expected.b, 6);
        EXPECT_EQ(pixel.alpha(), 255);
    }
}

TEST_F(MovieWriterTest, StillScreenLastsUntilTheEndTime)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    ASSERT_EQ(finishAndWait(*writer, MediaTime(3, 1)).error, std::nullopt);

    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    const StreamFacts* video = facts->find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->packets.size(), 1u);
    EXPECT_NEAR(video->durationSeconds(), 3.0, 1e-6);
    EXPECT_NEAR(facts->duration, 3.0, 1e-6);
    const auto probed = MediaProbe::durationSeconds(file());
    ASSERT_TRUE(probed);
    EXPECT_NEAR(*probed, 3.0, 1e-6);
    // The one frame is what plays at any moment.
    EXPECT_TRUE(MediaProbe::frameImage(file(), 2.5));
}

TEST_F(MovieWriterTest, EndCoversEveryTrack)
{
    struct Case {
        const char* name;
        double lastFrame;  // seconds
        int64_t audioEnd;  // 48 kHz frames
        MediaTime endTime;
        double expected;
    };
    const Case cases[] = {
        {"stop time after both", 1.0, 96'000, MediaTime(3, 1), 3.0},
        {"audio beyond the stop time", 1.0, 168'000, MediaTime(3, 1), 3.5},
        {"last frame beyond the stop time", 2.5, 48'000, MediaTime(2, 1), 2.5 + 1.0 / 30},
        {"invalid stop time", 1.0, 96'000, MediaTime::invalid(), 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, true);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->beginWriting());
        const auto picture = sampleOf(Nv12Pattern::colourBars(320, 240));
        ASSERT_TRUE(appendVideoWaiting(*writer, picture, MediaTime::zero()));
        ASSERT_TRUE(appendVideoWaiting(*writer, picture, MediaTime::fromSeconds(c.lastFrame, 600)));
        for (int64_t f = 0; f < c.audioEnd; f += 4800)
            ASSERT_TRUE(appendAudioWaiting(*writer, toneBlock(f, std::min<int64_t>(4800, c.audioEnd - f))));
        EXPECT_EQ(writer->lastAudioEnd(), MediaTime(c.audioEnd, 48000));
        ASSERT_EQ(finishAndWait(*writer, c.endTime).error, std::nullopt);

        const auto facts = readFacts(file());
        ASSERT_TRUE(facts);
        const StreamFacts* video = facts->find(AVMEDIA_TYPE_VIDEO);
        const StreamFacts* audio = facts->find(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(video && audio);
        EXPECT_NEAR(facts->duration, c.expected, 0.001);
        EXPECT_NEAR(video->durationSeconds(), c.expected, 0.001);
        EXPECT_NEAR(audio->durationSeconds(), static_cast<double>(c.audioEnd) / 48000, 0.001);
    }
}

TEST_F(MovieWriterTest, AudioKeepsItsPlaceAcrossGaps)
{
    // A quiet block at the start, nothing for 0.5 s, a loud block at 1.0 s, then a block
    // that overlaps it: the burst must sound at 1.0 s, neither earlier (the gap collapsed)
    // nor later (the overlap appended).
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, true);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    ASSERT_TRUE(writer->appendAudio(toneBlock(0, 24'000, 0.01f)));
    ASSERT_TRUE(writer->appendAudio(toneBlock(48'000, 4'800, 0.8f)));
    ASSERT_TRUE(writer->appendAudio(toneBlock(50'000, 4'800, 0.01f))); // first 2 800 frames overlap
    ASSERT_EQ(finishAndWait(*writer, MediaTime(2, 1)).error, std::nullopt);

    const std::vector<float> left = decodeLeftChannel(file());
    ASSERT_GE(left.size(), 54'800u);
    size_t firstLoud = 0;
    while (firstLoud < left.size() && std::abs(left[firstLoud]) < 0.2f)
        ++firstLoud;
    size_t lastLoud = left.size() - 1;
    while (lastLoud > 0 && std::abs(left[lastLoud]) < 0.2f)
        --lastLoud;
    // The transform spreads a sharp onset over at most one frame of 1 024 samples.
    EXPECT_GE(firstLoud, 48'000u - 1'024);
    EXPECT_LE(firstLoud, 48'000u + 64);
    EXPECT_GE(lastLoud, 52'800u - 64);
    EXPECT_LE(lastLoud, 52'800u + 1'024);
    float quietPeak = 0;
    for (size_t i = 25'000; i < 46'000; ++i)
        quietPeak = std::max(quietPeak, std::abs(left[i]));
    EXPECT_LT(quietPeak, 0.02f) << "the gap should be silence";
}

TEST_F(MovieWriterTest, ReplacesAnExistingFile)
{
    {
        std::ofstream old(file(), std::ios::binary);
        old << std::string(100'000, 'x');
    }
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer);
    EXPECT_EQ(fileBytes(file()).find("xxxx"), std::string::npos);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    ASSERT_EQ(finishAndWait(*writer, MediaTime(1, 1)).error, std::nullopt);
    EXPECT_NEAR(MediaProbe::durationSeconds(file()).value_or(-1), 1.0, 1e-6);
    EXPECT_EQ(fileBytes(file()).find("xxxx"), std::string::npos);
}

TEST_F(MovieWriterTest, CancelOrDropLeavesNoFile)
{
    enum class End { cancelBeforeStart, cancelWhileWriting, destroyWhileWriting, destroyUnstarted };
    for (End end : {End::cancelBeforeStart, End::cancelWhileWriting, End::destroyWhileWriting, End::destroyUnstarted}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::hevc, true);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(fs::exists(file()));
        if (end == End::cancelWhileWriting || end == End::destroyWhileWriting) {
            ASSERT_TRUE(writer->beginWriting());
            for (int i = 0; i < 10; ++i)
                writer->appendVideo(sampleOf(Nv12Pattern::moving(320, 240, i)), MediaTime(i, 30));
            writer->appendAudio(toneBlock(0, 4800));
        }
        if (end == End::cancelBeforeStart || end == End::cancelWhileWriting) {
            writer->cancel();
            EXPECT_FALSE(fs::exists(file()));
            EXPECT_FALSE(writer->appendVideo(sampleOf(Nv12Pattern::moving(320, 240, 20)), MediaTime(20, 30)));
            EXPECT_EQ(finishAndWait(*writer, MediaTime(1, 1)).error, TandryError::nothingRecorded());
        }
        writer.reset();
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(fs::is_empty(dir.path())) << "no journal is left";
    }
}

TEST_F(MovieWriterTest, NothingRecordedRemovesTheFile)
{
    for (bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "begun without a frame" : "never begun");
        auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, true);
        ASSERT_TRUE(writer);
        if (begun) {
            ASSERT_TRUE(writer->beginWriting());
        }
        const Outcome outcome = finishAndWait(*writer, MediaTime(1, 1));
        EXPECT_EQ(outcome.error, TandryError::nothingRecorded());
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
        EXPECT_FALSE(fs::exists(file()));
    }
}

TEST_F(MovieWriterTest, FinishCompletesElsewhereAndOnlyOnce)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    const Outcome first = finishAndWait(*writer, MediaTime(1, 1));
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_NE(first.thread, std::this_thread::get_id());

    // A late second stop or cancel neither rewrites nor deletes the saved file.
    EXPECT_FALSE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime(2, 1)));
    EXPECT_EQ(finishAndWait(*writer, MediaTime(2, 1)).error, TandryError::nothingRecorded());
    writer->cancel();
    writer.reset();
    EXPECT_NEAR(MediaProbe::durationSeconds(file()).value_or(-1), 1.0, 1e-6);
}

TEST_F(MovieWriterTest, WriterMayBeDroppedInsideItsCompletion)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    std::promise<std::optional<TandryError>> done;
    MovieWriter* raw = writer.get();
    std::shared_ptr<MovieWriter> owner(std::move(writer));
    // The completion holds the last owner and lets go of it on the writer's own thread.
    raw->finish(MediaTime(1, 1), [&done, owner](std::optional<TandryError> error) mutable {
        owner.reset();
        done.set_value(std::move(error));
    });
    owner.reset();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_NEAR(MediaProbe::durationSeconds(file()).value_or(-1), 1.0, 1e-6);
}

TEST_F(MovieWriterTest, RefusesFramesThatBreakTheRules)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer);
    const auto picture = sampleOf(Nv12Pattern::colourBars(320, 240));
    EXPECT_FALSE(writer->appendVideo(picture, MediaTime::zero())) << "before beginWriting";
    ASSERT_TRUE(writer->beginWriting());
    EXPECT_TRUE(writer->beginWriting()) << "a second call reports the writer started";
    EXPECT_FALSE(writer->lastVideoTime());
    ASSERT_TRUE(writer->appendVideo(picture, MediaTime(1, 2)));

    struct Case {
        const char* name;
        VideoSample sample;
        MediaTime time;
    };
    const Case refused[] = {
        {"same time", picture, MediaTime(1, 2)},
        {"same time on another timescale", picture, MediaTime(500, 1000)},
        {"earlier time", picture, MediaTime(1, 4)},
        {"negative time", picture, MediaTime(-1, 30)},
        {"invalid time", picture, MediaTime::invalid()},
        {"wider frame", sampleOf(Nv12Pattern::colourBars(336, 240)), MediaTime(1, 1)},
        {"shorter frame", sampleOf(Nv12Pattern::colourBars(320, 238)), MediaTime(1, 1)},
        {"no picture", VideoSample{}, MediaTime(1, 1)},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(writer->appendVideo(c.sample, c.time)) << c.name;
        EXPECT_EQ(writer->lastVideoTime(), MediaTime(1, 2)) << c.name;
    }
    EXPECT_EQ(writer->droppedVideoFrames(), 0);
    EXPECT_TRUE(appendVideoWaiting(*writer, picture, MediaTime(1, 1)));
    EXPECT_EQ(writer->lastVideoTime(), MediaTime(1, 1));
    EXPECT_EQ(finishAndWait(*writer, MediaTime(2, 1)).error, std::nullopt);
}

TEST_F(MovieWriterTest, DropsAudioThatBreaksTheRules)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, true);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->appendAudio(toneBlock(0, 480))) << "before beginWriting";
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));

    const AudioMixer::Block dropped[] = {
        {0, {}},
        {0, {0.5f}},
        {-480, toneBlock(0, 480).samples},
    };
    for (const auto& block : dropped) {
        EXPECT_FALSE(writer->appendAudio(block)) << block.samples.size() << " samples at " << block.startFrame;
        EXPECT_EQ(writer->lastAudioEnd(), MediaTime::zero());
    }

    // Samples no encoder can take become silence instead of failing the recording.
    AudioMixer::Block broken = toneBlock(4'800, 960);
    broken.samples[10] = std::nanf("");
    broken.samples[11] = std::numeric_limits<float>::infinity();
    broken.samples[12] = -std::numeric_limits<float>::infinity();
    EXPECT_TRUE(writer->appendAudio(broken));

    // A trailing odd sample is ignored: 1 921 samples are 960 whole frames.
    AudioMixer::Block odd = toneBlock(48'000, 960);
    odd.samples.push_back(0.25f);
    EXPECT_TRUE(writer->appendAudio(odd));
    EXPECT_EQ(writer->lastAudioEnd(), MediaTime(48'960, 48'000));
    EXPECT_EQ(finishAndWait(*writer, MediaTime(1, 1)).error, std::nullopt);
    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_AUDIO));
    EXPECT_NEAR(facts->find(AVMEDIA_TYPE_AUDIO)->durationSeconds(), 48'960.0 / 48'000, 1e-6);
}

TEST_F(MovieWriterTest, WithoutAudioThereIsNoAudioTrack)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::hevc, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    EXPECT_FALSE(writer->appendAudio(toneBlock(0, 960)));
    EXPECT_EQ(writer->lastAudioEnd(), MediaTime::zero());
    ASSERT_EQ(finishAndWait(*writer, MediaTime(1, 1)).error, std::nullopt);
    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->streams.size(), 1u);
    EXPECT_FALSE(facts->find(AVMEDIA_TYPE_AUDIO));
}

TEST_F(MovieWriterTest, FullQueueRefusesAtOnceAndCounts)
{
    // Far more 720p frames than the encoder can take in the time the loop needs to offer
    // them: the surplus is refused, not waited for, and every accepted frame is in the file.
    auto writer = makeWriter(file(), 1280, 720, 60, VideoCodec::hevc, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    const auto picture = sampleOf(Nv12Pattern::moving(1280, 720, 0));
    int accepted = 0;
    constexpr int offered = 60;
    for (int i = 0; i < offered; ++i)
        accepted += writer->appendVideo(picture, MediaTime(i, 60)) ? 1 : 0;
    EXPECT_GT(writer->droppedVideoFrames(), 0);
    EXPECT_EQ(accepted + writer->droppedVideoFrames(), offered);
    ASSERT_EQ(finishAndWait(*writer, MediaTime(1, 1)).error, std::nullopt);
    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(facts->find(AVMEDIA_TYPE_VIDEO)->packets.size(), static_cast<size_t>(accepted));
}

TEST_F(MovieWriterTest, SetupFailuresLeaveNothingBehind)
{
    struct Case {
        const char* name;
        fs::path path;
        int width, height, fps;
        std::string message;
    };
    const Case cases[] = {
        {"missing folder", dir.path() / "missing" / "out.mp4", 320, 240, 30,
         "Couldn't create the video file. No such file or directory"},
        {"path is a folder", dir.path(), 320, 240, 30, "Couldn't create the video file. Is a directory"},
        {"odd width", file(), 321, 240, 30, "Couldn't create the video file. The video format isn't supported."},
        {"zero height", file(), 320, 0, 30, "Couldn't create the video file. The video format isn't supported."},
        {"zero fps", file(), 320, 240, 0, "Couldn't create the video file. The video format isn't supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
            auto result = MovieWriter::create(c.path, c.width, c.height, c.fps, codec, true);
            ASSERT_TRUE(std::holds_alternative<TandryError>(result));
            const auto& error = std::get<TandryError>(result);
            EXPECT_EQ(error.errorCase(), TandryError::Case::writerSetupFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------------------
// Durability: the journal and the recovery from it

// A writer whose process ends without finishing (as under SIGKILL: no destructor, no
// trailer) leaves a movie without an index; its journal rebuilds a playable one.
TEST_P(MovieWriterCodecTest, CutOffMovieIsRecoveredFromItsJournal)
{
    const fs::path movie = file();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto made = MovieWriter::create(movie, 320, 240, 30, GetParam(), true);
        auto* writer = std::get_if<std::unique_ptr<MovieWriter>>(&made);
        if (!writer || !(*writer)->beginWriting())
            _exit(2);
        for (int i = 0; i < 90; ++i) {
            if (!appendVideoWaiting(**writer, sampleOf(Nv12Pattern::moving(320, 240, i)), MediaTime(i, 30))
                || !appendAudioWaiting(**writer, toneBlock(int64_t(i) * 1600, 1600)))
                _exit(3);
        }
        std::this_thread::sleep_for(2500ms); // two commits
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(MediaProbe::durationSeconds(movie)) << "no index was written";
    ASSERT_TRUE(fs::exists(MovieJournal::pathFor(movie)));

    const MovieRecovery::Result result = MovieRecovery::recover(movie);
    const auto* recovered = std::get_if<fs::path>(&result.outcome);
    ASSERT_TRUE(recovered) << std::get<TandryError>(result.outcome).message();
    EXPECT_EQ(*recovered, file("out (recovered).mp4"));
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_FALSE(fs::exists(MovieJournal::pathFor(movie)));
    const auto facts = readFacts(*recovered);
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_VIDEO));
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_AUDIO));
    // All but the frames still inside the encoder (x265 holds some eight) and the last one
    // out, which waits for its successor to learn its duration.
    EXPECT_GE(facts->find(AVMEDIA_TYPE_VIDEO)->packets.size(), 75u);
    const auto duration = MediaProbe::durationSeconds(*recovered);
    ASSERT_TRUE(duration);
    EXPECT_GE(*duration, 2.4);
    EXPECT_LE(*duration, 3.1);
}

// Top-level boxes of an MP4 in file order: type and size.
std::vector<std::pair<std::string, int64_t>> topLevelBoxes(const fs::path& file)
{
    const std::string bytes = fileBytes(file);
    std::vector<std::pair<std::string, int64_t>> boxes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        auto byte = [&](std::size_t i) { return uint64_t(uint8_t(bytes[at + i])); };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (std::size_t i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        }
        boxes.emplace_back(bytes.substr(at + 4, 4), int64_t(size));
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

std::vector<std::string> boxTypes(const fs::path& file)
{
    std::vector<std::string> types;
    for (const auto& box : topLevelBoxes(file))
        types.push_back(box.first);
    return types;
}

// Seeks the video to `seconds` as a player does and decodes from there: the first packet
// read is the key frame at or before that time, and it decodes into a picture.
bool seeksAndDecodes(const fs::path& file, double seconds)
{
    Input input = openInput(file);
    if (!input)
        return false;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return false;
    const AVStream* stream = input->streams[index];
    const auto target = int64_t(seconds * stream->time_base.den / stream->time_base.num);
    if (av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    bool ok = avcodec_open2(decoder, codec, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;
    bool first = true;
    while (ok && !decoded && av_read_frame(input.get(), packet) >= 0) {
        if (packet->stream_index == index) {
            if (first) {
                const double at = double(packet->pts) * av_q2d(stream->time_base);
                ok = (packet->flags & AV_PKT_FLAG_KEY) && at <= seconds + 0.001 && at > seconds - 2.1;
                first = false;
            }
            if (ok && avcodec_send_packet(decoder, packet) >= 0)
                decoded = avcodec_receive_frame(decoder, frame) >= 0;
        }
        av_packet_unref(packet);
    }
    if (ok && !decoded && avcodec_send_packet(decoder, nullptr) >= 0)
        decoded = avcodec_receive_frame(decoder, frame) >= 0;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return ok && decoded;
}

struct IndexCase {
    const char* name;
    VideoCodec codec;
    int frames;           // at 30 fps
    int64_t indexReserve; // -1: the writer's own
    bool indexInFront;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class MovieIndexTest : public MovieWriterTest, public ::testing::WithParamInterface<IndexCase> {};

// A clean finish leaves an ordinary movie, one index and no fragments, with the index in
// front of the media data unless it outgrew the space left for it; either way the whole
// recording plays and seeks, and no journal stays.
TEST_P(MovieIndexTest, CleanFinishPlacesTheIndex)
{
    const IndexCase& c = GetParam();
    Clip clip;
    clip.codec = c.codec;
    clip.frames = c.frames;
    clip.indexReserve = c.indexReserve;
    ASSERT_EQ(writeClip(file(), clip), std::nullopt);
    EXPECT_FALSE(fs::exists(MovieJournal::pathFor(file())));

    const auto types = boxTypes(file());
    EXPECT_EQ(types.front(), "ftyp");
    EXPECT_EQ(std::count(types.begin(), types.end(), "moov"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "mdat"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
    const auto moov = std::find(types.begin(), types.end(), "moov");
    const auto mdat = std::find(types.begin(), types.end(), "mdat");
    EXPECT_EQ(moov < mdat, c.indexInFront) << ::testing::PrintToString(types);
    // The boxes cover the file exactly: nothing trails the last one.
    int64_t covered = 0;
    for (const auto& box : topLevelBoxes(file()))
        covered += box.second;
    EXPECT_EQ(covered, int64_t(fs::file_size(file())));

    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(facts->find(AVMEDIA_TYPE_VIDEO)->packets.size(), std::size_t(c.frames));
    EXPECT_TRUE(facts->find(AVMEDIA_TYPE_AUDIO));
    EXPECT_NEAR(facts->duration, c.frames / 30.0, 0.1);
    EXPECT_TRUE(MovieRecovery::plays(file()));
    for (double at : {0.0, c.frames / 60.0, c.frames / 30.0 - 0.2})
        EXPECT_TRUE(seeksAndDecodes(file(), at)) << "at " << at << " s";
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, MovieIndexTest,
                         ::testing::Values(IndexCase{"short", VideoCodec::h264, 30, -1, true},
                                           IndexCase{"longer", VideoCodec::h264, 900, -1, true},
                                           IndexCase{"hevc", VideoCodec::hevc, 120, -1, true},
                                           IndexCase{"outgrown", VideoCodec::h264, 300, 2048, false},
                                           IndexCase{"noReserve", VideoCodec::h264, 60, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The space left over after the index becomes a box of its own, at least 8 bytes; an
// index that would leave less than that stays at the end.
TEST_F(MovieWriterTest, IndexFillingTheSpaceExactly)
{
    Clip clip;
    clip.frames = 45;
    clip.audio = false; // two tracks interleave by thread timing, which changes the index's size
    clip.sameBytesEachTime = true;
    clip.indexReserve = 0;
    ASSERT_EQ(writeClip(file("measure.mp4"), clip), std::nullopt);
    const auto measured = topLevelBoxes(file("measure.mp4"));
    ASSERT_EQ(measured.back().first, "moov");
    const int64_t index = measured.back().second;

    struct Case {
        int64_t spare;
        std::vector<std::string> boxes;
    };
    for (const Case& c : {Case{0, {"ftyp", "moov", "free", "mdat"}}, Case{4, {"ftyp", "free", "free", "mdat", "moov"}},
                          Case{8, {"ftyp", "moov", "free", "free", "mdat"}},
                          Case{1000, {"ftyp", "moov", "free", "free", "mdat"}}}) {
        SCOPED_TRACE(c.spare);
        const fs::path movie = file("spare" + std::to_string(c.spare) + ".mp4");
        clip.indexReserve = index + c.spare;
        ASSERT_EQ(writeClip(movie, clip), std::nullopt);
        EXPECT_EQ(boxTypes(movie), c.boxes);
        // The same media data, only the index moved.
        EXPECT_EQ(int64_t(fs::file_size(movie)), int64_t(fs::file_size(file("measure.mp4"))) + index + c.spare
                                                     - (c.boxes.back() == "moov" ? 0 : index));
        EXPECT_TRUE(MovieRecovery::plays(movie));
        EXPECT_TRUE(seeksAndDecodes(movie, 1.2));
    }
}

// A short recording is the size of what it holds: file type, index and media data, with
// none of the space left for a long recording's index, and it still plays and seeks.
TEST_F(MovieWriterTest, ShortRecordingIsTheSizeOfItsContent)
{
    Clip clip; // 3 s; the writer's own space for the index, some 2 MB
    ASSERT_EQ(writeClip(file(), clip), std::nullopt);
    EXPECT_EQ(boxTypes(file()), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    int64_t covered = 0;
    for (const auto& box : topLevelBoxes(file()))
        covered += box.second;
    EXPECT_EQ(covered, int64_t(fs::file_size(file())));
    EXPECT_LT(int64_t(fs::file_size(file())), MovieWriter::indexReserveBytes(30, true) / 2);
    EXPECT_FALSE(fs::exists(MovieJournal::pathFor(file())));
    EXPECT_FALSE(fs::exists(MovieCompactor::copyPathFor(file())));

    const auto facts = readFacts(file());
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(facts->find(AVMEDIA_TYPE_VIDEO)->packets.size(), 90u);
    EXPECT_TRUE(facts->find(AVMEDIA_TYPE_AUDIO));
    EXPECT_NEAR(facts->duration, 3.0, 0.1);
    EXPECT_TRUE(MovieRecovery::plays(file()));
    for (double at : {0.0, 1.5, 2.8})
        EXPECT_TRUE(seeksAndDecodes(file(), at)) << "at " << at << " s";
    // The pictures and sound are the ones written, read from their new place.
    const auto first = decodeFirstVideoFrame(file());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 320);
    const std::vector<float> left = decodeLeftChannel(file());
    ASSERT_GE(left.size(), 48000u * 2);
    double peak = 0;
    for (std::size_t i = 48000; i < 48000 + 4800; ++i)
        peak = std::max(peak, double(std::abs(left[i])));
    EXPECT_GT(peak, 0.2) << "the tone is there after the move";
    EXPECT_LT(peak, 0.6);
}

// Only a short recording is rewritten: the space must be a large share of the file, and
// moving the media data cheap.
TEST(MovieCompactor, CompactsOnlyWhenTheSpaceIsALargeShareAndTheMoveIsCheap)
{
    struct Case {
        const char* name;
        int64_t file, unused, media;
        bool compacts;
    };
    const Case cases[] = {
        {"5 s clip", 2'090'000, 1'960'000, 130'000, true},
        {"a minute of a still screen", 3'000'000, 1'500'000, 1'400'000, true},
        {"half a minute at 1080p", 21'000'000, 2'000'000, 18'900'000, false},
        {"media at the limit", 34'000'000, 3'500'000, MovieCompactor::mostMediaBytes, true},
        {"too much to move", 60'000'000, 20'000'000, 40'000'000, false},
        {"half an hour", 1'100'000'000, 1'000'000, 1'098'000'000, false},
        {"no space left over", 130'000, 0, 129'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MovieCompactor::isWorthIt(c.file, c.unused, c.media), c.compacts) << c.name;
}

class MovieIndexKillTest : public MovieWriterTest, public ::testing::WithParamInterface<MovieWriter::FinishStep> {};

// The process is killed after each step of moving the index to the front and of taking
// the unused space out: what is left either plays as it is or is rebuilt from the journal,
// with the whole recording, and no copy stays behind.
TEST_P(MovieIndexKillTest, KillWhileMovingTheIndexLosesNothing)
{
    const fs::path movie = file();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Clip clip;
        clip.finishStepHook = [step = GetParam()](MovieWriter::FinishStep reached) {
            if (reached == step)
                ::raise(SIGKILL);
        };
        writeClip(movie, clip);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at the step: " << status;
    ASSERT_TRUE(fs::exists(MovieJournal::pathFor(movie))) << "the journal goes last";
    EXPECT_EQ(fs::exists(MovieCompactor::copyPathFor(movie)), GetParam() == MovieWriter::FinishStep::compactCopyWritten);

    const MovieRecovery::Result result = MovieRecovery::recover(movie);
    const auto* kept = std::get_if<fs::path>(&result.outcome);
    ASSERT_TRUE(kept) << std::get<TandryError>(result.outcome).message();
    // Once the index is written anywhere the movie plays as it is.
    EXPECT_EQ(*kept == movie, GetParam() != MovieWriter::FinishStep::trailerWritten) << *kept;
    EXPECT_FALSE(fs::exists(MovieJournal::pathFor(movie)));
    EXPECT_FALSE(fs::exists(MovieCompactor::copyPathFor(movie))) << "a compact copy left behind";
    EXPECT_TRUE(MovieRecovery::plays(*kept));
    const auto facts = readFacts(*kept);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->find(AVMEDIA_TYPE_AUDIO));
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(facts->find(AVMEDIA_TYPE_VIDEO)->packets.size(), 90u);
    EXPECT_NEAR(facts->duration, 3.0, 0.1);
    EXPECT_TRUE(seeksAndDecodes(*kept, 2.5));
}

INSTANTIATE_TEST_SUITE_P(MovieWriter, MovieIndexKillTest,
                         ::testing::Values(MovieWriter::FinishStep::trailerWritten, MovieWriter::FinishStep::indexAppended,
                                           MovieWriter::FinishStep::indexCopied, MovieWriter::FinishStep::indexAtFront,
                                           MovieWriter::FinishStep::tailCut, MovieWriter::FinishStep::compactCopyWritten,
                                           MovieWriter::FinishStep::compacted),
                         [](const auto& info) {
                             switch (info.param) {
                             case MovieWriter::FinishStep::trailerWritten: return std::string("trailerWritten");
                             case MovieWriter::FinishStep::indexAppended: return std::string("indexAppended");
                             case MovieWriter::FinishStep::indexCopied: return std::string("indexCopied");
                             case MovieWriter::FinishStep::indexAtFront: return std::string("indexAtFront");
                             case MovieWriter::FinishStep::tailCut: return std::string("tailCut");
                             case MovieWriter::FinishStep::compactCopyWritten: return std::string("compactCopyWritten");
                             case MovieWriter::FinishStep::compacted: return std::string("compacted");
                             }
                             return std::string("unknown");
                         });

TEST(MovieJournal, ReadsWholeRecordsOnly)
{
    TempDir dir;
    const fs::path movie = dir.path() / "m.mp4";
    MovieJournal::Track track;
    track.codec = MovieJournal::Codec::hevc;
    track.timeBaseDen = 90000;
    track.extradata = {0, 0, 0, 1, 0x40, 1};
    std::vector<MovieJournal::Packet> packets;
    for (int i = 0; i < 3; ++i)
        packets.push_back({0, i == 0, uint32_t(100 + i), 48 + 100 * i, 3000 * i, 3000 * i, 3000});
    {
        auto journal = MovieJournal::create(movie, {track}, 1 << 16);
        ASSERT_TRUE(journal);
        ASSERT_EQ(journal->append(packets), 0);
        // The reserve behind the records reads as nothing.
        const auto contents = MovieJournal::read(journal->path());
        ASSERT_TRUE(contents);
        ASSERT_EQ(contents->tracks.size(), 1u);
        EXPECT_EQ(contents->tracks[0].extradata, track.extradata);
        ASSERT_EQ(contents->packets.size(), 3u);
        EXPECT_EQ(contents->packets[2].offset, 248);
        EXPECT_TRUE(contents->packets[0].key);
        EXPECT_TRUE(journal->releaseReserve());
        EXPECT_FALSE(journal->releaseReserve());
    }
    // Cut off in the middle of the last record, as a kill during a write leaves it.
    const fs::path path = MovieJournal::pathFor(movie);
    EXPECT_EQ(path.filename(), ".m.mp4.journal");
    fs::resize_file(path, fs::file_size(path) - 10);
    const auto contents = MovieJournal::read(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->packets.size(), 2u);
    EXPECT_EQ(MovieJournal::movieFor(path), movie);
    EXPECT_FALSE(MovieJournal::movieFor(dir.path() / "m.mp4"));
}

// What recovery does besides rebuilding: every case leaves no journal and loses nothing.
TEST_F(MovieWriterTest, RecoveryKeepsWhatPlaysAndClearsWhatCannot)
{
    MovieJournal::Track track;
    track.timeBaseDen = 90000;
    auto leaveJournal = [&](const fs::path& movie) { return MovieJournal::create(movie, {track}, 0) != nullptr; };

    // Finished, but cut off before its journal went: the movie stays as it is.
    const fs::path finished = file("finished.mp4");
    {
        auto writer = makeWriter(finished, 320, 240, 30, VideoCodec::h264, false);
        ASSERT_TRUE(writer && writer->beginWriting());
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(320, 240, i)), MediaTime(i, 30)));
        ASSERT_FALSE(finishAndWait(*writer, MediaTime(1, 1)).error);
    }
    ASSERT_TRUE(leaveJournal(finished));
    auto result = MovieRecovery::recover(finished);
    EXPECT_EQ(result.outcome, (std::variant<fs::path, TandryError>(finished)));
    EXPECT_TRUE(fs::exists(finished));

    // A journal that lists nothing: nothing playable, so the movie goes too.
    const fs::path empty = file("empty.mp4");
    std::ofstream(empty) << "not a movie";
    ASSERT_TRUE(leaveJournal(empty));
    result = MovieRecovery::recover(empty);
    EXPECT_EQ(result.outcome, (std::variant<fs::path, TandryError>(TandryError::nothingRecorded())));
    EXPECT_FALSE(fs::exists(empty));

    // A journal whose movie is gone.
    ASSERT_TRUE(leaveJournal(file("gone.mp4")));
    EXPECT_FALSE(std::holds_alternative<fs::path>(MovieRecovery::recover(file("gone.mp4")).outcome));

    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"finished.mp4"});

    // A name already taken is never overwritten.
    std::ofstream(file("finished (recovered).mp4")) << "x";
    EXPECT_EQ(MovieRecovery::recoveredName(finished), file("finished (recovered 2).mp4"));
}

// Rebuilding needs room for a second copy. On a disk without it the cut-off original and its
// journal stay for a later try, which succeeds once there is room.
TEST_F(MovieWriterTest, RecoveryWithoutRoomKeepsTheOriginalForALaterTry)
{
    const fs::path mountPoint = dir.path() / "small";
    fs::create_directory(mountPoint);
    const std::string mount = "mount -t tmpfs -o size=32m tandry-test " + mountPoint.string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a 32 MB tmpfs here (needs root; CI runs as root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount " + at.string() + " 2>/dev/null").c_str()); }
    } unmount{mountPoint};

    const fs::path movie = mountPoint / "cut.mp4";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto made = MovieWriter::create(movie, 320, 240, 30, VideoCodec::h264, true);
        auto* writer = std::get_if<std::unique_ptr<MovieWriter>>(&made);
        if (!writer || !(*writer)->beginWriting())
            _exit(2);
        for (int i = 0; i < 90; ++i) {
            if (!appendVideoWaiting(**writer, sampleOf(Nv12Pattern::moving(320, 240, i, 60)), MediaTime(i, 30))
                || !appendAudioWaiting(**writer, toneBlock(int64_t(i) * 1600, 1600)))
                _exit(3);
        }
        std::this_thread::sleep_for(2500ms); // two commits
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const fs::path journal = MovieJournal::pathFor(movie);
    ASSERT_TRUE(fs::exists(journal));
    const auto cutOffSize = fs::file_size(movie);

    // Ballast leaves room for half a copy. (The writer would not start on a disk with less
    // than a minute of room.)
    const fs::path ballast = mountPoint / "ballast";
    {
        struct stat info {};
        ASSERT_EQ(::stat(movie.c_str(), &info), 0);
        const auto copy = uintmax_t(info.st_blocks) * 512; // the cut-off file has holes
        const auto room = fs::space(mountPoint).available;
        ASSERT_GT(room, copy);
        const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, off_t(room - copy / 2)), 0);
        ::close(fd);
    }
    const MovieRecovery::Result failed = MovieRecovery::recover(movie);
    ASSERT_TRUE(std::holds_alternative<TandryError>(failed.outcome));
    EXPECT_TRUE(failed.recoverableLater);
    ASSERT_TRUE(fs::exists(movie));
    EXPECT_EQ(fs::file_size(movie), cutOffSize) << "the original was changed";
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(mountPoint / "cut (recovered).mp4")) << "a half-written copy was left";
    EXPECT_EQ(MovieRecovery::cutOffMovies(mountPoint), std::vector<fs::path>{movie}) << "not found for the next try";

    fs::remove(ballast);
    const MovieRecovery::Result later = MovieRecovery::recover(movie);
    const auto* recovered = std::get_if<fs::path>(&later.outcome);
    ASSERT_TRUE(recovered) << std::get<TandryError>(later.outcome).message();
    EXPECT_EQ(*recovered, mountPoint / "cut (recovered).mp4");
    EXPECT_TRUE(MovieRecovery::plays(*recovered));
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_FALSE(fs::exists(journal));
}

// A recording still being written is not a cut-off one, whoever looks at the folder.
TEST_F(MovieWriterTest, RecoveryLeavesARecordingInProgressAlone)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer && writer->beginWriting());
    ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(320, 240, 0)), MediaTime(0, 30)));
    EXPECT_TRUE(MovieRecovery::cutOffMovies(dir.path()).empty());
    const auto result = MovieRecovery::recover(file());
    EXPECT_TRUE(result.recoverableLater);
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_FALSE(finishAndWait(*writer, MediaTime(1, 1)).error);
    EXPECT_TRUE(MediaProbe::durationSeconds(file()));
}

// The file is deleted while recording (its folder removed, say): the recording ends on its
// own within about a second, says so, and leaves no journal behind.
TEST_F(MovieWriterTest, RemovedFileEndsTheRecording)
{
    auto writer = makeWriter(file(), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer && writer->beginWriting());
    ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(320, 240, 0)), MediaTime(0, 30)));
    EXPECT_FALSE(writer->shouldEnd());
    fs::remove(file());
    int i = 1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!writer->shouldEnd() && std::chrono::steady_clock::now() < deadline) {
        writer->appendVideo(sampleOf(Nv12Pattern::moving(320, 240, i)), MediaTime(i, 30));
        ++i;
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_TRUE(writer->shouldEnd());
    EXPECT_FALSE(writer->appendVideo(sampleOf(Nv12Pattern::moving(320, 240, i)), MediaTime(i, 30)));
    const Outcome outcome = finishAndWait(*writer, MediaTime(i, 30));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message(),
              "Saving the recording failed. The recording's file or its folder was removed while recording.");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A small tmpfs fills up mid-recording: the writer stops accepting before the disk is full,
// says so, and what was written before plays, with no journal left behind.
TEST_F(MovieWriterTest, FullDiskEndsWithAPlayableFile)
{
    const fs::path mountPoint = dir.path() / "small";
    fs::create_directory(mountPoint);
    // A minute of the 2 Mbit/s floor and the closing reserve fit; a minute and a half does not.
    const std::string mount = "mount -t tmpfs -o size=24m tandry-test " + mountPoint.string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a 24 MB tmpfs here (needs root; CI runs as root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount " + at.string() + " 2>/dev/null").c_str()); }
    } unmount{mountPoint};

    const fs::path target = mountPoint / "full.mp4";
    auto writer = makeWriter(target, 320, 240, 30, VideoCodec::h264, true);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    // Noisy frames at the 2 Mbit/s floor would fill 24 MB in about 90 s of video.
    bool refused = false;
    int i = 0;
    for (; i < 30 * 300 && !refused; ++i) {
        refused = !appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(320, 240, i, 60)), MediaTime(i, 30));
        // Refused for a full queue or for the ending: either way, no waiting here.
        writer->appendAudio(toneBlock(int64_t(i) * 1600, 1600));
    }
    EXPECT_TRUE(refused) << "the disk never filled";
    EXPECT_TRUE(writer->shouldEnd());
    const Outcome outcome = finishAndWait(*writer, MediaTime(i, 30));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message(), "Saving the recording failed. The disk is almost full, so the recording was "
                                        "ended. What was recorded is in \u201c" + target.string() + "\u201d.");
    writer.reset();

    const auto duration = MediaProbe::durationSeconds(target);
    ASSERT_TRUE(duration) << "what was written before plays";
    EXPECT_GT(*duration, 30);
    EXPECT_EQ(std::distance(fs::directory_iterator(mountPoint), fs::directory_iterator()), 1) << "no journal is left";
}

// ---------------------------------------------------------------------------------------

TEST(MediaProbe, FittedSizeKeepsTheAspectAndNeverEnlarges)
{
    struct Case {
        QSize source, expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {320, 180}}, {{1280, 800}, {320, 200}}, {{640, 480}, {267, 200}},
        {{1080, 1920}, {113, 200}}, {{200, 100}, {200, 100}}, {{4000, 2}, {320, 1}},
        {{0, 100}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaProbe::fittedSize(c.source, {320, 200}), c.expected) << c.source.width() << "x" << c.source.height();
}

TEST_F(MovieWriterTest, ProbeFindsTheFrameOnScreenAtATime)
{
    // Red from 0 s, green from 1 s, blue from 2 s, ending at 3 s.
    const Nv12Pattern::Rgb colours[] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    auto writer = makeWriter(file(), 640, 360, 30, VideoCodec::hevc, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    for (int second = 0; second < 3; ++second)
        ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::solid(640, 360, Nv12Pattern::toYuv(colours[second]))),
                                       MediaTime(second, 1)));
    ASSERT_EQ(finishAndWait(*writer, MediaTime(3, 1)).error, std::nullopt);

    struct Case {
        double at;
        int colour;
    };
    for (const Case c : {Case{0.0, 0}, Case{0.5, 0}, Case{1.0, 1}, Case{1.5, 1}, Case{2.9, 2}, Case{60.0, 2}, Case{-1.0, 0}}) {
        const auto image = MediaProbe::frameImage(file(), c.at);
        ASSERT_TRUE(image) << c.at;
        EXPECT_EQ(image->size(), QSize(320, 180));
        const QColor pixel = image->pixelColor(160, 90);
        const auto expected = colours[c.colour];
        EXPECT_NEAR(pixel.red(), expected.r, 8) << c.at;
        EXPECT_NEAR(pixel.green(), expected.g, 8) << c.at;
        EXPECT_NEAR(pixel.blue(), expected.b, 8) << c.at;
    }
}

TEST_F(MovieWriterTest, ProbeGivesNothingForWhatIsNotAMovie)
{
    const fs::path garbage = file("garbage.mp4");
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, '\x17');
    }
    const fs::path empty = file("empty.mp4");
    std::ofstream{empty};
    for (const fs::path& path : {file("missing.mp4"), garbage, empty, dir.path()}) {
        EXPECT_FALSE(MediaProbe::durationSeconds(path)) << path;
        EXPECT_FALSE(MediaProbe::frameImage(path, 0.5)) << path;
    }

    // A time that is not a number gives nothing, even for a real movie.
    auto writer = makeWriter(file("real.mp4"), 320, 240, 30, VideoCodec::h264, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->beginWriting());
    ASSERT_TRUE(writer->appendVideo(sampleOf(Nv12Pattern::colourBars(320, 240)), MediaTime::zero()));
    ASSERT_EQ(finishAndWait(*writer, MediaTime(1, 1)).error, std::nullopt);
    EXPECT_TRUE(MediaProbe::frameImage(file("real.mp4"), 0.5));
    EXPECT_FALSE(MediaProbe::frameImage(file("real.mp4"), std::nan("")));
}

// ---------------------------------------------------------------------------------------
// Encoder effort

namespace {

std::unique_ptr<MovieWriter> makeTunedWriter(const fs::path& file, int width, int height, int fps,
                                             const MovieWriter::EncoderTuning& tuning)
{
    auto result = MovieWriter::create(file, width, height, fps, VideoCodec::h264, false, tuning);
    if (auto* error = std::get_if<TandryError>(&result)) {
        ADD_FAILURE() << "create failed: " << error->message();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<MovieWriter>>(result));
}

// The track's stored headers (avcC) as the demuxer gives them.
std::string storedHeaders(const fs::path& file)
{
    Input input = openInput(file);
    if (!input)
        return {};
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return {};
    const AVCodecParameters* p = input->streams[index]->codecpar;
    return std::string(reinterpret_cast<const char*>(p->extradata), std::size_t(p->extradata_size));
}

struct DecodeCount {
    int packets = 0;
    int keyPackets = 0;
    int frames = 0;
    int errors = 0;
};

// Decodes the whole video track with the headers the file stores, as a player would.
DecodeCount decodeEverything(const fs::path& file)
{
    DecodeCount count;
    Input input = openInput(file);
    if (!input)
        return count;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return count;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
    decoder->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        ++count.errors;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (true) {
            const int got = avcodec_receive_frame(decoder, frame);
            if (got < 0) {
                if (got != AVERROR(EAGAIN) && got != AVERROR_EOF)
                    ++count.errors;
                return;
            }
            if (frame->decode_error_flags != 0)
                ++count.errors;
            ++count.frames;
        }
    };
    while (av_read_frame(input.get(), packet) >= 0) {
        if (packet->stream_index == index) {
            ++count.packets;
            count.keyPackets += (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            if (avcodec_send_packet(decoder, packet) < 0)
                ++count.errors;
            drain();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return count;
}

} // namespace

// A new encoder takes over inside one track only if its headers are the track's: every
// level must write the same sequence and picture headers.
TEST_F(MovieWriterTest, EveryEffortLevelWritesTheSameHeaders)
{
    std::string first;
    for (const std::string& preset : MovieWriter::effortLevels(VideoCodec::h264)) {
        SCOPED_TRACE(preset);
        const fs::path path = file(preset + ".mp4");
        auto writer = makeTunedWriter(path, 640, 360, 30, {preset, 1, false, {}});
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->beginWriting());
        ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(640, 360, 0)), MediaTime(0, 30)));
        ASSERT_EQ(finishAndWait(*writer, MediaTime(1, 30)).error, std::nullopt);
        const std::string headers = storedHeaders(path);
        ASSERT_FALSE(headers.empty());
        if (first.empty())
            first = headers;
        EXPECT_EQ(headers, first);
    }
}

// Frames offered at the recording's rate to an encoder that each frame stalls for longer
// than the frame interval: effort falls to the cheapest level, the frames that do not fit
// are counted, and once the stall ends effort climbs again. The file decodes in full across
// every change of encoder.
TEST_F(MovieWriterTest, StarvedEncoderStepsDownAndTheFilePlaysThroughEveryChange)
{
    constexpr int fps = 30;
    const auto& levels = MovieWriter::effortLevels(VideoCodec::h264);
    auto writer = makeTunedWriter(file(), 640, 360, fps, {levels.back(), 1, true, {}});
    ASSERT_TRUE(writer);
    std::atomic<bool> starving{true};
    writer->setEncodeStall([&] {
        if (starving.load())
            std::this_thread::sleep_for(60ms);
    });
    ASSERT_TRUE(writer->beginWriting());
    EXPECT_EQ(writer->effortInUse(), levels.back());

    const auto begin = std::chrono::steady_clock::now();
    int offered = 0;
    int accepted = 0;
    auto offerUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_until(begin + offered * std::chrono::microseconds(1'000'000 / fps));
            accepted += writer->appendVideo(sampleOf(Nv12Pattern::moving(640, 360, offered)), MediaTime(offered, fps)) ? 1 : 0;
            ++offered;
        }
        return done();
    };
    EXPECT_TRUE(offerUntil([&] { return writer->effortInUse() == levels.front() && writer->droppedVideoFrames() > 0; },
                           30s));
    starving = false;
    EXPECT_TRUE(offerUntil([&] { return writer->effortInUse() != levels.front(); }, 60s));
    const int changes = writer->effortChanges();
    EXPECT_GE(changes, 2);
    EXPECT_EQ(accepted + writer->droppedVideoFrames(), offered);
    ASSERT_EQ(finishAndWait(*writer, MediaTime(offered, fps)).error, std::nullopt);

    const DecodeCount decoded = decodeEverything(file());
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.packets, accepted);
    EXPECT_EQ(decoded.frames, accepted);
    // Each new encoder begins with a key frame.
    EXPECT_GE(decoded.keyPackets, changes + 1);
}

// Spare cores buy effort: threads for the costliest level at this size and rate, at most the
// cores less one, never fewer than the cheapest level needs; the start is what half a frame
// interval allows, the ceiling what a picture changing everywhere still leaves room for.
TEST(MovieWriterTuning, ThreadsAndEffortFollowThePictureAndTheCores)
{
    struct Case {
        const char* name;
        VideoCodec codec;
        int width, height, fps, cores;
        MovieWriter::EncoderTuning expected;
    };
    for (const Case& c : {
             Case{"1080p30, two cores", VideoCodec::h264, 1920, 1080, 30, 2, {"veryfast", 1, true, "veryfast"}},
             Case{"1080p60, two cores", VideoCodec::h264, 1920, 1080, 60, 2, {"ultrafast", 1, true, "veryfast"}},
             Case{"4K60, two cores: both, at the cheapest", VideoCodec::h264, 3840, 2160, 60, 2,
                  {"ultrafast", 2, true, "ultrafast"}},
             Case{"1080p60, eight cores", VideoCodec::h264, 1920, 1080, 60, 8, {"veryfast", 2, true, "veryfast"}},
             Case{"4K60, sixteen cores", VideoCodec::h264, 3840, 2160, 60, 16, {"veryfast", 8, true, "veryfast"}},
             Case{"one core", VideoCodec::h264, 1920, 1080, 60, 1, {"ultrafast", 1, true, "veryfast"}},
             Case{"HEVC keeps its fastest preset", VideoCodec::hevc, 1920, 1080, 60, 8, {"ultrafast", 0, false, {}}},
         }) {
        SCOPED_TRACE(c.name);
        const auto tuning = MovieWriter::defaultTuning(c.codec, c.width, c.height, c.fps, c.cores);
        EXPECT_EQ(tuning.preset, c.expected.preset);
        EXPECT_EQ(tuning.threads, c.expected.threads);
        EXPECT_EQ(tuning.adaptive, c.expected.adaptive);
        EXPECT_EQ(tuning.highestPreset, c.expected.highestPreset);
    }
}

// ---------------------------------------------------------------------------------------
// A write failure with no room left even to rebuild what was written

namespace {

// Fills what is left of the disk under `ballast`'s folder, to the last page.
bool fillDisk(const fs::path& ballast)
{
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return false;
    std::error_code ignored;
    struct stat before {};
    const auto room = fs::space(ballast.parent_path(), ignored).available;
    if (::fstat(fd, &before) == 0 && room > 0)
        ::posix_fallocate(fd, before.st_size, off_t(room)); // the rest page by page below
    const std::vector<char> page(4096, 'b');
    ssize_t written = 0;
    do
        written = ::write(fd, page.data(), page.size());
    while (written > 0 || (written < 0 && errno == EINTR));
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

// The disk fills for good mid-recording: the writer's closing reserve is spent, so the movie
// cannot be closed, and there is no room to rebuild it either. The writer says it will be
// recovered at the next launch and keeps the movie and its journal; that next launch, with
// room again, finds it and rebuilds everything the journal listed into a movie that plays.
TEST_F(MovieWriterTest, WriteFailureWithoutRoomIsRecoveredAtTheNextLaunch)
{
    const fs::path mountPoint = dir.path() / "small";
    fs::create_directory(mountPoint);
    const std::string mount = "mount -t tmpfs -o size=24m tandry-test " + mountPoint.string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a 24 MB tmpfs here (needs root; CI runs as root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount " + at.string() + " 2>/dev/null").c_str()); }
    } unmount{mountPoint};

    const fs::path movie = mountPoint / "full.mp4";
    const fs::path journal = MovieJournal::pathFor(movie);
    auto writer = makeWriter(movie, 320, 240, 30, VideoCodec::h264, true);
    ASSERT_TRUE(writer && writer->beginWriting());
    int i = 0;
    auto append = [&] {
        const bool accepted = writer->appendVideo(sampleOf(Nv12Pattern::moving(320, 240, i, 60)), MediaTime(i, 30));
        writer->appendAudio(toneBlock(int64_t(i) * 1600, 1600));
        ++i;
        std::this_thread::sleep_for(10ms);
        return accepted;
    };
    auto journaledFrames = [&] {
        const auto contents = MovieJournal::read(journal);
        return contents ? std::count_if(contents->packets.begin(), contents->packets.end(),
                                        [](const MovieJournal::Packet& p) { return p.track == 0; })
                        : 0;
    };
    // Three seconds of pictures and sound; at least two of them reach the disk and the journal.
    for (; i < 90; ++i) {
        ASSERT_TRUE(appendVideoWaiting(*writer, sampleOf(Nv12Pattern::moving(320, 240, i, 60)), MediaTime(i, 30)));
        ASSERT_TRUE(appendAudioWaiting(*writer, toneBlock(int64_t(i) * 1600, 1600)));
    }
    ASSERT_TRUE(waitFor([&] { return journaledFrames() >= 60; }, 120s))
        << journaledFrames() << " pictures journaled of " << i << " offered; ended early: " << writer->shouldEnd();
    const auto listedBeforeTheDiskFilled = journaledFrames();

    // The next writes find the disk full: the writer gives its closing reserve back and asks
    // to end. The reserve is then filled too.
    ASSERT_TRUE(fillDisk(mountPoint / "ballast"));
    ASSERT_TRUE(waitFor([&] { return !append() && writer->shouldEnd(); }, 60s)) << "the full disk went unnoticed";
    auto journalAllocated = [&] {
        struct stat info {};
        return ::stat(journal.c_str(), &info) == 0 ? int64_t(info.st_blocks) * 512 : -1;
    };
    ASSERT_TRUE(waitFor([&] { return journalAllocated() >= 0 && journalAllocated() < (1 << 20); }, 30s))
        << "the closing reserve was kept: " << journalAllocated() << " bytes";
    ASSERT_TRUE(fillDisk(mountPoint / "ballast 2"));

    const Outcome outcome = finishAndWait(*writer, MediaTime(i, 30));
    writer.reset();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message(),
              "Saving the recording failed. No space left on device. What was recorded up to then will be recovered "
              "into a new file the next time Tandry starts, once there is room.");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mountPoint))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".full.mp4.journal", "ballast", "ballast 2", "full.mp4"}))
        << "the movie and its journal stay for the next try, and no half-written copy";

    // The next launch, once there is room.
    fs::remove(mountPoint / "ballast");
    fs::remove(mountPoint / "ballast 2");
    ASSERT_EQ(MovieRecovery::cutOffMovies(mountPoint), std::vector<fs::path>{movie});
    const MovieRecovery::Result later = MovieRecovery::recover(movie);
    const auto* recovered = std::get_if<fs::path>(&later.outcome);
    ASSERT_TRUE(recovered) << std::get<TandryError>(later.outcome).message();
    EXPECT_EQ(*recovered, mountPoint / "full (recovered).mp4");
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(MovieRecovery::cutOffMovies(mountPoint).empty());

    const auto facts = readFacts(*recovered);
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_VIDEO));
    ASSERT_TRUE(facts->find(AVMEDIA_TYPE_AUDIO));
    EXPECT_GE(std::ssize(facts->find(AVMEDIA_TYPE_VIDEO)->packets), listedBeforeTheDiskFilled)
        << "what the journal listed before the disk filled is all there";
    const DecodeCount decoded = decodeEverything(*recovered);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.frames, decoded.packets);
    EXPECT_GE(decoded.frames, listedBeforeTheDiskFilled);
    EXPECT_GE(decodeLeftChannel(*recovered).size(), std::size_t(listedBeforeTheDiskFilled) * 1600 - 48000)
        << "the sound is there beside the pictures";
}
