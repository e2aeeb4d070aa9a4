// Long recordings on a simulated clock: synthetic sources whose sample clocks drift
// against the host clock feed the real engine and the real PCM converter for an hour of
// simulated time, and the mixed audio that reaches the writer is checked as it arrives.
// Also the still-picture repeat, driven frame by frame.

#include "support/TestSupport.h"
#include "media/PCMConverter.h"
#include "pipeline/RecordingEngine.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

QCoreApplication& app() { return testApplication<QCoreApplication>(); }

constexpr double fileRate = 48000.0;

MediaTime hostSeconds(double s) { return MediaTime::fromSeconds(s, MediaTime::hostTimescale); }

// The host clock of the simulation, set by the test thread.
struct FakeClock {
    std::atomic<int64_t> ns{0};
    void set(double seconds) { ns = std::llround(seconds * 1e9); }
    MediaTime now() const { return MediaTime(ns.load(), MediaTime::hostTimescale); }
};

class RealConverter final : public AudioConverting {
public:
    std::optional<std::vector<float>> convert(const AudioSample& sample) override { return converter_.convert(sample); }
    void setRateCorrection(double correction) override { converter_.setRateCorrection(correction); }

private:
    PCMConverter converter_;
};

// What the writer was given. Audio is not kept: each block goes to `onAudio`.
struct WriterLog {
    std::mutex mutex;
    std::vector<MediaTime> videoTimes;
    std::vector<const VideoFrame*> videoFrames;
    std::function<void(const AudioMixer::Block&)> onAudio;
    int64_t audioFrames = 0;
    std::optional<MediaTime> finishedAt;
};

class LoggingWriter final : public MovieWriting {
public:
    explicit LoggingWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
    bool beginWriting() override { return began_ = true; }
    bool isStarted() const override { return began_; }
    bool appendVideo(const VideoSample& sample, MediaTime t) override
    {
        std::lock_guard lock(log_->mutex);
        if (!log_->videoTimes.empty() && t <= log_->videoTimes.back())
            return false;
        log_->videoTimes.push_back(t);
        log_->videoFrames.push_back(sample.frame.get());
        return true;
    }
    bool appendAudio(const AudioMixer::Block& block) override
    {
        EXPECT_EQ(block.startFrame, log_->audioFrames) << "mixed blocks are consecutive";
        log_->audioFrames = block.startFrame + block.frameCount();
        if (log_->onAudio)
            log_->onAudio(block);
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
        completion(std::nullopt);
    }
    void cancel() override {}
    const std::filesystem::path& url() const override { return url_; }

private:
    std::shared_ptr<WriterLog> log_;
    bool began_ = false;
    std::filesystem::path url_ = "/tmp/tandry-clock-test.mp4";
};

class FakeStream final : public CaptureStream {
public:
    struct Output {
        StreamOutput* output;
        StreamOutputType type;
        SerialQueue* queue;
    };
    std::vector<Output> outputs;
    bool addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue, std::string*) override
    {
        outputs.push_back({&output, type, &queue});
        return true;
    }
    void startCapture(std::function<void(std::optional<std::string>)> completion) override { completion(std::nullopt); }
    void stopCapture(std::function<void()> completion) override
    {
        if (completion)
            completion();
    }
    // Delivers on the engine's queue and waits until it has been handled.
    void video(const std::shared_ptr<const VideoFrame>& frame, double at, FrameStatus status)
    {
        for (auto& o : outputs)
            if (o.type == StreamOutputType::screen)
                o.queue->sync([&] { o.output->streamDidOutputVideo({frame, hostSeconds(at), status}); });
    }
    void audio(StreamOutputType type, const AudioSample& sample)
    {
        for (auto& o : outputs)
            if (o.type == type)
                o.queue->sync([&] { o.output->streamDidOutputAudio(type, sample); });
    }
    // The same without waiting, as a capture thread hands over; every `bound` blocks it
    // waits for the queue, so the queue never holds more than that.
    void audioInOrder(StreamOutputType type, AudioSample sample, int bound = 64)
    {
        for (auto& o : outputs) {
            if (o.type != type)
                continue;
            StreamOutput* output = o.output;
            o.queue->async([output, type, sample] { output->streamDidOutputAudio(type, sample); });
            if (++handedOver_ % bound == 0)
                o.queue->sync([] {});
        }
    }

private:
    int64_t handedOver_ = 0;

public:
};

class FakeCapture final : public CaptureService {
public:
    FakeStream* last = nullptr;
    std::optional<ShareableContent> shareableContent(std::string*) override { return ShareableContent{}; }
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&, StreamDelegate*) override
    {
        auto stream = std::make_unique<FakeStream>();
        last = stream.get();
        return stream;
    }
};

struct Fixture {
    FakeCapture capture;
    FakeClock clock;
    std::shared_ptr<WriterLog> log = std::make_shared<WriterLog>();
    std::shared_ptr<RecordingEngine> engine;

    Fixture(bool systemAudio, bool microphone)
    {
        app();
        RecordingConfiguration c;
        c.outputURL = "/tmp/tandry-clock-test.mp4";
        c.pixelWidth = 16;
        c.pixelHeight = 16;
        c.fps = 30;
        c.captureSystemAudio = systemAudio;
        c.captureMicrophone = microphone;
        RecordingBackend backend;
        backend.capture = &capture;
        backend.makeWriter = [log = log](const RecordingConfiguration&) -> RecordingBackend::WriterResult {
            return std::make_unique<LoggingWriter>(log);
        };
        backend.makeConverter = [] { return std::make_unique<RealConverter>(); };
        backend.hostClock = [this] { return clock.now(); };
        engine = RecordingEngine::create(c, backend);
        EXPECT_EQ(QCoro::waitFor(engine->start(ContentFilter::display(CaptureDisplay{}))), std::nullopt);
    }
    FakeStream& stream() { return *capture.last; }
    RecordingOutcome stop() { return QCoro::waitFor(engine->stop()); }
};

// Small deterministic noise, uniform in [-1, 1].
struct Noise {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 52) - 1.0;
    }
};

// ---------------------------------------------------------------------------------------
// Drift

enum class Signal { none, tone, timecode };
constexpr double toneHz = 1000;
constexpr double timecodeHz = 3; // a slow tone whose crossings tell the time unambiguously

// A sound device on a clock of its own: `rate` frames per second of its own time, which
// runs `ppm` fast against the host clock. Blocks are stamped with the host time of their
// first frame, give or take `jitterMs`, and delivered a few ms after their last frame.
struct SyntheticSource {
    StreamOutputType output;
    double rate;
    double ppm;
    int blockFrames;
    Signal left;
    Signal right;
    double firstFrameHost; // host time of frame 0
    int burstFrames = 0;   // handed over only in bursts of this many frames (0: each block)

    int64_t block = 0;
    double lastDelivery = 0;

    double hostTimeOf(int64_t frame) const { return firstFrameHost + double(frame) / (rate * (1 + ppm * 1e-6)); }
    double nextDelivery(Noise& noise)
    {
        int64_t end = (block + 1) * blockFrames;
        if (burstFrames > 0)
            end = (end + burstFrames - 1) / burstFrames * burstFrames;
        const double at = hostTimeOf(end) + 0.004 + 0.002 * noise.next();
        return std::max(at, lastDelivery);
    }

    AudioSample makeBlock(Noise& noise, double jitterMs)
    {
        const int64_t first = block * blockFrames;
        auto bytes = std::make_shared<std::vector<std::byte>>(size_t(blockFrames) * 2 * sizeof(float));
        auto* out = reinterpret_cast<float*>(bytes->data());
        for (int side = 0; side < 2; ++side) {
            const Signal signal = side == 0 ? left : right;
            if (signal == Signal::none) {
                for (int i = 0; i < blockFrames; ++i)
                    out[2 * i + side] = 0;
                continue;
            }
            // Exact phase at the block's start, then a rotation per frame.
            const double hz = signal == Signal::tone ? toneHz : timecodeHz;
            const double step = 2 * std::numbers::pi * hz / rate;
            const double cycles = std::fmod(double(first) * hz / rate, 1.0);
            double s = std::sin(2 * std::numbers::pi * cycles), c = std::cos(2 * std::numbers::pi * cycles);
            const double ds = std::sin(step), dc = std::cos(step);
            for (int i = 0; i < blockFrames; ++i) {
                out[2 * i + side] = float(0.5 * s);
                const double ns = s * dc + c * ds;
                c = c * dc - s * ds;
                s = ns;
            }
        }
        AudioSample sample{AudioFormat{rate, AudioFormat::SampleType::floatingPoint, 32, true, 2}, blockFrames, bytes,
                           hostSeconds(hostTimeOf(first) + jitterMs * 1e-3 * noise.next())};
        ++block;
        return sample;
    }
};

// Host time to file time and back, given the origin and the pauses (host times).
struct Segments {
    double origin = 0;
    std::vector<std::pair<double, double>> pauses; // (pause, resume)

    // The paused time before `host`; a time inside a pause counts with what came before.
    double pausedBefore(double host) const
    {
        double total = 0;
        for (const auto& [p, r] : pauses)
            if (host >= r)
                total += r - std::max(p, origin);
        return total;
    }
    // Where each resume lands in the file.
    std::vector<double> resumeFileTimes() const
    {
        std::vector<double> times;
        for (const auto& [p, r] : pauses)
            times.push_back(p - origin - pausedBefore(p));
        return times;
    }
    // The host time a file time was recorded at.
    double hostOf(double fileTime) const
    {
        double paused = 0;
        for (const auto& [p, r] : pauses) {
            if (fileTime < p - origin - paused)
                break;
            paused += r - p;
        }
        return fileTime + origin + paused;
    }
};

// Checks one channel of the mixed audio as it arrives.
struct ChannelCheck {
    Signal signal = Signal::none;
    const SyntheticSource* source = nullptr;
    const Segments* segments = nullptr;
    std::vector<double> boundaries; // file times where the content may jump (resumes)

    int64_t frame = 0;
    float previous = 0;
    bool heard = false;
    int64_t silentRun = 0;
    int64_t longestSilence = 0; // frames
    std::optional<double> lastCrossing;
    double worstToneSpacing = 0; // frames away from one period
    double worstOffset = 0;      // seconds, timecode against the host clock
    double lastOffset = 0;
    std::optional<double> previousOffset;
    double worstOffsetStep = 0; // seconds, between neighbouring timecode crossings
    int crossings = 0;

    bool boundaryBetween(double a, double b) const
    {
        for (double t : boundaries)
            if (t >= a - 0.03 && t <= b + 0.03)
                return true;
        return false;
    }

    void feed(float v)
    {
        const int64_t k = frame++;
        if (signal == Signal::none)
            return;
        if (std::abs(v) > 1e-3f)
            heard = true;
        // Silence inside the tone: a gap.
        if (signal == Signal::tone && heard) {
            silentRun = std::abs(v) < 1e-4f ? silentRun + 1 : 0;
            longestSilence = std::max(longestSilence, silentRun);
        }
        if (previous < 0 && v >= 0 && k > 0) {
            const double at = double(k - 1) + double(previous) / double(previous - v); // file frames
            crossing(at);
        }
        previous = v;
    }

    void crossing(double at)
    {
        ++crossings;
        if (signal == Signal::tone) {
            if (lastCrossing && !boundaryBetween(*lastCrossing / fileRate, at / fileRate) && at > 4800)
                worstToneSpacing = std::max(worstToneSpacing, std::abs(at - *lastCrossing - fileRate / toneHz));
            lastCrossing = at;
            return;
        }
        // Which crossing of the source this is, and where it belongs in the file.
        const double fileTime = at / fileRate;
        const double host = segments->hostOf(fileTime);
        const double sourceSeconds = (host - source->firstFrameHost) * (1 + source->ppm * 1e-6);
        const double n = std::round(sourceSeconds * timecodeHz);
        const double crossingHost = source->hostTimeOf(std::llround(n * source->rate / timecodeHz));
        const double expected = crossingHost - segments->origin - (host - segments->origin - fileTime);
        const double offset = fileTime - expected;
        lastOffset = offset;
        // A crossing found between the last sample before a join and the first after it
        // belongs to neither side.
        const bool acrossJoin = lastCrossing && boundaryBetween(*lastCrossing / fileRate, fileTime);
        if (!acrossJoin)
            worstOffset = std::max(worstOffset, std::abs(offset));
        if (previousOffset && !acrossJoin)
            worstOffsetStep = std::max(worstOffsetStep, std::abs(offset - *previousOffset));
        previousOffset = offset;
        lastCrossing = at;
    }
};

struct DriftCase {
    const char* name;
    std::vector<SyntheticSource> sources;
    int pauses;
    double minutes = 60;
};

void PrintTo(const DriftCase& c, std::ostream* out) { *out << c.name; }

// Records `minutes` of simulated time: a first complete frame, then the idle frames a
// still screen gives (one a second), the sources' blocks in delivery order, and the
// pauses spread over the recording (each 2 s long).
void runDriftCase(const DriftCase& c)
{
    SCOPED_TRACE(c.name);
    const bool system = std::any_of(c.sources.begin(), c.sources.end(),
                                    [](const auto& s) { return s.output == StreamOutputType::audio; });
    const bool microphone = std::any_of(c.sources.begin(), c.sources.end(),
                                        [](const auto& s) { return s.output == StreamOutputType::microphone; });
    Fixture f(system, microphone);
    Noise noise;
    constexpr double jitterMs = 0.5;
    const double origin = 1000.0;
    const double end = origin + c.minutes * 60;
    std::vector<SyntheticSource> sources = c.sources;

    Segments segments{origin, {}};
    std::vector<std::pair<double, double>> asked; // the user's pause and resume moments
    // The engine cuts and joins at the first frame within its join wait of the moment
    // (the idle frames come once a second), or else at the moment itself.
    const auto atFrame = [&](double t) {
        const double frame = origin + std::ceil(t - origin);
        return frame - t < RecordingEngine::joinWaitSeconds ? frame : t;
    };
    for (int i = 1; i <= c.pauses; ++i) {
        const double p = origin + (end - origin) * i / (c.pauses + 1) + 0.0123 * i;
        asked.push_back({p, p + 2.0});
        segments.pauses.push_back({atFrame(p), atFrame(p + 2.0)});
    }
    ChannelCheck checks[2];
    for (int side = 0; side < 2; ++side) {
        for (const auto& s : sources) {
            const Signal signal = side == 0 ? s.left : s.right;
            if (signal != Signal::none) {
                checks[side].signal = signal;
                checks[side].source = &s;
            }
        }
        checks[side].segments = &segments;
        checks[side].boundaries = segments.resumeFileTimes();
    }
    f.log->onAudio = [&](const AudioMixer::Block& block) {
        for (std::size_t i = 0; i + 1 < block.samples.size(); i += 2) {
            checks[0].feed(block.samples[i]);
            checks[1].feed(block.samples[i + 1]);
        }
    };

    auto frame = VideoFrame::create(16, 16);
    f.clock.set(origin);
    f.stream().video(frame, origin, FrameStatus::complete);
    double nextIdle = origin + 1;
    std::size_t nextPauseEvent = 0; // even: a pause, odd: its resume
    auto pauseEventTime = [&](std::size_t i) {
        if (i / 2 >= asked.size())
            return double(INFINITY);
        return i % 2 ? asked[i / 2].second : asked[i / 2].first;
    };
    std::vector<double> deliveries;
    for (auto& s : sources)
        deliveries.push_back(s.nextDelivery(noise));

    for (;;) {
        const auto soonest = std::min_element(deliveries.begin(), deliveries.end());
        const double at = std::min({*soonest, nextIdle, pauseEventTime(nextPauseEvent)});
        if (at >= end)
            break;
        f.clock.set(at);
        if (at == pauseEventTime(nextPauseEvent)) {
            if (nextPauseEvent++ % 2 == 0)
                f.engine->pause();
            else
                f.engine->resume();
        } else if (at == nextIdle) {
            f.stream().video(nullptr, at, FrameStatus::idle);
            nextIdle += 1;
        } else {
            SyntheticSource& s = sources[std::size_t(soonest - deliveries.begin())];
            s.lastDelivery = at;
            f.stream().audioInOrder(s.output, s.makeBlock(noise, jitterMs));
            *soonest = s.nextDelivery(noise);
        }
    }
    f.clock.set(end);
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(f.stop()));

    const double recorded = end - origin - 2.0 * c.pauses;
    EXPECT_NEAR(double(f.log->audioFrames) / fileRate, recorded, 0.3);
    for (const ChannelCheck& check : checks) {
        if (check.signal == Signal::none)
            continue;
        std::printf("  %s: longest silence %lld frames, worst tone spacing %.3f frames, worst offset %.2f ms, "
                    "end offset %+.2f ms, worst offset step %.3f ms\n",
                    c.name, (long long)check.longestSilence, check.worstToneSpacing, check.worstOffset * 1e3,
                    check.lastOffset * 1e3, check.worstOffsetStep * 1e3);
        EXPECT_GT(check.crossings, int(recorded * (check.signal == Signal::tone ? toneHz : timecodeHz) * 0.99));
        if (check.signal == Signal::tone) {
            EXPECT_LT(check.longestSilence, 48) << "a gap of " << check.longestSilence << " frames";
            EXPECT_LT(check.worstToneSpacing, 1.0) << "a jump inside the tone";
        } else {
            EXPECT_LT(check.worstOffset, 0.005) << "offset to the host clock";
            EXPECT_LT(std::abs(check.lastOffset), 0.005) << "offset at the end";
            EXPECT_LT(check.worstOffsetStep, 0.0005) << "a jump of " << check.worstOffsetStep * 1e3 << " ms";
        }
    }
    if (checks[0].signal == Signal::timecode && checks[1].signal == Signal::timecode) {
        EXPECT_LT(std::abs(checks[0].lastOffset - checks[1].lastOffset), 0.005) << "the sources apart in the mix";
    }
    // The picture stands still all along: repeated about every half second (at the
    // first sound block after that, so up to a block later).
    std::lock_guard lock(f.log->mutex);
    for (std::size_t i = 1; i < f.log->videoTimes.size(); ++i)
        ASSERT_LE((f.log->videoTimes[i] - f.log->videoTimes[i - 1]).seconds(), 0.62) << "frame " << i;
}

using T = StreamOutputType;

// Each case simulates up to an hour of blocks; as separate tests they run side by side.
class DriftingSources : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftingSources, StayContiguousAndOnTheHostClockForAnHour) { runDriftCase(GetParam()); }

constexpr double driftOrigin = 1000.0;

const DriftCase driftCases[] = {
    {"system audio 300 ppm fast, 10 ms blocks",
     {{T::audio, 48000, +300, 480, Signal::tone, Signal::timecode, driftOrigin - 0.3}},
     0},
    {"microphone 300 ppm slow, 44.1 kHz in 100 ms blocks",
     {{T::microphone, 44100, -300, 4410, Signal::tone, Signal::timecode, driftOrigin - 0.25}},
     0},
    {"system audio 300 ppm fast with 20 pauses",
     {{T::audio, 48000, +300, 480, Signal::tone, Signal::timecode, driftOrigin - 0.3}},
     20},
    {"two sources drifting apart stay aligned in the mix, 20 pauses",
     {{T::audio, 48000, +300, 480, Signal::timecode, Signal::none, driftOrigin - 0.3},
      {T::microphone, 44100, -300, 1024, Signal::none, Signal::timecode, driftOrigin - 0.2}},
     20},
    {"a microphone that hands over 2 s at once beside system audio, 10 minutes",
     {{T::audio, 48000, +300, 480, Signal::timecode, Signal::none, driftOrigin - 0.3},
      {T::microphone, 48000, -300, 480, Signal::none, Signal::timecode, driftOrigin - 0.2, 96000}},
     0,
     10},
};

std::string driftCaseName(const ::testing::TestParamInfo<DriftCase>& info)
{
    static const char* const names[] = {"SystemAudioFast", "MicrophoneSlowIn100msBlocks", "SystemAudioWithPauses",
                                        "TwoSourcesApartInTheMix", "MicrophoneHandingOver2sAtOnce"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(RecordingEngineClock, DriftingSources, ::testing::ValuesIn(driftCases), driftCaseName);

// ---------------------------------------------------------------------------------------
// Still-picture repeat

TEST(RecordingEngineClock, RepeatForTheSoundNeverShutsOutANewerPicture)
{
    Fixture f(true, false);
    auto a = VideoFrame::create(16, 16);
    auto b = VideoFrame::create(16, 16);
    const double origin = 100.0;
    f.clock.set(origin);
    f.stream().video(a, origin, FrameStatus::complete);
    // 0.6 s of sound while the screen stands still: picture A is repeated.
    for (int i = 0; i < 61; ++i) {
        auto bytes = std::make_shared<std::vector<std::byte>>(480 * 2 * sizeof(float));
        f.clock.set(origin + 0.01 * (i + 1));
        f.stream().audio(T::audio, AudioSample{AudioFormat{48000, AudioFormat::SampleType::floatingPoint, 32, true, 2},
                                               480, bytes, hostSeconds(origin + 0.01 * i)});
    }
    {
        std::lock_guard lock(f.log->mutex);
        ASSERT_GE(f.log->videoTimes.size(), 2u);
        EXPECT_EQ(f.log->videoFrames.back(), a.get());
    }
    // Picture B was grabbed at 0.45 s, before the repeat's time, but delivered only now.
    f.stream().video(b, origin + 0.45, FrameStatus::complete);
    std::lock_guard lock(f.log->mutex);
    EXPECT_EQ(f.log->videoFrames.back(), b.get()) << "the newer picture was refused";
    EXPECT_NEAR(f.log->videoTimes.back().seconds(), 0.6, 0.15);
}

TEST(RecordingEngineClock, AStillScreenWithoutSoundIsRepeatedEveryHalfSecond)
{
    Fixture f(false, false);
    auto a = VideoFrame::create(16, 16);
    const double origin = 100.0;
    f.clock.set(origin);
    f.stream().video(a, origin, FrameStatus::complete);
    // A still screen: only the capture's idle notices, one a second.
    for (int i = 1; i <= 2; ++i) {
        f.clock.set(origin + i);
        f.stream().video(nullptr, origin + i, FrameStatus::idle);
    }
    f.clock.set(origin + 2.3);
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(f.stop()));
    // The last picture lasts until the stop time.
    std::vector<double> times;
    for (const MediaTime& t : f.log->videoTimes)
        times.push_back(t.seconds());
    EXPECT_EQ(times, (std::vector<double>{0, 0.5, 1.0, 1.5, 2.0}));
    EXPECT_NEAR(f.log->finishedAt->seconds(), 2.3, 1e-9);
}

} // namespace
