// A tone from the sound server's own sine source, recorded as the microphone by
// tandry-record, comes out of the file as one unbroken tone: no silence, no jump. Also
// with a sound server whose clock runs fast against the host clock (started under
// libfaketime), so the recorder has to absorb the drift, and with PipeWire's PulseAudio
// server, which delivers in its own quantum and rhythm; there the recorder's own stamps
// are checked against the frame count as well.

#include "support/TestSupport.h"
#include "pulse/PulseAudioRecorder.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command, int* status = nullptr) { return runCommand(command + " 2>&1", status); }

constexpr double toneHz = 997; // not a divisor of the rate: a jump of whole ms shows in the phase
constexpr double rate = 48000;

struct ToneReport {
    double seconds = 0;
    int64_t longestSilence = 0; // frames
    double worstSpacing = 0;    // frames away from one period, between neighbouring crossings
    double worstAt = 0;         // s
};

// Mono float samples at 48 kHz, checked from a margin (0.3 s: the encoder's priming and
// the last partial block) after their start to as much before their end.
ToneReport analyseSamples(const fs::path& raw, double hz = toneHz, double marginSeconds = 0.3)
{
    std::vector<float> samples(fs::file_size(raw) / sizeof(float));
    if (FILE* f = std::fopen(raw.string().c_str(), "rb")) {
        samples.resize(std::fread(samples.data(), sizeof(float), samples.size(), f));
        std::fclose(f);
    }
    ToneReport report;
    report.seconds = double(samples.size()) / rate;
    const auto margin = std::size_t(marginSeconds * rate);
    int64_t run = 0;
    double lastCrossing = -1;
    for (std::size_t i = margin; i + margin < samples.size(); ++i) {
        const float v = samples[i];
        run = std::abs(v) < 1e-3f ? run + 1 : 0;
        report.longestSilence = std::max(report.longestSilence, run);
        const float p = samples[i - 1];
        if (p < 0 && v >= 0) {
            const double at = double(i - 1) + double(p) / double(p - v);
            if (lastCrossing >= 0) {
                const double spacing = std::abs(at - lastCrossing - rate / hz);
                if (spacing > report.worstSpacing) {
                    report.worstSpacing = spacing;
                    report.worstAt = at / rate;
                }
            }
            lastCrossing = at;
        }
    }
    return report;
}

// The audio track of a movie.
ToneReport analyse(const fs::path& file, double hz = toneHz)
{
    const std::string raw = (file.parent_path() / "audio.f32").string();
    int status = 0;
    const std::string out = run("ffmpeg -v error -y -i '" + file.string() + "' -map 0:a -af 'pan=mono|c0=c0' -ar 48000 -f f32le '" + raw + "'", &status);
    EXPECT_EQ(status, 0) << out;
    return analyseSamples(raw, hz);
}

class AudioClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tandry-audio-clock-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        for (int module : modules_)
            run("pactl unload-module " + std::to_string(module));
        // Each started with setsid: the group takes its children (bus, session manager) along.
        // No "--" before the group: dash's kill takes it for a process id. Waited for, as
        // the servers remove their sockets while they end.
        for (int group : groups_) {
            const std::string g = std::to_string(group);
            run("kill -TERM -" + g + "; for i in $(seq 50); do kill -0 -" + g + " 2>/dev/null || break; sleep 0.1; done");
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Loads a sine source of the current sound server; its name.
    std::string loadSine(const std::string& environment = {})
    {
        const std::string name = "tandry_sine_" + std::to_string(getpid());
        int status = 0;
        const std::string out = run(environment + " pactl load-module module-sine-source source_name=" + name
                                        + " rate=48000 frequency=" + std::to_string(int(toneHz)),
                                    &status);
        EXPECT_EQ(status, 0) << out;
        if (environment.empty())
            modules_.push_back(std::atoi(out.c_str()));
        return name;
    }

    // Records `seconds` with `source` as the microphone.
    fs::path record(const std::string& source, int seconds, const std::string& environment = {})
    {
        const fs::path file = dir_ / "tone.mp4";
        int status = 0;
        const std::string out = run(environment + " " + TANDRY_RECORD_BINARY + " --codec h264 --fps 30 --area 0,880,200,200 --mic "
                                        + source + " --duration " + std::to_string(seconds) + " --out '" + file.string() + "'",
                                    &status);
        EXPECT_EQ(status, 0) << out;
        return file;
    }

    // Starts a PipeWire of its own, with its session manager (which links the streams) on
    // a bus of its own, and its PulseAudio server, and plays a tone into a null sink of it,
    // `toneSink`; its monitor reaches a recorder in the graph's quanta and rhythm. Nothing
    // of the desktop's sound server is used. Skips or fails the test where it cannot.
    void startPipeWireWithTone()
    {
        for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "setsid", "paplay", "parec"}) {
            if (run(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        const fs::path runtime = dir_ / "pipewire";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const std::string r = runtime.string();
        {
            FILE* f = std::fopen((runtime / "client.conf").c_str(), "w");
            std::fprintf(f, "autospawn = no\n");
            std::fclose(f);
        }
        pipeWireServer_ = "unix:" + r + "/pulse/native";
        pipeWireClientConfig_ = r + "/client.conf";
        const std::string environment = "PULSE_SERVER=" + pipeWireServer_ + " PULSE_CLIENTCONFIG=" + pipeWireClientConfig_;
        const std::string serverEnvironment = "env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS -u PIPEWIRE_RUNTIME_DIR -u PIPEWIRE_REMOTE HOME='" + r + "' XDG_RUNTIME_DIR='" + r
            + "' XDG_CONFIG_HOME='" + r + "/config' XDG_STATE_HOME='" + r + "/state' DBUS_SESSION_BUS_ADDRESS=unix:path=" + r + "/bus";
        const std::string out = run("setsid sh -c \"" + serverEnvironment + " sh -c 'dbus-daemon --session --nofork --nopidfile --address=unix:path=" + r
                                    + "/bus & sleep 0.5; pipewire & sleep 0.5; wireplumber & pipewire-pulse & wait'\" >'" + r
                                    + "/log' 2>&1 & echo $!");
        groups_.push_back(std::atoi(out.c_str()));
        ASSERT_GT(groups_.back(), 0) << out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 1;
        while (status != 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string info = run(environment + " pactl info", &status);
            if (status == 0 && info.find("PipeWire") == std::string::npos)
                status = 1;
            if (status != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_EQ(status, 0) << "PipeWire's PulseAudio server did not start:\n" << run("cat '" + r + "/log'");

        const std::string loaded = run(environment + " pactl load-module module-null-sink sink_name=" + toneSink + " rate=48000", &status);
        ASSERT_EQ(status, 0) << loaded;
        const fs::path tone = dir_ / "tone.wav";
        const std::string made = run("ffmpeg -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(int(toneHz))
                                         + ":sample_rate=48000:duration=60' -ac 2 '" + tone.string() + "'",
                                     &status);
        ASSERT_EQ(status, 0) << made;
        const std::string player = run("setsid env " + environment + " paplay --device=" + toneSink + " --latency-msec=1000 '" + tone.string()
                                       + "' >'" + r + "/paplay.log' 2>&1 & echo $!");
        groups_.push_back(std::atoi(player.c_str()));
        status = 1;
        const auto playing = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (status != 0 && std::chrono::steady_clock::now() < playing) {
            if (run(environment + " pactl list short sink-inputs").empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            else
                status = 0;
        }
        ASSERT_EQ(status, 0) << "the tone did not start playing:\n" << run("cat '" + r + "/paplay.log'");
    }

    std::string pipeWireEnvironment() const
    {
        return "PULSE_SERVER=" + pipeWireServer_ + " PULSE_CLIENTCONFIG=" + pipeWireClientConfig_;
    }

    static constexpr const char* toneSink = "tandry_tone_sink";
    std::string pipeWireServer_;
    std::string pipeWireClientConfig_;

    fs::path dir_;
    std::vector<int> modules_;
    std::vector<int> groups_;
};

void expectCleanTone(const ToneReport& r, double seconds)
{
    EXPECT_NEAR(r.seconds, seconds, 0.5);
    EXPECT_LT(r.longestSilence, 48) << "a gap of " << r.longestSilence << " frames";
    EXPECT_LT(r.worstSpacing, 2.0) << "a jump of the tone's phase at " << r.worstAt << " s";
}

TEST_F(AudioClock, SineSourceAsMicrophoneRecordsAnUnbrokenTone)
{
    const std::string source = loadSine();
    const fs::path file = record(source, 12);
    expectCleanTone(analyse(file), 12);
}

TEST_F(AudioClock, SoundServerWhoseClockRunsFastStillGivesAnUnbrokenTone)
{
    if (run("command -v faketime").empty())
        GTEST_SKIP() << "faketime is not installed";
    // A sound server of its own whose clock runs 0.1 % fast: its sine source delivers
    // 1000 ppm more frames per host second than it should, 30 ms over the recording.
    const fs::path pulse = dir_ / "pulse";
    fs::create_directories(pulse / "runtime");
    const std::string socket = (pulse / "native").string();
    {
        FILE* f = std::fopen((pulse / "server.pa").c_str(), "w");
        std::fprintf(f, "load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                        "load-module module-null-sink sink_name=fast_sink rate=48000\n",
                     socket.c_str());
        std::fclose(f);
        f = std::fopen((pulse / "client.conf").c_str(), "w");
        std::fprintf(f, "autospawn = no\n");
        std::fclose(f);
    }
    const std::string environment = "PULSE_SERVER=unix:" + socket + " PULSE_CLIENTCONFIG=" + (pulse / "client.conf").string();
    // In a group of its own: faketime leaves the server as its child, which ending faketime
    // alone would leave running.
    const std::string out = run("setsid env HOME='" + pulse.string() + "' XDG_RUNTIME_DIR='" + pulse.string() + "' PULSE_RUNTIME_PATH='"
                                + (pulse / "runtime").string() + "' PULSE_STATE_PATH='" + (pulse / "state").string()
                                + "' faketime -f '+0 x1.001' pulseaudio -n -F '" + (pulse / "server.pa").string()
                                + "' --daemonize=no --exit-idle-time=-1 --use-pid-file=no --high-priority=no --realtime=no"
                                  " >'" + (pulse / "log").string() + "' 2>&1 & echo $!");
    groups_.push_back(std::atoi(out.c_str()));
    ASSERT_GT(groups_.back(), 0) << out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 1;
    while (status != 0 && std::chrono::steady_clock::now() < deadline) {
        run(environment + " pactl info", &status);
        if (status != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status, 0) << "the fast sound server did not start";
    const std::string source = loadSine(environment);
    const fs::path file = record(source, 30, environment);
    expectCleanTone(analyse(file), 30);
}

TEST_F(AudioClock, PipeWireSoundServerGivesAnUnbrokenTone)
{
    startPipeWireWithTone();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string environment = pipeWireEnvironment();
    const std::string sink = toneSink;
    const std::string r = (dir_ / "pipewire").string();

    // The server's own delivery, read alongside: a player starved on a loaded machine puts
    // real silence into the sink, which the recording must keep; then nothing can be judged.
    const fs::path reference = dir_ / "reference.f32";
    const std::string reader = run("setsid env " + environment + " parec --device=" + sink + ".monitor --format=float32le --rate=48000"
                                   " --channels=1 >'" + reference.string() + "' 2>'" + r + "/parec.log' & echo $!");
    groups_.push_back(std::atoi(reader.c_str()));
    const fs::path file = record(sink + ".monitor", 15, environment);
    const std::string group = std::to_string(groups_.back());
    run("kill -INT -" + group + "; for i in $(seq 50); do kill -0 -" + group + " 2>/dev/null || break; sleep 0.1; done");
    const ToneReport served = analyseSamples(reference, toneHz, 1.5); // parec's own first fragments glitch, up to ~1.1 s in
    if (served.longestSilence >= 48 || served.worstSpacing >= 2.0)
        GTEST_SKIP() << "the sound server itself broke the tone (a gap of " << served.longestSilence << " frames, a jump of "
                     << served.worstSpacing << " frames at " << served.worstAt << " s): the machine is too loaded to judge";
    expectCleanTone(analyse(file), 15);
}

// The recorder's own stamps on PipeWire's PulseAudio server, whose null sink runs on the
// host clock: they keep to the frame count at the nominal rate, and no block is stamped
// (much) later than it arrived. Its reported latency wanders by tens of ms for seconds; stamps
// that follow it drift as far, and the movie gets a gap where the drift compensation
// cannot keep up.
TEST_F(AudioClock, PipeWireStampsKeepToTheFrameCount)
{
    startPipeWireWithTone();
    if (HasFatalFailure() || IsSkipped())
        return;
    struct Block {
        int64_t stampNs;
        int64_t frames;
        double rate;
        int64_t receivedNs;
    };
    std::mutex mutex;
    std::vector<Block> blocks;
    int64_t frames = 0;
    const auto nowNs = [] { return MediaTime::hostNow().convertScale(MediaTime::hostTimescale).value(); };
    const ScopedEnv server("PULSE_SERVER", pipeWireServer_);
    const ScopedEnv config("PULSE_CLIENTCONFIG", pipeWireClientConfig_);
    PulseAudioRecorder recorder(PulseAudioRecorder::Kind::microphone, std::string(toneSink) + ".monitor",
                                [&](const AudioSample& sample) {
                                    const int64_t received = nowNs();
                                    std::lock_guard guard(mutex);
                                    blocks.push_back({sample.presentationTime.convertScale(MediaTime::hostTimescale).value(),
                                                      sample.frameCount, sample.format ? sample.format->sampleRate : 0,
                                                      received});
                                    frames += sample.frameCount;
                                });
    ASSERT_EQ(recorder.start(), std::nullopt);
    // Long enough that a jump coming back every few seconds shows more than once.
    constexpr int64_t recordedSeconds = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4 * recordedSeconds);
    for (;;) {
        {
            std::lock_guard guard(mutex);
            if (frames >= recordedSeconds * 48000 || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    recorder.stop();
    ASSERT_GE(frames, recordedSeconds * 48000) << "the recorder delivered too little";

    // Judged from one second in, when the first reports have come, and again one second
    // after each renewal of the anchor: a step of 50 ms or more between neighbouring
    // blocks, which only a stall of the server's graph on a loaded machine brings.
    double drift = 0; // ns the stamps moved away from the frame count since `judgedFrom`
    double earliest = 0, latest = 0, widest = 0;
    double afterArrival = -1e18; // the most a block's end is stamped after it arrived
    std::size_t afterArrivalAt = 0;
    std::size_t judgedFrom = 100; // 10 ms blocks
    int renewals = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].rate, 48000);
        const double step = double(blocks[i].stampNs - blocks[i - 1].stampNs) - double(blocks[i - 1].frames) * 1e9 / 48000;
        if (std::abs(step) >= 50e6) {
            ++renewals;
            judgedFrom = i + 100;
        }
        if (i < judgedFrom)
            continue;
        if (i == judgedFrom) {
            drift = earliest = latest = 0;
            continue;
        }
        drift += step;
        earliest = std::min(earliest, drift);
        latest = std::max(latest, drift);
        widest = std::max(widest, latest - earliest);
        const double end = double(blocks[i].stampNs) + double(blocks[i].frames) * 1e9 / 48000;
        if (end - double(blocks[i].receivedNs) > afterArrival) {
            afterArrival = end - double(blocks[i].receivedNs);
            afterArrivalAt = i;
        }
    }
    // A stall of the graph on a loaded machine renews the anchor, rarely: two in 20 s are
    // forgiven, while a jump of the stamps' own every few seconds renews it more often.
    EXPECT_LE(renewals, 2) << "the anchor was renewed " << renewals << " times";
    // A sound cannot be heard after it arrived; a few ms are the tracking's own jitter.
    EXPECT_LT(afterArrival, 10e6) << "block " << afterArrivalAt << " of " << blocks.size() << " ends "
                                  << afterArrival / 1e6 << " ms after it arrived";
    EXPECT_LT(widest, 5e6) << "the stamps moved " << widest / 1e6 << " ms against the frame count";
}

} // namespace
