// 1080p encoding throughput of the movie writer, through the real writer: frames are offered
// as fast as it takes them (waiting whenever its queue is full), from the first append to the
// finish completion. A recording keeps up when the rate stays above 60 frames per second
// with room left for capture and conversion on the same two cores.
//
// MovieWriter1080p/<codec>/<content>: the writer's default encoder settings.
// EncoderPreset/<codec>/<preset>/<content>: the same writer with other presets, to compare.
// EncoderThreads/<codec>/<n>/<content>: the default preset with n encoder threads instead of
// the encoder's automatic choice.
//
// Contents: "desktop" (still chrome, a scrolling text block and a moving pointer box: what
// screen recordings mostly are) and "motion" (every pixel changes every frame: the worst
// case, like a full-screen video).
//
// RealTime/<codec>/<fps>/<effort>/<content>: frames offered at the recording's own rate for
// 8 s, as capture offers them, never waiting: "dropped" counts what the full queue refused,
// "level" is the preset in use at the end. Effort "adaptive" is the writer's default;
// "cheapest" holds its cheapest level throughout. Run beside `TANDRY_BENCH_BUSY=2` busy
// processes to see the writer under load.
//
// Run: build/bench/tandry_bench --benchmark_filter='MovieWriter1080p|EncoderPreset|EncoderThreads'

#include "media/MovieWriter.h"

#include "../tests/unit/Nv12Pattern.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 60;
constexpr int framesPerRun = 240;

enum class Content { desktop, motion };

// CPU seconds of every thread of the process (the encoder's workers included).
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const std::vector<std::shared_ptr<const VideoFrame>>& pictures(Content content)
{
    // A few distinct pictures cycled: drawing 1080p frames inside the timed loop would
    // measure the drawing.
    static const auto make = [](Content c) {
        std::vector<std::shared_ptr<const VideoFrame>> frames;
        for (int i = 0; i < 24; ++i) {
            if (c == Content::desktop) {
                auto frame = VideoFrame::create(width, height);
                Nv12Pattern::drawDesktop(*frame, i);
                frames.push_back(frame);
            } else {
                frames.push_back(Nv12Pattern::moving(width, height, i));
            }
        }
        return frames;
    };
    static const auto desktop = make(Content::desktop);
    static const auto motion = make(Content::motion);
    return content == Content::desktop ? desktop : motion;
}

void encode(benchmark::State& state, VideoCodec codec, MovieWriter::EncoderTuning tuning, Content content)
{
    const auto& frames = pictures(content);
    const auto file = std::filesystem::temp_directory_path() / ("tandry-bench-" + std::to_string(getpid()) + ".mp4");
    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        auto created = MovieWriter::create(file, width, height, fps, codec, false, tuning);
        if (auto* error = std::get_if<TandryError>(&created)) {
            state.SkipWithError(error->message().c_str());
            return;
        }
        auto writer = std::move(std::get<std::unique_ptr<MovieWriter>>(created));
        writer->beginWriting();
        for (int i = 0; i < framesPerRun; ++i) {
            const VideoSample sample{frames[static_cast<size_t>(i) % frames.size()], {}, FrameStatus::complete};
            while (!writer->appendVideo(sample, MediaTime(i, fps)))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::promise<std::optional<TandryError>> done;
        writer->finish(MediaTime(framesPerRun, fps), [&done](std::optional<TandryError> error) { done.set_value(error); });
        if (auto error = done.get_future().get()) {
            state.SkipWithError(error->message().c_str());
            return;
        }
        writer.reset();
        cpu += processCpuSeconds() - cpuBefore;
        bytes = static_cast<int64_t>(std::filesystem::file_size(file));
    }
    std::filesystem::remove(file);
    const double encoded = static_cast<double>(framesPerRun) * static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(encoded, benchmark::Counter::kIsRate);
    // Wall-clock rates depend on what else runs; CPU time per frame does much less. At 60 fps
    // the encoder keeps cores = cpu_ms_per_frame × 60 ÷ 1000 busy.
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / encoded;
    state.counters["cores_at_60fps"] = cpu * 60.0 / encoded;
    // What the rate control made of it: compare with the target average bit rate.
    state.counters["Mbit/s"] = static_cast<double>(bytes) * 8.0 / (static_cast<double>(framesPerRun) / fps) / 1e6;
}

// Busy processes beside the benchmark, as many as TANDRY_BENCH_BUSY says; ended with it.
struct BusyNeighbours {
    BusyNeighbours()
    {
        const char* count = std::getenv("TANDRY_BENCH_BUSY");
        for (int i = 0; count && i < std::atoi(count); ++i) {
            const pid_t pid = fork();
            if (pid == 0)
                for (;;)
                    std::atomic_signal_fence(std::memory_order_seq_cst); // spin, not optimised away
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    ~BusyNeighbours()
    {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::vector<pid_t> pids;
};

void realTime(benchmark::State& state, VideoCodec codec, int rate, bool adaptive, Content content)
{
    const auto& frames = pictures(content);
    const auto file = std::filesystem::temp_directory_path() / ("tandry-bench-rt-" + std::to_string(getpid()) + ".mp4");
    const int count = 8 * rate;
    BusyNeighbours busy;
    for (auto _ : state) {
        MovieWriter::EncoderTuning tuning = MovieWriter::defaultTuning(codec, width, height, rate);
        if (!adaptive)
            tuning = {MovieWriter::effortLevels(codec).front(), tuning.threads, false, {}};
        const double cpuBefore = processCpuSeconds();
        auto created = MovieWriter::create(file, width, height, rate, codec, false, tuning);
        if (auto* error = std::get_if<TandryError>(&created)) {
            state.SkipWithError(error->message().c_str());
            return;
        }
        auto writer = std::move(std::get<std::unique_ptr<MovieWriter>>(created));
        writer->beginWriting();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + i * std::chrono::microseconds(1'000'000 / rate));
            writer->appendVideo({frames[static_cast<size_t>(i) % frames.size()], {}, FrameStatus::complete}, MediaTime(i, rate));
        }
        const auto levels = MovieWriter::effortLevels(codec);
        const std::string last = writer->effortInUse();
        std::promise<std::optional<TandryError>> done;
        writer->finish(MediaTime(count, rate), [&done](std::optional<TandryError> error) { done.set_value(error); });
        done.get_future().get();
        state.counters["dropped"] = double(writer->droppedVideoFrames());
        state.counters["changes"] = double(writer->effortChanges());
        state.counters["level"] = double(std::find(levels.begin(), levels.end(), last) - levels.begin());
        state.counters["cpu_s_per_s"] = (processCpuSeconds() - cpuBefore) / 8.0;
        writer.reset();
    }
    std::filesystem::remove(file);
}

const bool registered = [] {
    struct Named {
        Content content;
        const char* name;
    };
    const Named contents[] = {{Content::desktop, "desktop"}, {Content::motion, "motion"}};
    for (int rate : {30, 60})
        for (bool adaptive : {true, false})
            for (const auto& c : contents)
                benchmark::RegisterBenchmark(("RealTime/h264/" + std::to_string(rate) + "/"
                                              + (adaptive ? "adaptive" : "cheapest") + "/" + c.name).c_str(),
                                             realTime, VideoCodec::h264, rate, adaptive, c.content)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        const std::string codecName = codec == VideoCodec::h264 ? "h264" : "hevc";
        for (const auto& c : contents) {
            benchmark::RegisterBenchmark(("MovieWriter1080p/" + codecName + "/" + c.name).c_str(), encode, codec,
                                         MovieWriter::defaultTuning(codec), c.content)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
        for (int threads : {1, 2, 3}) {
            MovieWriter::EncoderTuning tuning = MovieWriter::defaultTuning(codec);
            tuning.threads = threads;
            for (const auto& c : contents) {
                benchmark::RegisterBenchmark(("EncoderThreads/" + codecName + "/" + std::to_string(threads) + "/" + c.name).c_str(),
                                             encode, codec, tuning, c.content)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
        }
        for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
            for (const auto& c : contents) {
                benchmark::RegisterBenchmark(("EncoderPreset/" + codecName + "/" + preset + "/" + c.name).c_str(), encode,
                                             codec, MovieWriter::EncoderTuning{preset, 0, false, {}}, c.content)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
        }
    }
    return true;
}();

} // namespace
