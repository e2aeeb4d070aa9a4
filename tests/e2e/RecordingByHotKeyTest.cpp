// A user at a one-display desktop records it with the global hot key alone.

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using namespace e2e;

namespace {

// A sine played into the default sink until destroyed.
class Tone {
public:
    explicit Tone(double frequency)
    {
        player_.setProgram("bash");
        player_.setArguments({"-c", QString("ffmpeg -loglevel quiet -f lavfi -i sine=frequency=%1:duration=30 -ar 48000 "
                                            "-ac 2 -f s16le - | pacat --raw --format=s16le --rate=48000 --channels=2 "
                                            "--latency-msec=30")
                                        .arg(frequency)});
        player_.start();
        player_.waitForStarted(3000);
        for (int i = 0; i < 50 && runCommand("pactl list short sink-inputs").empty(); ++i)
            sleepFor(0.1);
        // An idle null sink runs ahead of the clock; restart it under the stream.
        runCommand("pactl suspend-sink @DEFAULT_SINK@ 1; pactl suspend-sink @DEFAULT_SINK@ 0");
    }
    ~Tone()
    {
        runCommand("pkill -f 'sine=frequency' 2>/dev/null");
        player_.kill();
        player_.waitForFinished(2000);
    }

private:
    QProcess player_;
};

// The strength of one frequency in a movie's first audio track (mono, 48 kHz), in 16-bit
// sample units: the median over 0.1 s windows of the file's middle half, so one glitch
// (a late buffer on a loaded machine) cannot hide a tone that sounds throughout.
double toneAmplitude(const fs::path& movie, double frequency)
{
    const std::string bytes =
        runCommand("ffmpeg -v error -i " + quoted(movie.string()) + " -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    constexpr size_t window = 4800;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
    std::vector<double> amplitudes;
    for (size_t start = samples.size() / 4; start + window <= samples.size() * 3 / 4; start += window) {
        double s1 = 0, s2 = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        amplitudes.push_back(2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / double(window));
    }
    if (amplitudes.empty())
        return 0;
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2, amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

struct CodecCase {
    const char* setting;
    const char* ffprobeName;
};

class RecordingByHotKey : public ::testing::TestWithParam<CodecCase> {};

TEST_P(RecordingByHotKey, CountdownRecordingAndTheSavedToast)
{
    Tone tone(440);
    TandrySession tandry({{"codec", GetParam().setting},
                          {"systemAudioEnabled", "true"},
                          {"countdownEnabled", "true"},
                          {"frameRate", "30"}});
    ASSERT_TRUE(tandry.launch());

    const auto pressed = std::chrono::steady_clock::now();
    xdotool("key super+alt+r");
    sleepFor(1.2);
    screenshot(std::string("hotkey-countdown-") + GetParam().setting);
    sleepFor(2.1 + 3.0); // the rest of the countdown, then three seconds of recording
    screenshot(std::string("hotkey-recording-") + GetParam().setting);
    xdotool("key super+alt+r");
    // What the file should hold: from the end of the countdown to the second press.
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count() - 3.0;

    const auto movie = tandry.waitForSavedMovie(10);
    ASSERT_TRUE(movie) << tandry.errors();
    sleepFor(1.0);
    screenshot(std::string("hotkey-saved-toast-") + GetParam().setting);
    ASSERT_EQ(tandry.movies(), std::vector<fs::path>{*movie}) << "one file, in the chosen folder";

    const MovieFacts facts = probe(*movie);
    EXPECT_EQ(facts.videoCodec, GetParam().ffprobeName);
    EXPECT_EQ(facts.width, 1920);
    EXPECT_EQ(facts.height, 1080);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_NEAR(facts.duration, recorded, 0.5) << "the countdown is not recorded";
    // ffmpeg's sine has amplitude 4096; well above any noise, well below a clipped mix.
    EXPECT_GT(toneAmplitude(*movie, 440), 1500) << "the system audio's tone is missing";
    EXPECT_EQ(tandry.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordingByHotKey,
                         ::testing::Values(CodecCase{"h264", "h264"}, CodecCase{"hevc", "hevc"}),
                         [](const auto& info) { return std::string(info.param.setting); });

} // namespace
