// The recording engine driven precisely: a fake capture stream delivers exactly the
// samples a case needs, and a fake writer records what reached it.

#include "support/TestSupport.h"
#include "pipeline/RecordingEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

QCoreApplication& app() { return testApplication<QCoreApplication>(); }

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, MediaTime::hostTimescale); }

struct WriterLog {
    std::mutex mutex;
    bool began = false;
    std::vector<MediaTime> videoTimes;
    std::vector<AudioMixer::Block> audio;
    std::optional<MediaTime> finishedAt;
    std::atomic<int> finishes = 0;
    bool cancelled = false;
    std::vector<PixelSize> writerSizes; // of each writer made, in order
};

class FakeWriter final : public MovieWriting {
public:
    // The file exists from the start, as a real writer's does.
    explicit FakeWriter(std::shared_ptr<WriterLog> log, std::filesystem::path url) : log_(std::move(log)), url_(std::move(url))
    {
        std::ofstream(url_) << "movie";
    }
    bool beginWriting() override { return log_->began = true; }
    bool isStarted() const override { return log_->began; }
    bool appendVideo(const VideoSample&, MediaTime t) override
    {
        std::lock_guard lock(log_->mutex);
        if (!log_->videoTimes.empty() && t <= log_->videoTimes.back())
            return false;
        log_->videoTimes.push_back(t);
        return true;
    }
    bool appendAudio(const AudioMixer::Block& block) override
    {
        std::lock_guard lock(log_->mutex);
        log_->audio.push_back(block);
        return true;
    }
    std::optional<MediaTime> lastVideoTime() const override
    {
        if (log_->videoTimes.empty())
            return std::nullopt;
        return log_->videoTimes.back();
    }
    int64_t droppedVideoFrames() const override { return 0; }
    void finish(MediaTime endTime, std::function<void(std::optional<TandryError>)> completion) override
    {
        log_->finishedAt = endTime;
        ++log_->finishes;
        std::error_code ignored;
        if (log_->videoTimes.empty())
            std::filesystem::remove(url_, ignored);
        completion(log_->videoTimes.empty() ? std::optional(TandryError::nothingRecorded()) : std::nullopt);
    }
    void cancel() override
    {
        log_->cancelled = true;
        std::error_code ignored;
        std::filesystem::remove(url_, ignored);
    }
    const std::filesystem::path& url() const override { return url_; }

private:
    std::shared_ptr<WriterLog> log_;
    std::filesystem::path url_;
};

// Interleaved stereo float at 48 kHz passes through unchanged.
class PassThroughConverter final : public AudioConverting {
public:
    std::optional<std::vector<float>> convert(const AudioSample& sample) override
    {
        const auto* floats = reinterpret_cast<const float*>(sample.data->data());
        return std::vector<float>(floats, floats + sample.frameCount * 2);
    }
};

// Where the engine stops its stream: counts the stops, notes any two at once, and can hold
// a stop until the test lets it go.
struct StopPoint {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int entered = 0;
    int inside = 0;
    int mostAtOnce = 0;

    void pass()
    {
        std::unique_lock lock(mutex);
        ++entered;
        mostAtOnce = std::max(mostAtOnce, ++inside);
        changed.notify_all();
        changed.wait(lock, [this] { return !holding; });
        --inside;
    }
    void hold()
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        changed.notify_all();
    }
    // True once `count` stops have begun, waiting up to `timeout`.
    bool waitForEntries(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return entered >= count; });
    }
};

class FakeStream final : public CaptureStream {
public:
    struct Output {
        StreamOutput* output;
        StreamOutputType type;
        SerialQueue* queue;
    };
    std::vector<Output> outputs;
    StreamDelegate* delegate = nullptr;
    StreamConfiguration configuration;
    std::optional<std::string> startError;
    bool* stopped = nullptr; // the capture service's, which outlives the engine's hold on the stream
    StopPoint* stopPoint = nullptr;

    bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string*) override
    {
        outputs.push_back({&output, type, &queue});
        return true;
    }
    void startCapture(std::function<void(std::optional<std::string>)> completion) override { completion(startError); }
    void stopCapture(std::function<void()> completion) override
    {
        {
            // As a real stream: once stopping, nothing more is delivered.
            std::lock_guard lock(deliveryMutex);
            capturing = false;
        }
        stopPoint->pass();
        *stopped = true;
        if (completion)
            completion();
    }

    // Delivers on the engine's queue and waits until it has been handled; nothing once the
    // stream is stopping.
    void video(double at, FrameStatus status = FrameStatus::complete, std::shared_ptr<VideoFrame> picture = nullptr)
    {
        static auto sixteen = VideoFrame::create(16, 16);
        const std::shared_ptr<VideoFrame> frame = picture ? picture : sixteen;
        std::lock_guard lock(deliveryMutex);
        if (!capturing)
            return;
        for (auto& o : outputs)
            if (o.type == StreamOutputType::screen)
                o.queue->sync([&] { o.output->streamDidOutputVideo({frame, seconds(at), status}); });
    }
    void audio(StreamOutputType type, double at, int frames, float value)
    {
        auto bytes = std::make_shared<std::vector<std::byte>>(size_t(frames) * 2 * sizeof(float));
        auto* floats = reinterpret_cast<float*>(bytes->data());
        std::fill(floats, floats + frames * 2, value);
        AudioSample sample{AudioFormat{48000, AudioFormat::SampleType::floatingPoint, 32, true, 2}, frames, bytes, seconds(at)};
        std::lock_guard lock(deliveryMutex);
        if (!capturing)
            return;
        for (auto& o : outputs)
            if (o.type == type)
                o.queue->sync([&] { o.output->streamDidOutputAudio(type, sample); });
    }

private:
    std::mutex deliveryMutex;
    bool capturing = true;
};

// What the engine owns: it releases this when it is done, while the test may still be
// delivering through the stream it made, which therefore lives as long as the capture.
class StreamHandle final : public CaptureStream {
public:
    explicit StreamHandle(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string* error) override
    {
        return stream_->addStreamOutput(output, type, queue, error);
    }
    void startCapture(std::function<void(std::optional<std::string>)> completion) override
    {
        stream_->startCapture(std::move(completion));
    }
    void stopCapture(std::function<void()> completion) override { stream_->stopCapture(std::move(completion)); }

private:
    std::shared_ptr<FakeStream> stream_;
};

class FakeCapture final : public CaptureService {
public:
    FakeStream* last = nullptr;
    std::optional<std::string> startError;
    bool streamStopped = false;
    StopPoint stops;
    std::optional<ShareableContent> shareableContent(std::string*) override { return ShareableContent{}; }
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration& c, StreamDelegate* d) override
    {
        auto stream = std::make_shared<FakeStream>();
        stream->delegate = d;
        stream->configuration = c;
        stream->startError = startError;
        stream->stopped = &streamStopped;
        stream->stopPoint = &stops;
        last = stream.get();
        made_.push_back(stream);
        return std::make_unique<StreamHandle>(std::move(stream));
    }

private:
    std::vector<std::shared_ptr<FakeStream>> made_;
};

struct Fixture {
    QTemporaryDir folder;
    FakeCapture capture;
    std::shared_ptr<WriterLog> log = std::make_shared<WriterLog>();
    std::shared_ptr<RecordingEngine> engine;
    // The host clock, in seconds, for a fixture made with a clock of its own.
    std::atomic<double> hostSeconds = 0;

    explicit Fixture(bool systemAudio = false, bool microphone = false, bool ownClock = false)
    {
        app();
        RecordingConfiguration c;
        c.outputURL = folder.filePath("Tandry test.mp4").toStdString();
        c.pixelWidth = 16;
        c.pixelHeight = 16;
        c.fps = 30;
        c.captureSystemAudio = systemAudio;
        c.captureMicrophone = microphone;
        RecordingBackend backend;
        backend.capture = &capture;
        backend.makeWriter = [log = log](const RecordingConfiguration& c) -> RecordingBackend::WriterResult {
            log->writerSizes.push_back({c.pixelWidth, c.pixelHeight});
            return std::make_unique<FakeWriter>(log, c.outputURL);
        };
        backend.makeConverter = [] { return std::make_unique<PassThroughConverter>(); };
        if (ownClock)
            backend.hostClock = [this] { return seconds(hostSeconds.load()); };
        engine = RecordingEngine::create(c, backend);
    }
    std::optional<RecordingEngine::StartError> start()
    {
        return QCoro::waitFor(engine->start(ContentFilter::display(CaptureDisplay{})));
    }
    RecordingOutcome stop() { return QCoro::waitFor(engine->stop()); }
    FakeStream& stream() { return *capture.last; }
};

std::vector<StreamOutputType> types(const FakeStream& s)
{
    std::vector<StreamOutputType> t;
    for (const auto& o : s.outputs)
        t.push_back(o.type);
    return t;
}

} // namespace

TEST(RecordingEngine, RegistersOutputsForTheConfiguredSources)
{
    using T = StreamOutputType;
    const std::vector<std::tuple<bool, bool, std::vector<T>>> cases = {
        {false, false, {T::screen}},
        {true, false, {T::screen, T::audio}},
        {false, true, {T::screen, T::microphone}},
        {true, true, {T::screen, T::audio, T::microphone}},
    };
    for (const auto& [system, mic, expected] : cases) {
        Fixture f(system, mic);
        ASSERT_EQ(f.start(), std::nullopt);
        EXPECT_EQ(types(f.stream()), expected);
        EXPECT_EQ(f.stream().configuration.minimumFrameInterval, MediaTime(1, 30));
        EXPECT_EQ(f.stream().configuration.capturesAudio, system);
        EXPECT_EQ(f.stream().configuration.captureMicrophone, mic);
    }
}

TEST(RecordingEngine, FailedStreamStartCancelsTheWriter)
{
    Fixture f;
    f.capture.startError = "The X display can't be reached.";
    const auto error = f.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(RecordingEngine::message(*error), "The X display can't be reached.");
    EXPECT_TRUE(f.log->cancelled);
}

TEST(RecordingEngine, StopBeforeAnyFrameRecordsNothing)
{
    Fixture f;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(1.0, FrameStatus::idle); // no picture: does not start the file
    const auto outcome = f.stop();
    ASSERT_TRUE(std::holds_alternative<TandryError>(outcome));
    EXPECT_EQ(std::get<TandryError>(outcome), TandryError::nothingRecorded());
    EXPECT_TRUE(f.capture.streamStopped);
    EXPECT_FALSE(f.log->began);
}

TEST(RecordingEngine, FirstCompleteFrameIsFileTimeZeroAndPausesLeaveNoGap)
{
    Fixture f(false, false, true);
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(100.0, FrameStatus::idle);
    f.stream().video(100.5);
    f.stream().video(101.0);
    f.hostSeconds = 101.2;
    f.engine->pause();
    f.stream().video(101.1); // captured before the pause, delivered after it: written
    f.stream().video(101.5); // dropped: paused
    f.hostSeconds = 103.0;
    f.engine->resume();
    f.stream().video(103.02); // the first frame after the resume joins right after the last one
    f.hostSeconds = 104.0;
    const auto outcome = f.stop();
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(outcome));
    // Frames half a second apart: the pause is cut at its moment, the first frame after it
    // coming too late to mark it.
    const std::vector<MediaTime> expected = {MediaTime::zero(), seconds(0.5), seconds(0.6), seconds(0.7)};
    EXPECT_EQ(f.log->videoTimes, expected) << "the frame during the pause is not written";
}

TEST(RecordingEngine, ElapsedStandsStillWhilePausedAndStopEndsAtThePause)
{
    Fixture f(false, false, true);
    f.hostSeconds = 100.0;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(100.0);
    f.hostSeconds = 100.25;
    EXPECT_NEAR(f.engine->elapsedSeconds(), 0.25, 1e-6);
    f.engine->pause();
    const double atPause = f.engine->elapsedSeconds();
    EXPECT_NEAR(atPause, 0.25, 1e-6);
    f.hostSeconds = 100.55;
    EXPECT_DOUBLE_EQ(f.engine->elapsedSeconds(), atPause);
    f.stop();
    ASSERT_TRUE(f.log->finishedAt);
    EXPECT_NEAR(f.log->finishedAt->seconds(), atPause, 0.001);
}

TEST(RecordingEngine, AudioIsPlacedOnTheFrameClockWithinTwentyMilliseconds)
{
    Fixture f(false, true); // one source: every chunk goes straight through the mixer
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().audio(StreamOutputType::microphone, 99.0, 480, 0.1f); // before the first frame: dropped
    f.stream().video(100.0);
    f.stream().audio(StreamOutputType::microphone, 101.0, 480, 0.1f); // x = 48 000
    // Ends at 48 480; a chunk stamped 5 frames late is butted on, one 1 020 frames late is not.
    f.stream().audio(StreamOutputType::microphone, 100.0 + 48485.0 / 48000, 480, 0.2f);
    f.stream().audio(StreamOutputType::microphone, 100.0 + 49980.0 / 48000, 480, 0.3f);
    f.stop();

    std::vector<std::pair<int64_t, float>> starts;
    for (const auto& block : f.log->audio)
        for (int64_t i = 0; i < block.frameCount(); ++i)
            if (block.samples[size_t(2 * i)] != 0 && (starts.empty() || starts.back().second != block.samples[size_t(2 * i)]))
                starts.push_back({block.startFrame + i, block.samples[size_t(2 * i)]});
    const std::vector<std::pair<int64_t, float>> expected = {{48000, 0.1f}, {48480, 0.2f}, {49980, 0.3f}};
    EXPECT_EQ(starts, expected);
}

TEST(RecordingEngine, StillScreenRepeatsTheLastPictureToKeepPaceWithAudio)
{
    Fixture f(true, false);
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(10.0);
    for (int i = 1; i <= 150; ++i) // 1.5 s of 10 ms chunks, no new picture
        f.stream().audio(StreamOutputType::audio, 10.0 + i * 0.01, 480, 0.1f);
    f.stop();
    ASSERT_GE(f.log->videoTimes.size(), 3u);
    for (size_t i = 1; i < f.log->videoTimes.size(); ++i) {
        const double gap = (f.log->videoTimes[i] - f.log->videoTimes[i - 1]).seconds();
        EXPECT_GT(gap, 0.5);
        EXPECT_LT(gap, 0.53);
    }
}

TEST(RecordingEngine, UnexpectedStopFinishesOnceAndALaterStopGetsTheSameFile)
{
    Fixture f;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(5.0);
    std::vector<RecordingOutcome> reported;
    f.engine->onUnexpectedStop = [&](RecordingOutcome o) { reported.push_back(o); };
    f.stream().delegate->streamDidStopWithError("The recorded window was closed.");
    for (int i = 0; i < 200 && reported.empty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::filesystem::path>(reported[0]));
    EXPECT_EQ(f.engine->unexpectedStopReason(), "The recorded window was closed.");
    EXPECT_EQ(f.stop(), reported[0]) << "the file was saved, whoever closed it";
    EXPECT_EQ(f.log->finishes, 1);
}

// A stream that sizes its frames by what it captured (a window the desktop's chooser
// picked) sends a first picture of another size than configured: the file takes it.
TEST(RecordingEngine, FileTakesTheSizeOfTheFirstPicture)
{
    const std::vector<std::pair<PixelSize, std::vector<PixelSize>>> cases = {
        {{16, 16}, {{16, 16}}},          // as configured: the one writer
        {{8, 6}, {{16, 16}, {8, 6}}},    // smaller: made anew before anything is written
    };
    for (const auto& [picture, writers] : cases) {
        Fixture f;
        ASSERT_EQ(f.start(), std::nullopt);
        f.stream().video(1.0, FrameStatus::idle);
        f.stream().video(1.1, FrameStatus::complete, VideoFrame::create(int(picture.width), int(picture.height)));
        f.stream().video(1.2, FrameStatus::complete, VideoFrame::create(int(picture.width), int(picture.height)));
        const auto outcome = f.stop();
        ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(outcome)) << picture.width;
        EXPECT_TRUE(std::filesystem::exists(std::get<std::filesystem::path>(outcome))) << picture.width;
        EXPECT_EQ(f.log->writerSizes, writers);
        EXPECT_EQ(f.log->videoTimes.size(), 2u);
    }
}

TEST(RecordingEngine, CancelAbandonsTheFile)
{
    Fixture f;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(1.0);
    QCoro::waitFor(f.engine->cancel());
    EXPECT_TRUE(f.log->cancelled);
    EXPECT_FALSE(f.log->finishedAt);
    EXPECT_EQ(std::get<TandryError>(f.stop()), TandryError::nothingRecorded()) << "nothing left to finish";
}

TEST(RecordingEngine, StopAndWaitWorksWithoutTheEventLoop)
{
    Fixture f;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(1.0);
    RecordingOutcome outcome = TandryError::nothingRecorded();
    std::thread quitting([&] { outcome = f.engine->stopAndWait(); });
    quitting.join(); // the main thread runs no events meanwhile
    EXPECT_TRUE(std::holds_alternative<std::filesystem::path>(outcome));
}

// A source that hands its sound over two seconds at once (as some virtual ones do): what
// it captured before the stop arrives after the stop was asked for, and still belongs in
// the file; nothing captured after the stop does, sound or picture.
TEST(RecordingEngine, StopWaitsForTheSoundCapturedBeforeIt)
{
    struct Case {
        const char* name;
        bool pauseFirst; // paused at 12.5 s, stopped while paused
    };
    for (const Case& c : {Case{"running", false}, Case{"stopped while paused", true}}) {
        SCOPED_TRACE(c.name);
        Fixture f(false, true, true);
        f.hostSeconds = 10.0;
        ASSERT_EQ(f.start(), std::nullopt);
        f.stream().video(10.0);
        auto burst = [&](double from, double to) {
            for (double at = from; at < to - 1e-9; at += 0.01)
                f.stream().audio(StreamOutputType::microphone, at, 480, 0.5f);
        };
        f.hostSeconds = 12.0;
        burst(10.0, 12.0);
        if (c.pauseFirst) {
            f.hostSeconds = 12.5;
            f.engine->pause();
        }
        f.hostSeconds = 13.5;
        RecordingOutcome outcome = TandryError::nothingRecorded();
        std::thread stopping([&] { outcome = f.engine->stopAndWait(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The next burst, covering the stop; the picture first, as the stream stops, and
        // delivers nothing more, once the stop has its sound.
        f.hostSeconds = 14.0;
        f.stream().video(13.9);
        burst(12.0, 14.0);
        stopping.join();
        ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(outcome));

        const double end = c.pauseFirst ? 2.5 : 3.5;
        ASSERT_TRUE(f.log->finishedAt);
        EXPECT_NEAR(f.log->finishedAt->seconds(), end, 1e-6);
        EXPECT_LE(f.log->videoTimes.back().seconds(), end) << "a picture from after the stop";
        int64_t sounding = 0;
        int64_t last = 0;
        for (const auto& block : f.log->audio) {
            for (int64_t i = 0; i < block.frameCount(); ++i)
                sounding += block.samples[size_t(2 * i)] != 0;
            last = std::max(last, block.startFrame + block.frameCount());
        }
        EXPECT_EQ(sounding, std::llround(end * 48000)) << "sound up to the stop, and none after it";
        EXPECT_EQ(last, std::llround(end * 48000));
    }
}

// A sound server may hand a source's first sound over only after a short recording was
// stopped (a null sink's monitor, a second or two late): the recording still has its audio
// track, silence up to its end, and nothing from after the stop.
TEST(RecordingEngine, ShortRecordingEndingBeforeAnySoundKeepsASilentAudioTrack)
{
    Fixture f(true, false, true);
    f.hostSeconds = 10.0;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(10.0);
    f.hostSeconds = 11.0;
    RecordingOutcome outcome = TandryError::nothingRecorded();
    std::thread stopping([&] { outcome = f.engine->stopAndWait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.hostSeconds = 12.0;
    for (double at = 11.5; at < 12.0 - 1e-9; at += 0.01)
        f.stream().audio(StreamOutputType::audio, at, 480, 0.5f);
    stopping.join();
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(outcome));

    ASSERT_TRUE(f.log->finishedAt);
    EXPECT_NEAR(f.log->finishedAt->seconds(), 1.0, 1e-6);
    ASSERT_FALSE(f.log->audio.empty()) << "no audio track";
    int64_t sounding = 0;
    int64_t last = 0;
    for (const auto& block : f.log->audio) {
        for (float sample : block.samples)
            sounding += sample != 0;
        last = std::max(last, block.startFrame + block.frameCount());
    }
    EXPECT_EQ(sounding, 0) << "sound from after the stop";
    EXPECT_EQ(last, 48000) << "the track ends with the recording";
}

// --- how a recording ends when two ends meet ---------------------------------------------

namespace {

// What can end a recording: the stream ending on its own (a closed window, a lost sound
// server), the user's stop or discard, and quitting (a blocking stop from another thread).
enum class End { streamEnds, stop, discard, quit };

struct Race {
    const char* name;
    End first;
    End second; // arrives while the first is still under way
    bool fileRemains;
};

// The second end comes while the first one's stream stop is held; after a stream that
// ended on its own, once its file is closed but before the report reached the main thread.
const Race races[] = {
    {"StreamEndsThenStop", End::streamEnds, End::stop, true},
    {"StreamEndsThenDiscard", End::streamEnds, End::discard, false},
    {"StreamEndsThenQuit", End::streamEnds, End::quit, true},
    {"StopThenStreamEnds", End::stop, End::streamEnds, true},
    {"StopThenQuit", End::stop, End::quit, true},
    {"DiscardThenStreamEnds", End::discard, End::streamEnds, false},
    {"DiscardThenQuit", End::discard, End::quit, false},
};

QCoro::Task<> stopInto(std::shared_ptr<RecordingEngine> engine, std::optional<RecordingOutcome>* outcome)
{
    auto stopping = engine->stop();
    *outcome = co_await stopping;
}

QCoro::Task<> cancelInto(std::shared_ptr<RecordingEngine> engine, bool* done)
{
    auto cancelling = engine->cancel();
    co_await cancelling;
    *done = true;
}

class EndRace : public ::testing::TestWithParam<Race> {};

} // namespace

TEST_P(EndRace, OneStopAtATimeAndEveryoneGetsTheSameEnd)
{
    const Race& race = GetParam();
    Fixture f;
    ASSERT_EQ(f.start(), std::nullopt);
    f.stream().video(5.0);
    f.stream().video(5.5);
    StreamDelegate* delegate = f.stream().delegate;
    const std::filesystem::path file = f.engine->configuration().outputURL;
    int reports = 0;
    f.engine->onUnexpectedStop = [&](RecordingOutcome) { ++reports; };

    std::vector<std::optional<RecordingOutcome>> userOutcomes; // of stops and quits
    userOutcomes.reserve(2);
    bool discarded = false;
    std::vector<std::thread> quitting;
    f.capture.stops.hold();
    const auto act = [&](End end) {
        switch (end) {
        case End::streamEnds:
            delegate->streamDidStopWithError("The recorded window was closed.");
            break;
        case End::stop:
            stopInto(f.engine, &userOutcomes.emplace_back());
            break;
        case End::discard:
            cancelInto(f.engine, &discarded);
            break;
        case End::quit:
            quitting.emplace_back([&, outcome = &userOutcomes.emplace_back()] { *outcome = f.engine->stopAndWait(); });
            break;
        }
    };

    act(race.first);
    if (race.first == End::streamEnds) {
        // No events meanwhile: the report must not reach the main thread yet.
        for (int i = 0; i < 1000 && f.log->finishes == 0; ++i)
            QThread::msleep(5);
        ASSERT_EQ(f.log->finishes, 1);
    } else
        ASSERT_TRUE(f.capture.stops.waitForEntries(1, std::chrono::seconds(5)));
    act(race.second);
    // A second stop of the stream would begin now; give it the chance, then let all go.
    f.capture.stops.waitForEntries(race.first == End::streamEnds ? 1 : 2, std::chrono::milliseconds(300));
    f.capture.stops.release();

    for (auto& t : quitting)
        t.join();
    ASSERT_TRUE(pumpUntil([&] {
        const bool stopsDone = std::all_of(userOutcomes.begin(), userOutcomes.end(), [](const auto& o) { return o.has_value(); });
        const bool discardDone = !(race.first == End::discard || race.second == End::discard) || discarded;
        return stopsDone && discardDone;
    }));
    pumpUntil([] { return false; }, 200); // a report on its way would arrive now

    EXPECT_LE(f.capture.stops.mostAtOnce, 1) << "two stops of the stream at once";
    EXPECT_LE(f.log->finishes, 1) << "the file was finished twice";
    EXPECT_EQ(std::filesystem::exists(file), race.fileRemains);
    const RecordingOutcome expected = race.fileRemains ? RecordingOutcome(file) : RecordingOutcome(TandryError::nothingRecorded());
    for (const auto& outcome : userOutcomes)
        EXPECT_EQ(*outcome, expected);
    EXPECT_EQ(reports, 0) << "a stop, discard or quit asked for reports the end itself";
}

INSTANTIATE_TEST_SUITE_P(RecordingEngine, EndRace, ::testing::ValuesIn(races),
                         [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

TEST(RecordingEngine, CancelWhileStartingDeletesTheFileBeforeTheStreamStops)
{
    Fixture f;
    ASSERT_EQ(f.start(), std::nullopt);
    const std::filesystem::path file = f.engine->configuration().outputURL;
    ASSERT_TRUE(std::filesystem::exists(file));
    f.capture.stops.hold(); // a stream still starting takes its time to stop
    std::thread quitting([&] { f.engine->cancelAndWait(); });
    ASSERT_TRUE(f.capture.stops.waitForEntries(1, std::chrono::seconds(5)));
    EXPECT_FALSE(std::filesystem::exists(file)) << "still there while the stream stops";
    f.capture.stops.release();
    quitting.join();
    EXPECT_EQ(std::get<TandryError>(f.stop()), TandryError::nothingRecorded());
}
