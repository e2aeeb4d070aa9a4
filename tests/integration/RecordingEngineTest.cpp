// The recording engine with the real capture service, encoder and sound server on the
// private desktop; every file is read back with ffprobe, ffmpeg or MediaProbe.

#include "support/TestSupport.h"
#include "X11TestWindows.h"

#include "media/FFmpegRecordingBackend.h"
#include "media/MediaProbe.h"
#include "pipeline/RecordingEngine.h"
#include "x11/X11CaptureService.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// QApplication: the other tests of this program show widgets in the same process.
QApplication& app() { return testApplication<QApplication>(); }

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Keeps the main thread's event loop turning, where the engine reports an unexpected stop.
template <class Done>
bool pumpUntil(Done done, double seconds)
{
    const auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pump(double seconds)
{
    pumpUntil([] { return false; }, seconds);
}

std::string run(const std::string& command, int* exitCode = nullptr) { return runCommand(command, exitCode); }

std::string quoted(const fs::path& p)
{
    std::string q(1, '\'');
    q += p.string();
    q += '\'';
    return q;
}

struct VideoInfo {
    std::string codec;
    int width = 0;
    int height = 0;
};

VideoInfo videoInfo(const fs::path& file)
{
    std::istringstream in(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " +
                              quoted(file)));
    VideoInfo info;
    std::string line;
    if (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        fields >> info.codec >> info.width >> info.height;
    }
    return info;
}

// Presentation times of the video packets, in file order.
std::vector<double> videoPacketTimes(const fs::path& file)
{
    std::istringstream in(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + quoted(file)));
    std::vector<double> times;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A")
            times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

// The first audio track decoded to mono 48 kHz.
std::vector<int16_t> decodedAudio(const fs::path& file)
{
    const std::string bytes = run("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

struct ToneFacts {
    double rms = 0;
    double frequency = 0;
};

// Loudness over the whole span; pitch as the median over its loud 0.2 s windows, so a
// short dropout of the player (AAC turns silence into low noise full of sign changes)
// cannot pass for a wrong pitch, while a resampling fault shifts every window.
ToneFacts analyse(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    ToneFacts facts;
    if (to <= from + 1 || to > samples.size())
        return facts;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    facts.rms = std::sqrt(sum / double(to - from));

    constexpr size_t window = 9600;
    std::vector<double> pitches;
    for (size_t start = from; start + window <= to; start += window) {
        double power = 0;
        int crossings = 0;
        for (size_t i = start; i < start + window; ++i) {
            power += double(samples[i]) * samples[i];
            if (i > start && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        if (std::sqrt(power / window) > 1500)
            pitches.push_back(crossings / 2.0 / (double(window) / 48000));
    }
    if (!pitches.empty()) {
        std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
        facts.frequency = pitches[pitches.size() / 2];
    }
    return facts;
}

// The amplitude of one frequency in the samples (Goertzel), in sample units.
double toneAmplitude(const std::vector<int16_t>& samples, size_t from, size_t to, double frequency)
{
    if (to <= from || to > samples.size())
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

void wakeSink(const char* sink)
{
    run(std::string("pactl suspend-sink ") + sink + " 1; pactl suspend-sink " + sink + " 0");
}

// A sine played into a sink by pacat, from a raw file, until destroyed. The stream asks
// for a short latency and the sink is restarted under it: an idle null sink renders up to
// 2 s ahead, and its monitor's frames are then dated that far in the future. `asAPlayer`:
// played as an ordinary player does instead (the server's default latency, the sink left
// as it runs), so the sink still renders far ahead.
class Tone {
public:
    Tone(const fs::path& folder, double frequency, const char* sink, double seconds = 8, bool asAPlayer = false)
    {
        const fs::path raw = folder / ("tone-" + std::to_string(int(frequency)) + ".raw");
        {
            std::ofstream out(raw, std::ios::binary);
            const auto count = size_t(seconds * 48000);
            std::vector<int16_t> samples(count);
            for (size_t i = 0; i < count; ++i)
                samples[i] = int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * frequency * double(i) / 48000)));
            out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
        }
        const std::string device = std::string("--device=") + sink;
        const std::string file = raw.string();
        std::vector<const char*> args{"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=1", device.c_str()};
        if (!asAPlayer)
            args.push_back("--latency-msec=30");
        args.push_back(file.c_str());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char* const*>(args.data()), environ) != 0)
            pid_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!asAPlayer)
            wakeSink(sink);
    }
    ~Tone()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

CaptureDisplay primaryDisplay()
{
    X11CaptureService service;
    std::string error;
    auto content = service.shareableContent(&error);
    EXPECT_TRUE(content && !content->displays.empty()) << error;
    return content && !content->displays.empty() ? content->displays.front() : CaptureDisplay{};
}

class RecordingEngineIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_'); // parameterised names
        folder = fs::temp_directory_path() / ("tandry-engine-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "movie.mp4";
    }
    void TearDown() override
    {
        if (engine)
            QCoro::waitFor(engine->cancel());
        engine.reset();
        fs::remove_all(folder);
    }

    RecordingConfiguration configuration(int width, int height, bool systemAudio = false, bool microphone = false)
    {
        RecordingConfiguration c;
        c.outputURL = file;
        c.pixelWidth = width;
        c.pixelHeight = height;
        c.fps = 30;
        c.codec = VideoCodec::h264;
        c.captureSystemAudio = systemAudio;
        c.captureMicrophone = microphone;
        c.showsCursor = false;
        return c;
    }

    // Starts the engine; true once frames flow.
    bool start(const RecordingConfiguration& c, const ContentFilter& filter)
    {
        engine = RecordingEngine::create(c, FFmpegRecordingBackend::make(capture));
        engine->onUnexpectedStop = [this](RecordingOutcome outcome) { unexpected = std::move(outcome); };
        auto failure = QCoro::waitFor(engine->start(filter));
        EXPECT_FALSE(failure) << (failure ? RecordingEngine::message(*failure) : "");
        startedAt = Clock::now();
        return !failure;
    }

    // Stops and expects the finished file; the recorded wall time goes to `seconds`.
    fs::path stop(double* seconds = nullptr)
    {
        if (seconds)
            *seconds = secondsSince(startedAt);
        const RecordingOutcome outcome = QCoro::waitFor(engine->stop());
        engine.reset();
        if (const auto* error = std::get_if<TandryError>(&outcome)) {
            ADD_FAILURE() << "stop failed: " << error->message();
            return {};
        }
        return std::get<fs::path>(outcome);
    }

    fs::path folder;
    fs::path file;
    X11CaptureService capture;
    std::shared_ptr<RecordingEngine> engine;
    std::optional<RecordingOutcome> unexpected;
    Clock::time_point startedAt;
};

struct DisplayCase {
    const char* name;
    VideoCodec codec;
    const char* codecName; // as ffprobe names it
    int width;
    int height;
};

// Test names show the case, not its bytes.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class RecordingEngineIntegrationDisplay : public RecordingEngineIntegration,
                                          public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(RecordingEngineIntegrationDisplay, IsCappedAtTheFrameRateAndLastsAsLongAsRecorded)
{
    const DisplayCase& param = GetParam();
    Animator animator(200, 200, 300, 200);
    // A still marker near the far corner: scaled, not cropped, it stays at the same fraction.
    TestWindows windows;
    const auto marker = windows.create(1500, 800, 240, 160, 0x00c000);
    windows.settle(100);
    RecordingConfiguration c = configuration(param.width, param.height);
    c.codec = param.codec;
    ASSERT_TRUE(start(c, ContentFilter::display(primaryDisplay())));
    pump(2);
    double recorded = 0;
    const fs::path movie = stop(&recorded);
    ASSERT_EQ(movie, file);
    windows.destroy(marker);

    const VideoInfo info = videoInfo(movie);
    EXPECT_EQ(info.codec, param.codecName);
    const auto image = MediaProbe::frameImage(movie, 1, QSize(param.width, param.height));
    ASSERT_TRUE(image);
    const double scale = param.width / 1920.0;
    const QColor centre = image->pixelColor(int(1620 * scale), int(880 * scale));
    EXPECT_TRUE(centre.green() > 150 && centre.red() < 60 && centre.blue() < 60)
        << "marker missing: " << centre.name().toStdString();
    EXPECT_EQ(info.width, param.width);
    EXPECT_EQ(info.height, param.height);
    const auto duration = MediaProbe::durationSeconds(movie);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, recorded, 0.3);
    const auto times = videoPacketTimes(movie);
    EXPECT_LE(double(times.size()), 30 * *duration + 2) << "more frames than 30 fps allows";
    // Well above the few repeated stills of a frozen picture, yet a busy encoder may drop some.
    EXPECT_GE(times.size(), 10u) << "an animated screen should give a stream of new frames";
}

// The full display, and the display scaled down as a resolution cap asks.
INSTANTIATE_TEST_SUITE_P(RecordingEngineIntegration, RecordingEngineIntegrationDisplay,
                         ::testing::Values(DisplayCase{"NativeH264", VideoCodec::h264, "h264", 1920, 1080},
                                           DisplayCase{"ScaledHevc", VideoCodec::hevc, "hevc", 1280, 720}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingEngineIntegration, AreaRecordingShowsOnlyTheAreaAtItsSize)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    // The area starts at (600, 300); the red window sits 100 px right and 60 px down in it.
    const auto red = windows.create(700, 360, 120, 80, 0xff0000);
    const auto blue = windows.create(300, 300, 200, 200, 0x0000ff); // outside the area
    windows.settle(100);

    RecordingConfiguration c = configuration(400, 240);
    c.sourceRect = Rect{600, 300, 400, 240};
    ASSERT_TRUE(start(c, ContentFilter::display(primaryDisplay())));
    pump(1);
    const fs::path movie = stop();
    windows.destroy(red);
    windows.destroy(blue);

    const VideoInfo info = videoInfo(movie);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 240);
    const auto image = MediaProbe::frameImage(movie, 0.5, QSize(400, 240));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(400, 240));
    auto near = [](QColor got, int r, int g, int b) {
        return std::abs(got.red() - r) <= 24 && std::abs(got.green() - g) <= 24 && std::abs(got.blue() - b) <= 24;
    };
    for (const QPoint p : {QPoint(105, 65), QPoint(160, 100), QPoint(214, 134)})
        EXPECT_TRUE(near(image->pixelColor(p), 255, 0, 0)) << "red window at " << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(90, 100), QPoint(230, 100), QPoint(160, 50), QPoint(160, 150), QPoint(5, 5)})
        EXPECT_FALSE(near(image->pixelColor(p), 255, 0, 0)) << "no red at " << p.x() << "," << p.y();
    for (int x = 0; x < 400; x += 20)
        for (int y = 0; y < 240; y += 20)
            EXPECT_FALSE(near(image->pixelColor(x, y), 0, 0, 255)) << "blue window outside the area shows at " << x << "," << y;
}

TEST_F(RecordingEngineIntegration, ClosingTheRecordedWindowFinishesAPlayableFile)
{
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const auto target = windows.create(400, 300, 320, 240, 0x00c000, true, "Recorded Window");
    windows.settle(100);
    CaptureWindow window;
    window.windowID = target;
    window.frame = {400, 300, 320, 240};

    ASSERT_TRUE(start(configuration(320, 240), ContentFilter::window(window, 1)));
    pump(1);
    windows.destroy(target);
    ASSERT_TRUE(pumpUntil([&] { return unexpected.has_value(); }, 4)) << "no unexpected stop after the window closed";
    const auto* path = std::get_if<fs::path>(&*unexpected);
    ASSERT_TRUE(path) << std::get<TandryError>(*unexpected).message();
    EXPECT_EQ(*path, file);
    const auto duration = MediaProbe::durationSeconds(*path);
    ASSERT_TRUE(duration);
    EXPECT_GT(*duration, 0.5);
    EXPECT_LT(*duration, 2.5);
    EXPECT_TRUE(MediaProbe::frameImage(*path, 0.2));
    EXPECT_EQ(videoInfo(*path).width, 320);
    // The engine is done: a stop that comes after (the user's, a moment late) is told of the
    // same saved file, which it leaves as it is.
    const RecordingOutcome again = QCoro::waitFor(engine->stop());
    EXPECT_EQ(again, RecordingOutcome(file));
    EXPECT_TRUE(fs::exists(file)) << "a stop after the end must not touch the finished file";
    engine.reset();
}

TEST_F(RecordingEngineIntegration, PauseFreezesTheClockAndLeavesNoGapInTheFile)
{
    // A still screen: during the pause and after it, only repeated pictures carry the video,
    // and they are driven by the audio, which the tone keeps flowing from the first moment.
    Tone tone(folder, 440, "tandry_system_audio");
    ASSERT_TRUE(tone.ok()) << "pacat did not start";
    pump(0.5);
    ASSERT_TRUE(start(configuration(640, 360, true), ContentFilter::display(primaryDisplay())));
    pump(1);
    engine->pause();
    const auto pausedAt = Clock::now();
    const double atPause = engine->elapsedSeconds();
    pump(1.5);
    const double beforeResume = engine->elapsedSeconds();
    EXPECT_NEAR(beforeResume, atPause, 0.05) << "the clock ran while paused";
    EXPECT_NEAR(atPause, 1.0, 0.3);
    engine->resume();
    const double pauseLength = secondsSince(pausedAt);
    pump(1);
    EXPECT_GT(engine->elapsedSeconds(), beforeResume + 0.5) << "the clock did not run again after resume";
    double wall = 0;
    const fs::path movie = stop(&wall);

    const auto duration = MediaProbe::durationSeconds(movie);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, wall - pauseLength, 0.35) << "the pause should be cut out";
    const auto times = videoPacketTimes(movie);
    ASSERT_GE(times.size(), 3u);
    double largestGap = 0;
    for (size_t i = 1; i < times.size(); ++i)
        largestGap = std::max(largestGap, times[i] - times[i - 1]);
    std::ostringstream all;
    for (double t : times)
        all << t << ' ';
    EXPECT_LE(largestGap, 0.6) << "video stalls while audio flows: " << all.str();
    EXPECT_GE(times.back(), *duration - 0.6) << "the last picture is far before the end";
}

struct AudioCase {
    const char* name;
    bool systemAudio;
    bool microphone;
    double systemFrequency; // played into the default sink
    double microphoneFrequency; // played into the feed of the default microphone
    double expectedFrequency; // the only one in the file; 0 when both are
};

// Test names show the case, not its bytes.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class RecordingEngineIntegrationAudio : public RecordingEngineIntegration,
                                        public ::testing::WithParamInterface<AudioCase> {};

// Both sources always sound, each with its own pitch, so a recording of the wrong source,
// or a mix that loses one, shows up as the wrong frequencies.
TEST_P(RecordingEngineIntegrationAudio, RecordsExactlyTheChosenSources)
{
    const AudioCase& param = GetParam();
    Tone system(folder, param.systemFrequency, "tandry_system_audio");
    Tone microphone(folder, param.microphoneFrequency, "tandry_mic_feed");
    ASSERT_TRUE(system.ok() && microphone.ok()) << "pacat did not start";
    pump(0.5);

    ASSERT_TRUE(start(configuration(320, 180, param.systemAudio, param.microphone),
                      ContentFilter::display(primaryDisplay())));
    pump(3);
    const fs::path movie = stop();
    const auto samples = decodedAudio(movie);
    ASSERT_GT(samples.size(), size_t(2.5 * 48000)) << "audio track missing or short";

    // From shortly after the start, when the tone already sounded, to just before the end.
    const ToneFacts early = analyse(samples, 14400, 38400);
    const ToneFacts facts = analyse(samples, 38400, samples.size() - 24000);
    EXPECT_GT(facts.rms, 1500) << "the sound is missing";
    EXPECT_GT(early.rms, 1500) << "the sound starts late in the file";
    if (param.expectedFrequency > 0) {
        EXPECT_NEAR(facts.frequency, param.expectedFrequency, 15);
        EXPECT_NEAR(early.frequency, param.expectedFrequency, 15);
    }
    for (const auto& [frequency, recorded] : {std::pair{param.systemFrequency, param.systemAudio},
                                              std::pair{param.microphoneFrequency, param.microphone}}) {
        const double amplitude = toneAmplitude(samples, 38400, samples.size() - 24000, frequency);
        if (recorded)
            EXPECT_GT(amplitude, 3000) << frequency << " Hz should be in the mix";
        else
            EXPECT_LT(amplitude, 300) << frequency << " Hz should not be in the mix";
    }
}

INSTANTIATE_TEST_SUITE_P(RecordingEngineIntegration, RecordingEngineIntegrationAudio,
                         ::testing::Values(AudioCase{"SystemAudio", true, false, 440, 1000, 440},
                                           AudioCase{"Microphone", false, true, 1000, 440, 440},
                                           AudioCase{"Both", true, true, 440, 1000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sound server may hand a monitor's first sound over a second or two after recording
// began (a null sink renders as far ahead as its player lets it): a recording shorter than
// that still has its audio track, the whole length of the picture.
TEST_F(RecordingEngineIntegration, ShortRecordingsWithSoundKeepTheirAudioTrack)
{
    Tone tone(folder, 440, "tandry_system_audio", 30, true);
    ASSERT_TRUE(tone.ok()) << "pacat did not start";
    pump(0.5);
    for (const int take : {1, 2, 3}) {
        file = folder / ("short-" + std::to_string(take) + ".mp4");
        ASSERT_TRUE(start(configuration(320, 180, true), ContentFilter::display(primaryDisplay())));
        pump(1);
        const fs::path movie = stop();
        ASSERT_FALSE(movie.empty()) << "take " << take;
        const auto duration = MediaProbe::durationSeconds(movie);
        ASSERT_TRUE(duration) << "take " << take;
        const auto samples = decodedAudio(movie);
        EXPECT_NEAR(double(samples.size()) / 48000, *duration, 0.15) << "take " << take << ": the audio track is missing or short";
    }
}

TEST_F(RecordingEngineIntegration, CancelLeavesNoFile)
{
    ASSERT_TRUE(start(configuration(640, 360, true), ContentFilter::display(primaryDisplay())));
    pump(1);
    QCoro::waitFor(engine->cancel());
    engine.reset();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(folder)) << "something was left in the save folder";
}

// The command-line recorder drives the same engine; its exit status tells a script what
// happened.
TEST_F(RecordingEngineIntegration, CommandLineRecordsForTheDurationAndPrintsThePath)
{
    int status = -1;
    const std::string out = run(std::string(TANDRY_RECORD_BINARY) + " --duration 2 --codec h264 --fps 30 --no-cursor --out " +
                                    quoted(file) + " 2>/dev/null",
                                &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, file.string() + "\n");
    EXPECT_EQ(videoInfo(file).codec, "h264");
    const auto duration = MediaProbe::durationSeconds(file);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 2, 0.4);
}

struct CommandLineFailure {
    const char* name;
    const char* arguments;
    int status;
    const char* message; // expected in the error output
};

// Test names show the case, not its bytes.
void PrintTo(const CommandLineFailure& c, std::ostream* os) { *os << c.name; }

class RecordingEngineIntegrationCommandLine : public RecordingEngineIntegration,
                                              public ::testing::WithParamInterface<CommandLineFailure> {};

TEST_P(RecordingEngineIntegrationCommandLine, FailsWithoutAFile)
{
    int status = -1;
    const std::string out = run(std::string(TANDRY_RECORD_BINARY) + " " + GetParam().arguments + " --duration 1 --out " +
                                    quoted(file) + " 2>&1",
                                &status);
    EXPECT_EQ(status, GetParam().status) << out;
    EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    RecordingEngineIntegration, RecordingEngineIntegrationCommandLine,
    ::testing::Values(CommandLineFailure{"UnknownOption", "--bogus", 2, "usage: tandry-record"},
                      CommandLineFailure{"UnsupportedFrameRate", "--fps 25", 2, "usage: tandry-record"},
                      CommandLineFailure{"TwoTargets", "--display 0 --area 0,0,100,100", 2, "usage: tandry-record"},
                      CommandLineFailure{"MissingWindow", "--window 0x7ffffff0", 1, "no longer available"},
                      CommandLineFailure{"MissingDisplay", "--display 7", 1, "There is no display 7."}),
    [](const auto& info) { return std::string(info.param.name); });

// Every option of the command-line recorder, written as "--opt V" and as "--opt=V", reaches
// the recording: none is read by Qt as one of its own ("--display" names an X display to a
// GUI application), and none is refused for its form.
struct OptionForms {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options; // an empty value: a flag; "{window}": the test window
    std::string codec;
    int width = 0, height = 0; // 0: smaller than the display
    bool audio = false;
};

void PrintTo(const OptionForms& c, std::ostream* os) { *os << c.name; }

class RecordingEngineIntegrationOptionForms
    : public RecordingEngineIntegration,
      public ::testing::WithParamInterface<std::tuple<OptionForms, bool /* joined */>> {};

TEST_P(RecordingEngineIntegrationOptionForms, TakesEachOptionSpacedAndJoined)
{
    const auto& [c, joined] = GetParam();
    TestWindows windows;
    ASSERT_TRUE(windows.ok());
    const auto window = windows.create(300, 300, 400, 300, 0x20a040, false, "Option Forms Window");
    windows.settle();

    std::vector<std::pair<std::string, std::string>> options = c.options;
    options.emplace_back("--out", file.string());
    std::string command = TANDRY_RECORD_BINARY;
    for (auto [option, value] : options) {
        if (value == "{window}")
            value = std::to_string(window);
        command += " " + (value.empty() ? option : joined ? quoted(fs::path(option + "=" + value)) : option + " " + quoted(fs::path(value)));
    }
    int status = -1;
    const std::string out = run(command + " 2>&1", &status);
    windows.destroy(window);
    ASSERT_EQ(status, 0) << command << "\n" << out;
    const VideoInfo info = videoInfo(file);
    EXPECT_EQ(info.codec, c.codec);
    if (c.width) {
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    } else {
        EXPECT_GT(info.width, 0);
        EXPECT_LT(info.width, 1920) << "the display was recorded, not the window";
    }
    const std::string audio = run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + quoted(file));
    EXPECT_EQ(audio, c.audio ? "aac\n" : "") << command;
}

INSTANTIATE_TEST_SUITE_P(
    RecordingEngineIntegration, RecordingEngineIntegrationOptionForms,
    ::testing::Combine(
        ::testing::Values(
            OptionForms{"Display",
                        {{"--display", "0"}, {"--fps", "30"}, {"--codec", "h264"}, {"--resolution", "720p"}, {"--duration", "1"}},
                        "h264", 1280, 720},
            OptionForms{"Area",
                        {{"--area", "100,100,320,240"}, {"--codec", "hevc"}, {"--no-cursor", ""}, {"--duration", "1"}},
                        "hevc", 320, 240},
            OptionForms{"Window", {{"--window", "{window}"}, {"--codec", "h264"}, {"--duration", "1"}}, "h264"},
            OptionForms{"Sound",
                        {{"--area", "0,0,200,200"}, {"--mic", "tandry_test_mic"}, {"--system-audio", ""},
                         {"--codec", "h264"}, {"--duration", "2"}},
                        "h264", 200, 200, true}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Joined" : "Spaced");
    });

// The forms that take no value, or must stand alone, are still checked.
INSTANTIATE_TEST_SUITE_P(
    RecordingEngineIntegrationForms, RecordingEngineIntegrationCommandLine,
    ::testing::Values(CommandLineFailure{"FlagWithAValue", "--system-audio=yes", 2, "usage: tandry-record"},
                      CommandLineFailure{"JoinedMissingDisplay", "--display=7", 1, "There is no display 7."},
                      CommandLineFailure{"JoinedEmptyMicrophone", "--mic=", 2, "usage: tandry-record"}),
    [](const auto& info) { return std::string(info.param.name); });

// --recover in both forms reads the file named, and says what is wrong with it.
TEST_F(RecordingEngineIntegration, RecoverTakesItsFileSpacedAndJoined)
{
    for (const std::string form : {" --recover ", " --recover="}) {
        int status = -1;
        const std::string out = run(std::string(TANDRY_RECORD_BINARY) + form + quoted(folder / "missing.mp4") + " 2>&1", &status);
        EXPECT_EQ(status, 1) << form << ": " << out;
        EXPECT_EQ(out.find("usage:"), std::string::npos) << form << ": " << out;
    }
}

} // namespace
