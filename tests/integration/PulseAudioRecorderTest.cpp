// PulseAudioRecorder against the private desktop's real sound server: default sink
// tandry_system_audio (its monitor is system audio), default source tandry_test_mic fed by
// the sink tandry_mic_feed. Tones are played with pacat and recognised by frequency, so
// a recorder on the wrong source, a misdescribed format or a broken block sequence shows.

#include "support/TestSupport.h"
#include "desktop/DesktopPermissions.h"
#include "pulse/PulseAudioRecorder.h"
#include "pulse/PulseSourceMonitor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here so the Child constructor can append the test's own environment after any extra
// entries it is given.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = PulseAudioRecorder::Kind;

// One millisecond in nanoseconds, the unit that host-timescale values are compared in below, e.g.
// a lag bound of 500 * msNs.
constexpr int64_t msNs = 1'000'000;

int64_t nowNs()
{
    // The current host time in the host timescale, the same scale that expectSteady converts
    // presentation stamps to, so arrival times and stamps can be subtracted directly.
    return MediaTime::hostNow().convertScale(MediaTime::hostTimescale).value();
}

// Standard error too: the tests show what a failing command said.
std::string run(const std::string& command, int* status = nullptr) { return runCommand(command + " 2>&1", status); }

fs::path makeTempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so after a successful call the pattern string
    // is the new directory's path.
    std::string pattern = (fs::temp_directory_path() / "tandry-pulse-test.XXXXXX").string();
    // An empty path on failure; callers assert that the result is not empty before using it.
    return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A child process, ended (TERM, then KILL) and reaped when this goes away.
class Child {
public:
    // Spawns argv[0], looked up on PATH. Standard input reads /dev/null, and standard output and
    // error both go to log, which is truncated first. If the spawn fails, pid_ stays -1 and
    // started() reports false.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
          const fs::path& log = "/dev/null")
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The extra entries come first, so an extra HOME or XDG_RUNTIME_DIR overrides the
        // inherited value of the same name.
        std::vector<std::string> envStrings(extraEnv);
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e); // earlier entries win for getenv
        std::vector<char*> env;
        for (auto& e : envStrings)
            env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in order, so descriptor 2 is duplicated from the log that was already
        // opened on 1. Both streams share one file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Running end in the destructor means a test that returns early on a failed assertion still
    // leaves no player or server running.
    ~Child() { end(SIGTERM); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends signal, then polls without blocking every 20 ms for up to 100 tries, about two
    // seconds. A child still running after that is killed and reaped with a blocking wait. pid_
    // ends at -1 on every path, so a later call, including the destructor's, does nothing.
    void end(int signal)
    {
        // This also covers a spawn that failed.
        if (pid_ <= 0)
            return;
        kill(pid_, signal);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A sine tone of `hz` at half scale, 48 kHz stereo s16le, played into `sink` for a few
// seconds (longer than any test waits).
class Tone {
public:
    // Writes eight seconds of frames (rate * 8) to a raw file in a fresh temporary directory, then
    // plays that file with pacat. A non-empty server makes pacat use that server instead of the
    // default one.
    Tone(const std::string& sink, double hz, const std::string& server = {})
    {
        dir_ = makeTempDir();
        const fs::path file = dir_ / "tone.raw";
        {
            std::ofstream out(file, std::ios::binary);
            constexpr int rate = 48000;
            for (int i = 0; i < rate * 8; ++i) {
                // 16384 is half of the 16-bit full scale of 32768. At the sine's peak v is 16384,
                // which firstChannel reads back as 0.5.
                const auto v = int16_t(std::lround(16384.0 * std::sin(2 * std::numbers::pi * hz * i / rate)));
                // The same value is written twice: the left and right channels of one interleaved
                // stereo frame.
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
        std::vector<std::string> argv{"pacat",          "--playback",    "--raw",          "--device=" + sink,
                                      "--format=s16le", "--rate=48000",  "--channels=2",   "--latency-msec=100"};
        if (!server.empty())
            argv.push_back("--server=" + server);
        argv.push_back(file.string());
        // Constructing the Child spawns pacat at once. The file is already complete, because the
        // ofstream was closed when its block ended.
        player_.emplace(argv);
    }
    ~Tone()
    {
        // The player is stopped and reaped before its file and directory are removed.
        player_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

private:
    fs::path dir_;
    std::optional<Child> player_;
};

// One delivered block, together with the host time at which it reached the handler.
struct Received {
    AudioSample sample;
    int64_t receivedNs = 0;
};

// Collects what a recorder delivers, and notes any delivery after `closed()`.
class Capture {
public:
    // Runs in the recorder's callback before the block is kept; `index` counts from 0.
    std::function<void(size_t index)> beforeKeeping;

    // The hook runs outside the lock, so a sleeping hook stalls the recorder's callback without
    // blocking readers. The arrival time is taken before locking. A delivery after close() is
    // still stored, but it is also counted in lateCalls_.
    PulseAudioRecorder::SampleHandler handler()
    {
        return [this](const AudioSample& sample) {
            // count() takes the mutex itself. std::mutex is not recursive, so this call must stay
            // before the lock_guard below.
            if (beforeKeeping)
                beforeKeeping(count());
            const int64_t now = nowNs();
            std::lock_guard guard(mutex_);
            if (closed_)
                ++lateCalls_;
            received_.push_back({sample, now});
            changed_.notify_all();
        };
    }
    // Failure messages are kept in delivery order. waitUntil predicates see them next to the
    // received blocks.
    PulseAudioRecorder::FailureHandler failureHandler()
    {
        return [this](const std::string& message) {
            std::lock_guard guard(mutex_);
            failures_.push_back(message);
            changed_.notify_all();
        };
    }

    // Returns a copy taken under the lock, so a test can inspect the blocks while the callback
    // thread keeps appending.
    std::vector<Received> snapshot() const
    {
        std::lock_guard guard(mutex_);
        return received_;
    }
    std::vector<std::string> failures() const
    {
        std::lock_guard guard(mutex_);
        return failures_;
    }
    size_t count() const
    {
        std::lock_guard guard(mutex_);
        return received_.size();
    }
    void close()
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
    }
    int lateCalls() const
    {
        std::lock_guard guard(mutex_);
        return lateCalls_;
    }

    // The predicate gets received_ and failures_ while the mutex is held. It is re-evaluated only
    // on a notify from a delivery, or on a spurious wakeup. A predicate that reads other state,
    // such as recorder.sourceName(), therefore depends on blocks continuing to arrive. Returns
    // false if the timeout passes with the predicate still false.
    template <class Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(received_, failures_); });
    }

private:
    // Mutable so that the const readers and waitUntil can lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Received> received_;
    std::vector<std::string> failures_;
    bool closed_ = false;
    int lateCalls_ = 0;
};

double seconds(const AudioSample& s)
{
    // The block's length in seconds, e.g. 480 frames at 48000 Hz gives 0.01.
    return double(s.frameCount) / s.format->sampleRate;
}

// Channel 0 of a block as floats in −1 … 1, read as its format says.
std::vector<float> firstChannel(const AudioSample& s)
{
    std::vector<float> out;
    const AudioFormat& f = *s.format;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data->data());
    // The stride covers one frame across all channels; only the first sample of each frame is
    // read. For s16 stereo the stride is 2 * 2 = 4 bytes.
    const size_t stride = size_t(f.bytesPerSample()) * size_t(f.channels);
    for (int64_t i = 0; i < s.frameCount; ++i) {
        const uint8_t* p = bytes + size_t(i) * stride;
        float v = 0;
        if (f.sampleType == AudioFormat::SampleType::floatingPoint) {
            // Float samples are copied as their raw four bytes and are already in the range −1 …
            // 1.
            std::memcpy(&v, p, 4);
        } else if (f.bitsPerSample == 8) {
            // 8-bit samples are unsigned, with 128 as silence: byte 0 reads as −1.0 and byte 255
            // as 127/128.
            v = float(int(p[0]) - 128) / 128.0f;
        } else if (f.bitsPerSample == 16) {
            int16_t x;
            std::memcpy(&x, p, 2);
            v = float(x) / 32768.0f;
        } else if (f.bitsPerSample == 24) {
            // The three little-endian bytes are placed in the top of a 32-bit word, and the
            // arithmetic shift right by 8 restores the sign. Bytes 00 00 80 give −8388608, which
            // reads as −1.0.
            const int32_t x = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            v = float(x) / 8388608.0f;
        } else if (f.bitsPerSample == 32) {
            int32_t x;
            std::memcpy(&x, p, 4);
            // The division by 2^31 is done in double, and only the result is rounded to float.
            v = float(double(x) / 2147483648.0);
        }
        // Any other layout leaves v at 0, so such a block reads as silence and findTone passes
        // over it.
        out.push_back(v);
    }
    return out;
}

double rms(const std::vector<float>& v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    // An empty block gives 0. A half-scale sine, like Tone's, gives about 0.5/√2 ≈ 0.354.
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

// Frequency from the median period between upward zero crossings (interpolated between
// samples), so that a dropout of the player under load does not skew it.
double frequency(const std::vector<float>& v, double rate)
{
    std::vector<double> crossings;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0)
            crossings.push_back(double(i - 1) + double(-v[i - 1]) / double(v[i] - v[i - 1]));
    // Fewer than three crossings give fewer than two periods. The function then returns 0, which
    // fails every frequency check.
    if (crossings.size() < 3)
        return 0;
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    // nth_element puts the element that would be at index size/2 after sorting into that place,
    // without a full sort. For an even count this is the upper middle.
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    // At 48000 Hz a 440 Hz tone has a median period of about 109.09 samples, and 48000 / 109.09 ≈
    // 440.
    return rate / periods[periods.size() / 2];
}

struct ToneRun {
    AudioFormat format;
    std::vector<float> signal;
    double frequency = 0;
    double level = 0;
};

// The latest run of non-silent blocks of one format, delivered at or after `fromNs`,
// once it spans `duration` (its first block, where the tone may begin, left out).
std::optional<ToneRun> findTone(const std::vector<Received>& received, double duration, int64_t fromNs)
{
    // The run is reset whenever a block is quiet (rms under 0.05) or its format differs from the
    // run's. With 10 ms blocks and duration 0.4, the first loud block only fixes the format, and
    // roughly forty more must follow before a result is returned.
    ToneRun run;
    double covered = 0;
    bool skippedFirst = false;
    for (const auto& r : received) {
        // Blocks without a format are skipped without breaking the current run.
        if (r.receivedNs < fromNs || !r.sample.format)
            continue;
        auto block = firstChannel(r.sample);
        // The format is compared only once a run has begun, since run.format is unset before that.
        // The block that changes the format is dropped too, and the next loud block starts a new
        // run.
        if (rms(block) < 0.05 || (skippedFirst && !(*r.sample.format == run.format))) {
            run = {};
            covered = 0;
            skippedFirst = false;
            continue;
        }
        if (!skippedFirst) {
            skippedFirst = true;
            run.format = *r.sample.format;
            continue;
        }
        run.signal.insert(run.signal.end(), block.begin(), block.end());
        covered += seconds(r.sample);
        if (covered >= duration) {
            run.frequency = frequency(run.signal, run.format.sampleRate);
            run.level = rms(run.signal);
            // The first run, in delivery order, that reaches duration is the one returned.
            return run;
        }
    }
    return std::nullopt;
}

// findTone rescans all blocks on every delivery until it finds a tone or the timeout passes. The
// defaults ask for 0.4 s of tone within 6 s. found keeps the last result, which is nullopt on a
// timeout.
std::optional<ToneRun> waitForTone(const Capture& capture, double duration = 0.4, int64_t fromNs = 0,
                                   std::chrono::milliseconds timeout = 6000ms)
{
    std::optional<ToneRun> found;
    capture.waitUntil(
        [&](const std::vector<Received>& received, const auto&) {
            found = findTone(received, duration, fromNs);
            return found.has_value();
        },
        timeout);
    return found;
}

// Blocks of 10 to 20 ms whose stamps advance with their frame counts and stay near the
// moment they arrived.
void expectSteady(const std::vector<Received>& received, size_t begin = 0)
{
    for (size_t i = begin; i < received.size(); ++i) {
        const AudioSample& s = received[i].sample;
        ASSERT_TRUE(s.format) << "block " << i;
        ASSERT_TRUE(s.data);
        // The payload size must match the format: e.g. 480 frames of s16 stereo take 480 * 2 * 2 =
        // 1920 bytes.
        ASSERT_EQ(s.data->size(), size_t(s.frameCount) * size_t(s.format->bytesPerSample() * s.format->channels));
        EXPECT_GE(seconds(s), 0.00999) << "block " << i;
        EXPECT_LE(seconds(s), 0.020) << "block " << i;
        // Arrival time minus the block's stamp, both in the host timescale. It must lie between
        // −50 ms and 500 ms.
        const int64_t lag = received[i].receivedNs - s.presentationTime.convertScale(MediaTime::hostTimescale).value();
        EXPECT_GT(lag, -50 * msNs) << "block " << i << " stamped in the future";
        EXPECT_LT(lag, 500 * msNs) << "block " << i << " stamped long before it arrived";
        // Continuity is checked only between neighbouring blocks of the same format. A switch to a
        // source with another format is not counted as a jump in the stamps.
        if (i > begin && *received[i - 1].sample.format == *s.format) {
            const AudioSample& previous = received[i - 1].sample;
            const double step = (s.presentationTime - previous.presentationTime).seconds();
            // Each stamp must advance by the previous block's length, within 20 ms; e.g. 10 ms
            // after a 480-frame block at 48 kHz.
            EXPECT_NEAR(step, seconds(previous), 0.020) << "between blocks " << i - 1 << " and " << i;
        }
    }
}

std::optional<int> loadModule(const std::string& arguments)
{
    int status = 0;
    // On success, pactl prints the new module's index, which atoi reads. A non-zero exit status
    // gives nullopt.
    const std::string out = run("pactl load-module " + arguments, &status);
    if (status != 0)
        return std::nullopt;
    return std::atoi(out.c_str());
}

// "s16le 2ch 48000Hz" as `pactl list short sources` prints it for `source`.
std::string serverSampleLayout(const std::string& source)
{
    // Splits the listing into lines, and each line into tab-separated fields. Field 1 is the
    // source name and field 3 its sample layout. A source that is not listed gives an empty
    // string.
    const std::string list = run("pactl list short sources");
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = std::min(list.find('\n', at), list.size());
        const std::string line = list.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        size_t f = 0;
        // The comparison is <= so that a trailing empty field is taken too. The loop ends once f
        // has stepped past the line's end.
        while (f <= line.size()) {
            const size_t tab = std::min(line.find('\t', f), line.size());
            fields.push_back(line.substr(f, tab - f));
            f = tab + 1;
        }
        if (fields.size() >= 4 && fields[1] == source)
            return fields[3];
    }
    return {};
}

// A null sink with nobody asking for low latency renders two seconds ahead, and its
// monitor stays silent until that time has passed, even after a recorder asks for 10 ms.
// Suspending and resuming it makes it start over at the latency asked for now.
void renderFromNow(const std::string& sink, const std::string& server = {})
{
    // With a server given, both pactl calls go to that server instead of the one named by
    // PULSE_SERVER.
    const std::string pactl = server.empty() ? "pactl" : "pactl --server=" + server;
    // The resume runs only if the suspend succeeded. Output and exit status are ignored.
    run(pactl + " suspend-sink " + sink + " 1 && " + pactl + " suspend-sink " + sink + " 0");
}

// Loads modules and changes defaults on the shared server; puts everything back.
class PulseAudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test talks to the server named by PULSE_SERVER, so a run without it stops here.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run inside scripts/with-desktop";
    }
    void TearDown() override
    {
        // Modules are unloaded in reverse order of loading, so a remap source goes before the null
        // sink it is built on. The defaults the tests change are then reset.
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
            run("pactl unload-module " + std::to_string(*it));
        run("pactl set-default-sink tandry_system_audio");
        run("pactl set-default-source tandry_test_mic");
    }
    // Records the index for TearDown. A failed load is a non-fatal expectation and returns −1.
    int load(const std::string& arguments)
    {
        const auto index = loadModule(arguments);
        EXPECT_TRUE(index) << arguments;
        if (index)
            modules_.push_back(*index);
        return index.value_or(-1);
    }
    // Removing the index from modules_ keeps TearDown from unloading it a second time.
    void unload(int index)
    {
        run("pactl unload-module " + std::to_string(index));
        std::erase(modules_, index);
    }

    std::vector<int> modules_;
};

TEST_F(PulseAudioRecorderTest, SystemAudioRecordsWhatTheDefaultSinkPlaysInItsOwnFormat)
{
    Capture capture;
    PulseAudioRecorder recorder(Kind::systemAudio, std::nullopt, capture.handler(), capture.failureHandler());
    ASSERT_EQ(recorder.start(), std::nullopt);
    EXPECT_EQ(recorder.sourceName(), "tandry_system_audio.monitor");

    // The sink is reset before the tone starts, so the tone reaches the monitor within
    // waitForTone's six seconds.
    renderFromNow("tandry_system_audio");
    Tone tone("tandry_system_audio", 440);
    const auto heard = waitForTone(capture);
    ASSERT_TRUE(heard) << "no tone in " << capture.count() << " blocks";
    // A 2% tolerance: anything from 431.2 to 448.8 Hz passes.
    EXPECT_NEAR(heard->frequency, 440, 440 * 0.02);
    EXPECT_GT(heard->level, 0.2);

    AudioFormat expected;
    expected.sampleType = AudioFormat::SampleType::integer;
    expected.bitsPerSample = 16;
    expected.sampleRate = 48000;
    expected.channels = 2;
    // This checks the server's own report of the layout, so a mismatch in the next line points at
    // the recorder rather than at the setup.
    ASSERT_EQ(serverSampleLayout("tandry_system_audio.monitor"), "s16le 2ch 48000Hz");
    EXPECT_EQ(heard->format, expected);

    recorder.stop();
    // Every block is checked, including those delivered before the tone began.
    expectSteady(capture.snapshot());
    EXPECT_TRUE(capture.failures().empty());
}

TEST_F(PulseAudioRecorderTest, SystemAudioFollowsTheDefaultSink)
{
    // A 44100 Hz rate makes the switch visible in the delivered format, since the first default
    // sink delivers 48000 Hz.
    load("module-null-sink sink_name=tandry_other_output rate=44100");
    Capture capture;
    PulseAudioRecorder recorder(Kind::systemAudio, std::nullopt, capture.handler(), capture.failureHandler());
    ASSERT_EQ(recorder.start(), std::nullopt);
    ASSERT_EQ(recorder.sourceName(), "tandry_system_audio.monitor");

    run("pactl set-default-sink tandry_other_output");
    // The recorder must move to the new default sink's monitor by itself, without a new start.
    ASSERT_TRUE(capture.waitUntil(
        [&](const auto&, const auto&) { return recorder.sourceName() == "tandry_other_output.monitor"; }, 5000ms));
    // Only blocks delivered after this moment are searched for the new tone.
    const int64_t switched = nowNs();

    renderFromNow("tandry_other_output");
    Tone tone("tandry_other_output", 550);
    const auto heard = waitForTone(capture, 0.4, switched);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->frequency, 550, 550 * 0.02);
    EXPECT_EQ(heard->format.sampleRate, 44100);
    EXPECT_TRUE(capture.failures().empty());
}

struct MicrophoneCase {
    const char* label;
    std::optional<std::string> requested;
};

class PulseAudioRecorderMicrophoneTest : public PulseAudioRecorderTest,
                                         public ::testing::WithParamInterface<MicrophoneCase> {};

TEST_P(PulseAudioRecorderMicrophoneTest, RecordsTheTestMicrophone)
{
    Capture capture;
    // All four cases must end on the test microphone: by name, with no name, with an empty name,
    // and with a name that does not exist.
    PulseAudioRecorder recorder(Kind::microphone, GetParam().requested, capture.handler(), capture.failureHandler());
    ASSERT_EQ(recorder.start(), std::nullopt);
    EXPECT_EQ(recorder.sourceName(), "tandry_test_mic");

    renderFromNow("tandry_mic_feed");
    Tone tone("tandry_mic_feed", 660);
    const auto heard = waitForTone(capture);
    ASSERT_TRUE(heard) << "no tone in " << capture.count() << " blocks";
    EXPECT_NEAR(heard->frequency, 660, 660 * 0.02);
    recorder.stop();
    expectSteady(capture.snapshot());
}

INSTANTIATE_TEST_SUITE_P(PulseAudioMicrophones, PulseAudioRecorderMicrophoneTest,
                         ::testing::Values(MicrophoneCase{"ByName", "tandry_test_mic"},
                                           MicrophoneCase{"Default", std::nullopt},
                                           MicrophoneCase{"EmptyNameMeansDefault", ""},
                                           MicrophoneCase{"MissingNameFallsBackToDefault", "tandry_no_such_mic"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FormatCase {
    const char* label;
    const char* sinkArguments; // how the source is made: its native format
    AudioFormat::SampleType type;
    int bits;
    int rate;
    int channels;
};

class PulseAudioRecorderFormatTest : public PulseAudioRecorderTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PulseAudioRecorderFormatTest, DeliversTheSourceFormatExactlyDescribed)
{
    const FormatCase& c = GetParam();
    // A fresh null sink's monitor is used as the microphone, so the source's native format is
    // whatever sinkArguments sets.
    load(std::string("module-null-sink sink_name=tandry_format_probe ") + c.sinkArguments);
    Capture capture;
    // No failure handler is passed here.
    PulseAudioRecorder recorder(Kind::microphone, "tandry_format_probe.monitor", capture.handler());
    ASSERT_EQ(recorder.start(), std::nullopt);
    ASSERT_EQ(recorder.sourceName(), "tandry_format_probe.monitor");

    renderFromNow("tandry_format_probe");
    Tone tone("tandry_format_probe", 440);
    const auto heard = waitForTone(capture, 0.3);
    ASSERT_TRUE(heard) << "no tone in " << capture.count() << " blocks";
    AudioFormat expected;
    expected.sampleType = c.type;
    expected.bitsPerSample = c.bits;
    expected.sampleRate = c.rate;
    expected.channels = c.channels;
    EXPECT_EQ(heard->format, expected);
    // A misread sample layout gives noise, not a clean tone at the right pitch and level.
    EXPECT_NEAR(heard->frequency, 440, 440 * 0.02);
    // A half-scale sine has rms ≈ 0.354, so these bounds leave room for the server's conversion
    // while still catching a scaled or garbled reading.
    EXPECT_GT(heard->level, 0.1);
    EXPECT_LT(heard->level, 0.8);
    recorder.stop();
    expectSteady(capture.snapshot());
}

using enum AudioFormat::SampleType;
// In the last four rows the expected description differs from the sink's own format: s24-32le as
// 32-bit, s16be as 16-bit, ulaw as 16-bit, and ten channels as two.
INSTANTIATE_TEST_SUITE_P(
    PulseAudioFormats, PulseAudioRecorderFormatTest,
    ::testing::Values(FormatCase{"U8Mono22k", "format=u8 rate=22050 channels=1", integer, 8, 22050, 1},
                      FormatCase{"S24Mono44k", "format=s24le rate=44100 channels=1", integer, 24, 44100, 1},
                      FormatCase{"S32Stereo96k", "format=s32le rate=96000 channels=2", integer, 32, 96000, 2},
                      FormatCase{"Float6Channels", "format=float32le rate=48000 channels=6", floatingPoint, 32, 48000, 6},
                      FormatCase{"S24In32AsS32", "format=s24-32le rate=48000 channels=2", integer, 32, 48000, 2},
                      FormatCase{"BigEndianAsLittle", "format=s16be rate=32000 channels=2", integer, 16, 32000, 2},
                      FormatCase{"MuLawAsS16", "format=ulaw rate=8000 channels=1", integer, 16, 8000, 1},
                      FormatCase{"TenChannelsAsStereo",
                                 "format=s16le rate=48000 channels=10 "
                                 "channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe,"
                                 "side-left,side-right,aux0,aux1",
                                 integer, 16, 48000, 2}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnplugCase {
    const char* label;
    bool byName; // else the unplugged source was the default
};

class PulseAudioRecorderUnplugTest : public PulseAudioRecorderTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(PulseAudioRecorderUnplugTest, AnUnpluggedMicrophoneIsReplacedByTheNewDefault)
{
    load("module-null-sink sink_name=tandry_plug_feed rate=44100");
    // A remapped source on a null sink's monitor is used as a microphone that can be unplugged.
    // Its index is kept so it can be unloaded mid-recording.
    const int mic = load("module-remap-source master=tandry_plug_feed.monitor source_name=tandry_plug_mic");
    // In the default case the new source also becomes the default, so start chooses it without a
    // name.
    if (!GetParam().byName)
        run("pactl set-default-source tandry_plug_mic");

    Capture capture;
    PulseAudioRecorder recorder(Kind::microphone,
                                GetParam().byName ? std::optional<std::string>("tandry_plug_mic") : std::nullopt,
                                capture.handler(), capture.failureHandler());
    ASSERT_EQ(recorder.start(), std::nullopt);
    ASSERT_EQ(recorder.sourceName(), "tandry_plug_mic");
    renderFromNow("tandry_plug_feed");
    {
        Tone tone("tandry_plug_feed", 880);
        const auto heard = waitForTone(capture, 0.2);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heard->frequency, 880, 880 * 0.02);
        EXPECT_EQ(heard->format.sampleRate, 44100);
    }

    // The number of blocks delivered before the unplug; index beforeUnplug − 1 is the old source's
    // last block.
    const size_t beforeUnplug = capture.count();
    unload(mic);
    run("pactl set-default-source tandry_test_mic");
    // The recorder has to follow the default to the test microphone by itself. On failure, the
    // source it is actually recording is printed.
    ASSERT_TRUE(capture.waitUntil([&](const auto&, const auto&) { return recorder.sourceName() == "tandry_test_mic"; },
                                  5000ms))
        << "recording " << recorder.sourceName();
    const int64_t switched = nowNs();

    renderFromNow("tandry_mic_feed");
    Tone tone("tandry_mic_feed", 660);
    const auto heard = waitForTone(capture, 0.3, switched);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->frequency, 660, 660 * 0.02);
    EXPECT_EQ(heard->format.sampleRate, 48000);
    recorder.stop();

    EXPECT_TRUE(capture.failures().empty());
    // The new source's blocks are on the same clock: later than the old source's, and
    // steady. (Between the two, a monitor may have been the default for a moment.)
    const auto received = capture.snapshot();
    ASSERT_GT(beforeUnplug, 0u);
    // Starts at size, meaning no block on the new source has been found yet.
    size_t firstOnNewSource = received.size();
    for (size_t i = 0; i < received.size(); ++i)
        if (received[i].receivedNs >= switched) {
            firstOnNewSource = i;
            break;
        }
    ASSERT_LT(firstOnNewSource, received.size());
    // The stamps continue on one clock across the switch: the first new block is stamped after the
    // old source's last one.
    EXPECT_GT(received[firstOnNewSource].sample.presentationTime, received[beforeUnplug - 1].sample.presentationTime);
    expectSteady(received, firstOnNewSource);
}

INSTANTIATE_TEST_SUITE_P(PulseAudioUnplug, PulseAudioRecorderUnplugTest,
                         ::testing::Values(UnplugCase{"ChosenByName", true}, UnplugCase{"TheDefault", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A consumer that stalls makes blocks arrive late and in a burst; their stamps must still
// say when they were captured, spaced by their lengths, not when they arrived.
TEST_F(PulseAudioRecorderTest, StampsFollowTheSampleCountThroughAStalledConsumer)
{
    constexpr size_t stallAt = 10;
    Capture capture;
    // Runs on the recorder's callback thread before the block is stored, so the eleventh delivery
    // (index 10) holds up the callback for 300 ms.
    capture.beforeKeeping = [](size_t index) {
        if (index == stallAt)
            std::this_thread::sleep_for(300ms);
    };
    PulseAudioRecorder recorder(Kind::microphone, std::nullopt, capture.handler());
    ASSERT_EQ(recorder.start(), std::nullopt);
    renderFromNow("tandry_mic_feed");
    // Sixty blocks is enough for the stall and a stretch of blocks after it.
    ASSERT_TRUE(capture.waitUntil([](const auto& received, const auto&) { return received.size() >= 60; }, 5000ms));
    recorder.stop();

    const auto received = capture.snapshot();
    double length = 0;
    // Adds up the lengths of blocks 5 to 58. The stamp of block 59 minus that of block 5 must
    // match the sum within 2 ms; with 10 ms blocks, 54 blocks give 0.54 s.
    for (size_t i = 5; i < 59; ++i)
        length += seconds(received[i].sample);
    EXPECT_NEAR((received[59].sample.presentationTime - received[5].sample.presentationTime).seconds(), length, 0.002);
    // Captured during the stall, delivered after it.
    EXPECT_GT(received[stallAt + 5].receivedNs -
                  received[stallAt + 5].sample.presentationTime.convertScale(MediaTime::hostTimescale).value(),
              200 * msNs);
    expectSteady(received);
}

TEST_F(PulseAudioRecorderTest, StopEndsDeliveryAndCanBeRepeated)
{
    Capture capture;
    PulseAudioRecorder recorder(Kind::microphone, std::nullopt, capture.handler());
    // A stop before any start must be harmless.
    recorder.stop(); // never started
    ASSERT_EQ(recorder.start(), std::nullopt);
    renderFromNow("tandry_mic_feed");
    ASSERT_TRUE(capture.waitUntil([](const auto& received, const auto&) { return received.size() >= 5; }, 3000ms));

    recorder.stop();
    // Closed after stop, so any later delivery is counted in lateCalls.
    capture.close();
    EXPECT_EQ(recorder.sourceName(), "");
    // Leaves time for a delivery that stop failed to end to show up.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(capture.lateCalls(), 0);
    recorder.stop();

    // A recorder records again after a stop.
    Capture second;
    PulseAudioRecorder again(Kind::systemAudio, std::nullopt, second.handler());
    ASSERT_EQ(again.start(), std::nullopt);
    // A start while already recording must succeed and change nothing.
    ASSERT_EQ(again.start(), std::nullopt); // already recording: nothing happens
    renderFromNow("tandry_system_audio");
    ASSERT_TRUE(second.waitUntil([](const auto& received, const auto&) { return received.size() >= 5; }, 3000ms));
    again.stop();
    ASSERT_EQ(again.start(), std::nullopt);
    renderFromNow("tandry_system_audio");
    // The count is taken after the restart, so five more blocks prove that the restarted recorder
    // delivers.
    const size_t afterRestart = second.count();
    ASSERT_TRUE(second.waitUntil([&](const auto& received, const auto&) { return received.size() >= afterRestart + 5; },
                                 3000ms));
}

TEST_F(PulseAudioRecorderTest, WithoutASoundServerStartFailsQuicklyWithAMessage)
{
    // With PULSE_SERVER naming a socket path that does not exist, both kinds must fail within five
    // seconds with the same message, deliver nothing, and send nothing through the failure
    // handler. The repeated stop shows that stop is harmless after a failed start.
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tandry-native");
    for (Kind kind : {Kind::systemAudio, Kind::microphone}) {
        Capture capture;
        PulseAudioRecorder recorder(kind, std::nullopt, capture.handler(), capture.failureHandler());
        const auto began = std::chrono::steady_clock::now();
        const auto error = recorder.start();
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, "The sound server isn't running, so audio can't be recorded.");
        EXPECT_LT(took, 5s);
        EXPECT_EQ(recorder.sourceName(), "");
        recorder.stop();
        recorder.stop();
        EXPECT_EQ(capture.count(), 0u);
        EXPECT_TRUE(capture.failures().empty());
    }
}

// A socket that accepts connections but never answers: start gives up instead of hanging.
TEST_F(PulseAudioRecorderTest, AServerThatNeverAnswersTimesOut)
{
    const fs::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const fs::path path = dir / "silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised and at most size − 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Connections are completed by the kernel but never accepted, so a client's handshake gets no
    // answer.
    ASSERT_EQ(listen(listener, 4), 0);

    {
        ScopedEnv server("PULSE_SERVER", "unix:" + path.string());
        Capture capture;
        PulseAudioRecorder recorder(Kind::systemAudio, std::nullopt, capture.handler());
        const auto began = std::chrono::steady_clock::now();
        const auto error = recorder.start();
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, "The sound server didn't answer, so audio can't be recorded.");
        EXPECT_LT(took, 6s);
        recorder.stop();
        EXPECT_EQ(capture.count(), 0u);
    }
    // The listener is closed only after the recorder in the block above has been destroyed.
    close(listener);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A server of its own, so that it can be killed mid-recording.
TEST_F(PulseAudioRecorderTest, LosingTheServerMidRecordingIsReportedOnce)
{
    const fs::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string socket = "unix:" + (dir / "native").string();
    {
        std::ofstream config(dir / "server.pa");
        // The server listens on a socket inside dir with anonymous authentication and has one null
        // sink as its default. The recorder's system audio is therefore that sink's monitor.
        config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir / "native").string() << "\n"
               << "load-module module-null-sink sink_name=tandry_doomed_output\n"
               << "set-default-sink tandry_doomed_output\n";
    }
    // HOME, the runtime path and the state path all point into dir, so this daemon keeps its files
    // there.
    Child daemon({"pulseaudio", "-n", "-F", (dir / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "--high-priority=no", "--realtime=no", "--log-target=stderr"},
                 {"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                  "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(), "PULSE_STATE_PATH=" + (dir / "state").string()},
                 dir / "daemon.log");
    ASSERT_TRUE(daemon.started());
    bool up = false;
    // Polls pactl info up to 100 times at 100 ms intervals, about ten seconds, until the new
    // server answers.
    for (int i = 0; i < 100 && !up; ++i) {
        int status = 1;
        run("pactl --server=" + socket + " info", &status);
        up = status == 0;
        if (!up)
            std::this_thread::sleep_for(100ms);
    }
    // On failure, the daemon's log is printed to show why it did not come up.
    ASSERT_TRUE(up) << run("cat " + (dir / "daemon.log").string());

    Capture capture;
    std::optional<PulseAudioRecorder> recorder;
    {
        // PULSE_SERVER points at the private server only around construction and start.
        ScopedEnv server("PULSE_SERVER", socket);
        recorder.emplace(Kind::systemAudio, std::nullopt, capture.handler(), capture.failureHandler());
        ASSERT_EQ(recorder->start(), std::nullopt);
    }
    EXPECT_EQ(recorder->sourceName(), "tandry_doomed_output.monitor");
    renderFromNow("tandry_doomed_output", socket);
    ASSERT_TRUE(capture.waitUntil([](const auto& received, const auto&) { return received.size() >= 5; }, 3000ms));

    // SIGKILL gives the server no chance to close its connections in an orderly way.
    daemon.end(SIGKILL);
    ASSERT_TRUE(capture.waitUntil([](const auto&, const auto& failures) { return !failures.empty(); }, 5000ms));
    // Taken after the failure is reported. Neither a 100 ms wait nor the stop may add blocks, and
    // exactly one failure must be recorded.
    const size_t delivered = capture.count();
    std::this_thread::sleep_for(100ms);
    recorder->stop();
    const auto failures = capture.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "The connection to the sound server was lost, so audio is no longer being recorded.");
    EXPECT_EQ(capture.count(), delivered);
    EXPECT_EQ(recorder->sourceName(), "");

    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The sound server restarts while the program runs (an update, a crash, the user's own
// restart): the microphone is reachable again, and a recording with it works.
TEST_F(PulseAudioRecorderTest, AfterTheServerRestartsTheMicrophoneIsThereAgain)
{
    // A Qt application is set up before the monitor is built; the waits below use pumpUntil rather
    // than a plain sleep.
    testApplication<QCoreApplication>();
    const fs::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string socket = "unix:" + (dir / "native").string();
    {
        std::ofstream config(dir / "server.pa");
        config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir / "native").string() << "\n"
               << "load-module module-null-sink sink_name=tandry_restart_feed rate=48000\n"
               << "load-module module-remap-source master=tandry_restart_feed.monitor source_name=tandry_restart_mic\n"
               << "set-default-source tandry_restart_mic\n";
    }
    // Started the same way each time, as the session would start it again.
    const auto startServer = [&] {
        // If the server does not answer within about ten seconds, nullptr is returned and the
        // Child is destroyed, which ends and reaps it.
        auto daemon = std::make_unique<Child>(
            std::vector<std::string>{"pulseaudio", "-n", "-F", (dir / "server.pa").string(), "--daemonize=no",
                                     "--exit-idle-time=-1", "--use-pid-file=no", "--high-priority=no", "--realtime=no",
                                     "--log-target=stderr"},
            std::vector<std::string>{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                                     "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
                                     "PULSE_STATE_PATH=" + (dir / "state").string()},
            dir / "daemon.log");
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            int status = 1;
            run("pactl --server=" + socket + " info", &status);
            up = status == 0;
            if (!up)
                std::this_thread::sleep_for(100ms);
        }
        return up ? std::move(daemon) : nullptr;
    };
    // True when the monitor's current source list has the remapped microphone.
    const auto hasMic = [](const PulseSourceMonitor& m) {
        const auto sources = m.sources();
        return std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s.name == "tandry_restart_mic"; });
    };

    std::unique_ptr<Child> daemon = startServer();
    ASSERT_TRUE(daemon) << run("cat " + (dir / "daemon.log").string());
    PulseSourceMonitor monitor(QString::fromStdString(socket));
    // The permission check is given the monitor's connection state, so the authorization status
    // follows the server going away and coming back.
    DesktopPermissions permissions([&monitor] { return monitor.isConnected(); });
    ASSERT_TRUE(hasMic(monitor));
    ASSERT_EQ(permissions.authorizationStatus(MediaType::audio), AuthorizationStatus::authorized);

    // The Child's destructor sends TERM and waits for the daemon to exit.
    daemon.reset(); // SIGTERM, and waited for
    ASSERT_TRUE(pumpUntil([&] { return !monitor.isConnected(); }, 10000));
    EXPECT_EQ(permissions.authorizationStatus(MediaType::audio), AuthorizationStatus::denied);

    daemon = startServer();
    ASSERT_TRUE(daemon) << run("cat " + (dir / "daemon.log").string());
    // The monitor must reconnect to the new server by itself and see the microphone again.
    ASSERT_TRUE(pumpUntil([&] { return monitor.isConnected() && hasMic(monitor); }, 15000))
        << "the microphone stays unreachable after the server came back";
    EXPECT_EQ(permissions.authorizationStatus(MediaType::audio), AuthorizationStatus::authorized);

    Capture capture;
    {
        ScopedEnv server("PULSE_SERVER", socket);
        // A recording by name on the restarted server must start, keep its source, and deliver
        // blocks without reporting a failure.
        PulseAudioRecorder recorder(Kind::microphone, std::string("tandry_restart_mic"), capture.handler(),
                                    capture.failureHandler());
        ASSERT_EQ(recorder.start(), std::nullopt);
        EXPECT_EQ(recorder.sourceName(), "tandry_restart_mic");
        EXPECT_TRUE(capture.waitUntil([](const auto& received, const auto&) { return received.size() >= 5; }, 5000ms));
        recorder.stop();
    }
    EXPECT_TRUE(capture.failures().empty());

    // The daemon is ended before its directory is removed.
    daemon.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
