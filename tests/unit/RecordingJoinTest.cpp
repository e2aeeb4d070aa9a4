// Pauses measured in the written movie: the real engine, writer and PCM converter record a
// synthetic capture on a simulated host clock (frames at 30 fps, sound in 10 ms blocks
// whose stamps jitter as a sound server's do, a quiet continuous tone with a beep at every
// whole second, and a white picture from each beep on), paused once for each length of
// the table; the movie is read back with FFmpeg.

#include "support/TestSupport.h"
#include "media/MovieWriter.h"
#include "media/PCMConverter.h"
#include "pipeline/RecordingEngine.h"

#include "Nv12Pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int fps = 30;
constexpr int width = 64;
constexpr int height = 48;
constexpr double captureStart = 100.0; // host time of the first frame
constexpr double chunkSeconds = 0.01;
constexpr double toneAmplitude = 0.1;  // 2 kHz: two whole periods in every millisecond
constexpr double beepAmplitude = 0.6;  // 1 kHz for 50 ms
constexpr double beepSeconds = 0.05;
constexpr double flashSeconds = 0.2;

MediaTime host(double s) { return MediaTime::fromSeconds(s, MediaTime::hostTimescale); }

// Seconds since the first frame, within the current second.
double sinceWholeSecond(double t)
{
    const double s = t - captureStart;
    return s - std::floor(s + 1e-9);
}

// The sound in the room at host time t.
float soundAt(double t)
{
    double v = toneAmplitude * std::sin(2 * std::numbers::pi * 2000 * t);
    if (sinceWholeSecond(t) < beepSeconds)
        v += beepAmplitude * std::sin(2 * std::numbers::pi * 1000 * sinceWholeSecond(t));
    return float(v);
}

class Converter final : public AudioConverting {
public:
    std::optional<std::vector<float>> convert(const AudioSample& sample) override { return converter_.convert(sample); }
    void setRateCorrection(double correction) override { converter_.setRateCorrection(correction); }

private:
    PCMConverter converter_;
};

class Writer final : public MovieWriting {
public:
    explicit Writer(std::unique_ptr<MovieWriter> writer) : writer_(std::move(writer)) {}
    bool beginWriting() override { return writer_->beginWriting(); }
    bool isStarted() const override { return writer_->isStarted(); }
    // Waits while the encoder's queue is full: the simulation delivers far faster than
    // real time, and a frame dropped for that would read as a step in the picture.
    bool appendVideo(const VideoSample& sample, MediaTime t) override
    {
        for (;;) {
            const int64_t dropped = writer_->droppedVideoFrames();
            if (writer_->appendVideo(sample, t))
                return true;
            if (writer_->droppedVideoFrames() == dropped)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool appendAudio(const AudioMixer::Block& block) override
    {
        // Likewise: the engine keeps what does not fit, but gives up on it at the stop.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (writer_->appendAudio(block))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::optional<MediaTime> lastVideoTime() const override { return writer_->lastVideoTime(); }
    int64_t droppedVideoFrames() const override { return writer_->droppedVideoFrames(); }
    void finish(MediaTime end, std::function<void(std::optional<TandryError>)> completion) override
    {
        writer_->finish(end, std::move(completion));
    }
    void cancel() override { writer_->cancel(); }
    const fs::path& url() const override { return writer_->url(); }

private:
    std::unique_ptr<MovieWriter> writer_;
};

class Stream final : public CaptureStream {
public:
    bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string*) override
    {
        outputs_.push_back({&output, type, &queue});
        return true;
    }
    void startCapture(std::function<void(std::optional<std::string>)> completion) override { completion(std::nullopt); }
    void stopCapture(std::function<void()> completion) override
    {
        stopped = true;
        if (completion)
            completion();
    }
    void deliver(StreamOutputType type, const std::function<void(StreamOutput&)>& call)
    {
        if (stopped)
            return;
        for (auto& [output, t, queue] : outputs_)
            if (t == type)
                queue->sync([&, output = output] { call(*output); });
    }
    std::atomic<bool> stopped = false;

private:
    struct Output {
        StreamOutput* output;
        StreamOutputType type;
        SerialQueue* queue;
    };
    std::vector<Output> outputs_;
};

class StreamHandle final : public CaptureStream {
public:
    explicit StreamHandle(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
    bool addStreamOutput(StreamOutput& o, StreamOutputType t, SerialQueue& q, std::string* e) override
    {
        return stream_->addStreamOutput(o, t, q, e);
    }
    void startCapture(std::function<void(std::optional<std::string>)> c) override { stream_->startCapture(std::move(c)); }
    void stopCapture(std::function<void()> c) override { stream_->stopCapture(std::move(c)); }

private:
    std::shared_ptr<Stream> stream_;
};

class Capture final : public CaptureService {
public:
    std::shared_ptr<Stream> stream;
    std::optional<ShareableContent> shareableContent(std::string*) override { return ShareableContent{}; }
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&, StreamDelegate*) override
    {
        stream = std::make_shared<Stream>();
        return std::make_unique<StreamHandle>(stream);
    }
};

struct Pause {
    double at;     // host seconds after the first frame, as the user presses
    double length; // seconds
};

// Records 7.37 s of capture besides one pause, delivering every sample a little after its
// capture, in arrival order, as a live capture does; returns the movie.
fs::path record(const QTemporaryDir& folder, const Pause& pause)
{
    testApplication<QCoreApplication>();
    std::atomic<int64_t> clockNs{0};
    Capture capture;
    RecordingConfiguration c;
    c.outputURL = folder.filePath("joined.mp4").toStdString();
    c.pixelWidth = width;
    c.pixelHeight = height;
    c.fps = fps;
    c.codec = VideoCodec::h264;
    c.captureSystemAudio = true;
    RecordingBackend backend;
    backend.capture = &capture;
    backend.makeWriter = [](const RecordingConfiguration& c) -> RecordingBackend::WriterResult {
        auto made = MovieWriter::create(c.outputURL, int(c.pixelWidth), int(c.pixelHeight), int(c.fps), c.codec, true);
        if (auto* error = std::get_if<TandryError>(&made))
            return *error;
        return std::make_unique<Writer>(std::move(std::get<std::unique_ptr<MovieWriter>>(made)));
    };
    backend.makeConverter = [] { return std::make_unique<Converter>(); };
    backend.hostClock = [&clockNs] { return MediaTime(clockNs.load(), MediaTime::hostTimescale); };
    auto engine = RecordingEngine::create(c, backend);
    clockNs = std::llround((captureStart - 1) * 1e9);
    if (QCoro::waitFor(engine->start(ContentFilter::display(CaptureDisplay{}))))
        return {};

    enum class Kind { video, audio, pause, resume };
    struct Event {
        double arrives;
        Kind kind;
        double at; // capture stamp
        int64_t index;
    };
    std::vector<Event> events;
    // Ends away from a whole second, so no beep is cut at its start.
    const double end = captureStart + 7.37 + pause.length;
    for (int64_t k = 0; captureStart + double(k) / fps < end; ++k)
        events.push_back({captureStart + double(k) / fps + 0.012, Kind::video, captureStart + double(k) / fps, k});
    // Blocks not lined up with the frames, starting before the first one; each stamp off by
    // up to 2 ms, as a sound server's latency estimate is.
    uint32_t random = 12345;
    const double firstBlock = captureStart - 0.3063;
    for (int64_t j = 0; firstBlock + double(j) * chunkSeconds < end; ++j) {
        random = random * 1664525u + 1013904223u;
        const double jitter = (double(random >> 8) / 16777216.0 - 0.5) * 0.004;
        const double nominal = firstBlock + double(j) * chunkSeconds;
        events.push_back({nominal + chunkSeconds + 0.004, Kind::audio, nominal + jitter, j});
    }
    events.push_back({captureStart + pause.at, Kind::pause, 0, 0});
    events.push_back({captureStart + pause.at + pause.length, Kind::resume, 0, 0});
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.arrives < b.arrives; });

    const auto white = Nv12Pattern::solid(width, height, Nv12Pattern::toYuv({235, 235, 235}));
    const auto dark = Nv12Pattern::solid(width, height, Nv12Pattern::toYuv({40, 40, 40}));
    const AudioFormat format{48000, AudioFormat::SampleType::floatingPoint, 32, true, 2};
    for (const Event& e : events) {
        clockNs = std::llround(e.arrives * 1e9);
        switch (e.kind) {
        case Kind::video: {
            const VideoSample sample{sinceWholeSecond(e.at) < flashSeconds ? white : dark, host(e.at), FrameStatus::complete};
            capture.stream->deliver(StreamOutputType::screen, [&](StreamOutput& o) { o.streamDidOutputVideo(sample); });
            break;
        }
        case Kind::audio: {
            const int frames = int(std::lround(chunkSeconds * 48000));
            auto bytes = std::make_shared<std::vector<std::byte>>(size_t(frames) * 2 * sizeof(float));
            auto* floats = reinterpret_cast<float*>(bytes->data());
            const double nominal = firstBlock + double(e.index) * chunkSeconds;
            for (int i = 0; i < frames; ++i)
                floats[2 * i] = floats[2 * i + 1] = soundAt(nominal + i / 48000.0);
            const AudioSample sample{format, frames, bytes, host(e.at)};
            capture.stream->deliver(StreamOutputType::audio,
                                    [&](StreamOutput& o) { o.streamDidOutputAudio(StreamOutputType::audio, sample); });
            break;
        }
        case Kind::pause:
            engine->pause();
            break;
        case Kind::resume:
            engine->resume();
            break;
        }
    }
    clockNs = std::llround(end * 1e9);
    const RecordingOutcome outcome = engine->stopAndWait();
    const auto* file = std::get_if<fs::path>(&outcome);
    return file ? *file : fs::path();
}

struct Movie {
    std::vector<double> framePts;   // seconds, in presentation order
    std::vector<double> frameLuma;  // mean luma of each frame
    std::vector<float> sound;       // left channel from file time zero
};

Movie read(const fs::path& file)
{
    Movie movie;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return movie;
    avformat_find_stream_info(format, nullptr);
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    int indices[2] = {-1, -1};
    const AVMediaType types[2] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
    for (int i = 0; i < 2; ++i) {
        const AVCodec* codec = nullptr;
        indices[i] = av_find_best_stream(format, types[i], -1, -1, &codec, 0);
        if (indices[i] < 0)
            continue;
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], format->streams[indices[i]]->codecpar);
        decoders[i]->pkt_timebase = format->streams[indices[i]]->time_base;
        avcodec_open2(decoders[i], codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&](int i) {
        while (decoders[i] && avcodec_receive_frame(decoders[i], frame) >= 0) {
            if (i == 0) {
                movie.framePts.push_back(double(frame->best_effort_timestamp)
                                         * av_q2d(format->streams[indices[0]]->time_base));
                double sum = 0;
                for (int row = 0; row < frame->height; ++row)
                    for (int x = 0; x < frame->width; ++x)
                        sum += frame->data[0][row * frame->linesize[0] + x];
                movie.frameLuma.push_back(sum / (frame->width * frame->height));
            } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const auto* left = reinterpret_cast<const float*>(frame->data[0]);
                movie.sound.insert(movie.sound.end(), left, left + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        for (int i = 0; i < 2; ++i)
            if (decoders[i] && packet->stream_index == indices[i]) {
                avcodec_send_packet(decoders[i], packet);
                drain(i);
            }
        av_packet_unref(packet);
    }
    for (int i = 0; i < 2; ++i)
        if (decoders[i]) {
            avcodec_send_packet(decoders[i], nullptr);
            drain(i);
            avcodec_free_context(&decoders[i]);
        }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return movie;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / double(count));
}

} // namespace

// Across a join the picture steps by exactly one frame, the sound goes on without a
// moment of silence the capture did not have, and each beep stays on its flash; the file
// starts with sound and picture together.
TEST(RecordingJoin, PauseJoinsSoundAndPictureSeamlesslyAndInSync)
{
    struct Case {
        const char* name;
        Pause pause;
    };
    const Case cases[] = {
        {"shorter than a frame", {2.461, 0.021}},
        {"a frame and a half", {2.437, 0.05}},
        {"a quarter second", {2.519, 0.25}},
        {"one second", {2.404, 1.0}},
        {"two and a half seconds", {2.385, 2.5}},
        {"ten seconds", {2.552, 10.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const fs::path file = record(folder, c.pause);
        ASSERT_FALSE(file.empty());
        const Movie movie = read(file);
        ASSERT_GE(movie.framePts.size(), std::size_t(6 * fps));

        // The picture: every frame one frame step after the one before, the join too.
        EXPECT_NEAR(movie.framePts.front(), 0.0, 1e-6);
        std::ostringstream steps;
        for (std::size_t i = 1; i < movie.framePts.size(); ++i) {
            const double step = movie.framePts[i] - movie.framePts[i - 1];
            if (std::fabs(step - 1.0 / fps) > 0.001)
                steps << " " << std::lround(step * 1000) << " ms at " << movie.framePts[i] << " s;";
        }
        EXPECT_EQ(steps.str(), "") << "frame steps other than one frame";

        // The sound: as long as the picture, and never silent for a millisecond.
        const double pictureSeconds = movie.framePts.back() + 1.0 / fps;
        EXPECT_NEAR(double(movie.sound.size()) / 48000, pictureSeconds, 0.03);
        const std::size_t window = 48;
        std::ostringstream silences;
        // Up to the last block delivered before the stop.
        const std::size_t checked = std::min<std::size_t>(movie.sound.size(), std::size_t(pictureSeconds * 48000)) - 1440;
        for (std::size_t i = 0; i + window <= checked; i += window / 2)
            if (rms(movie.sound, i, window) < toneAmplitude / std::numbers::sqrt2 / 2)
                silences << " " << double(i) / 48.0 << " ms;";
        EXPECT_EQ(silences.str(), "") << "silence the capture did not have";

        // Sync: every flash has its beep within 3 ms.
        std::vector<double> flashes, beeps;
        for (std::size_t i = 0; i < movie.frameLuma.size(); ++i)
            if (movie.frameLuma[i] > 128 && (i == 0 || movie.frameLuma[i - 1] <= 128))
                flashes.push_back(movie.framePts[i]);
        double lastLoud = -1;
        for (std::size_t i = 0; i < movie.sound.size(); ++i)
            if (std::fabs(movie.sound[i]) > 0.35) {
                const double at = double(i) / 48000;
                if (at - lastLoud > 0.2)
                    beeps.push_back(at);
                lastLoud = at;
            }
        ASSERT_EQ(flashes.size(), beeps.size());
        ASSERT_GE(flashes.size(), 6u);
        std::ostringstream offsets;
        for (std::size_t i = 0; i < flashes.size(); ++i) {
            EXPECT_NEAR((beeps[i] - flashes[i]) * 1000, 0.0, 3.0) << "flash at " << flashes[i] << " s";
            offsets << " " << std::lround((beeps[i] - flashes[i]) * 1e4) / 10.0;
        }
        std::printf("  %s: beep minus flash, ms:%s\n", c.name, offsets.str().c_str());
    }
}
