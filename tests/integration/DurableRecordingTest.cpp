// No recording is lost: tandry-record killed mid-recording, a disk that fills, a folder
// that cannot be written, and what a clean stop leaves. Real processes, real files on the
// private desktop, read back with ffprobe, ffmpeg and MediaProbe.

#include "support/TestSupport.h"
#include "X11TestWindows.h"

#include "media/MediaProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string quoted(const fs::path& p)
{
    std::string q(1, '\'');
    q += p.string();
    q += '\'';
    return q;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <class Done>
bool waitUntil(Done done, double seconds)
{
    const auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

fs::path journalOf(const fs::path& movie)
{
    std::string name(".");
    name += movie.filename().string();
    name += ".journal";
    return movie.parent_path() / name;
}

// A process of ours, its output collected in a file; killed if still running at the end.
class Process {
public:
    Process(std::vector<std::string> args, const fs::path& output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }
    void signal(int number) const { kill(pid_, number); }
    // The exit status once it ended within `seconds`; -1 for a signal, nothing if still running.
    std::optional<int> wait(double seconds)
    {
        if (exited_)
            return status_;
        int status = 0;
        const bool ended = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended)
            return std::nullopt;
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t pid_ = 0;
    bool exited_ = false;
    int status_ = -1;
};

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sine into the system-audio sink for as long as it lives.
class Tone {
public:
    Tone(const fs::path& folder, double seconds)
    {
        const fs::path raw = folder / "tone.raw";
        {
            std::ofstream out(raw, std::ios::binary);
            std::vector<int16_t> samples(size_t(seconds * 48000));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000)));
            out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
        }
        player_ = std::make_unique<Process>(std::vector<std::string>{"pacat", "--latency-msec=30", "--raw", "--format=s16le",
                                                                     "--rate=48000", "--channels=1",
                                                                     "--device=tandry_system_audio", raw.string()},
                                            folder / "pacat.log");
        std::this_thread::sleep_for(200ms);
        // An idle null sink renders far ahead; restarting it under the stream keeps it live.
        runCommand("pactl suspend-sink tandry_system_audio 1; pactl suspend-sink tandry_system_audio 0");
    }

private:
    std::unique_ptr<Process> player_;
};

// Top-level box types of an MP4, in file order.
std::vector<std::string> topLevelBoxes(const fs::path& file)
{
    std::vector<std::string> boxes;
    std::ifstream in(file, std::ios::binary);
    const auto size = int64_t(fs::file_size(file));
    int64_t at = 0;
    while (at + 8 <= size) {
        unsigned char header[16];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(header), 8))
            break;
        uint64_t length = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 | uint64_t(header[2]) << 8 | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (length == 1 && in.read(reinterpret_cast<char*>(header + 8), 8)) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = length << 8 | header[i];
        }
        if (length < 8)
            break;
        at += int64_t(length);
    }
    return boxes;
}

bool hasAudioTrack(const fs::path& file)
{
    return runCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + quoted(file))
           == "aac\n";
}

// The 440 Hz tone's amplitude in the last second of the file's audio.
double toneAtTheEnd(const fs::path& file)
{
    const std::string bytes = runCommand("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    if (samples.size() < 48000)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * 440 / 48000);
    double s1 = 0, s2 = 0;
    for (size_t i = samples.size() - 48000; i < samples.size(); ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / 48000;
}

bool isRoot() { return geteuid() == 0; }

class DurableRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder = fs::temp_directory_path() / ("tandry-durable-" + std::to_string(getpid()) + "-" + name);
        unmount();
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "movie.mp4";
        ASSERT_TRUE(windows.ok());
        // The whole display one colour, so every frame shows which phase it is from.
        cover = windows.create(0, 0, 4000, 3000, 0xff0000);
        windows.settle();
    }
    void TearDown() override
    {
        windows.destroy(cover);
        unmount();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A small tmpfs for the save folder; false when this is not possible here.
    bool mountSmallDisk(const fs::path& at, const std::string& options)
    {
        fs::create_directories(at);
        mounted = at;
        return std::system(("mount -t tmpfs -o " + options + " tandry-test " + quoted(at) + " 2>/dev/null").c_str()) == 0;
    }
    void unmount()
    {
        if (!mounted.empty())
            std::system(("umount -l " + quoted(mounted) + " 2>/dev/null").c_str());
        mounted.clear();
    }

    std::vector<std::string> recordArgs(const fs::path& out)
    {
        return {TANDRY_RECORD_BINARY, "--codec", "h264", "--fps", "30", "--resolution", "720p", "--no-cursor",
                "--system-audio", "--out", out.string()};
    }

    // The center of the last frame as 0xRRGGBB.
    uint32_t lastFrameColour(const fs::path& movie)
    {
        const auto image = MediaProbe::frameImage(movie, 1e6, QSize(64, 64));
        if (!image)
            return 0xffffffff;
        return image->pixel(image->width() / 2, image->height() / 2) & 0xffffff;
    }

    fs::path folder;
    fs::path file;
    fs::path mounted;
    TestWindows windows;
    xcb_window_t cover = 0;
};

bool isBlue(uint32_t rgb) { return (rgb & 0xff) > 0xc0 && ((rgb >> 16) & 0xff) < 0x40; }

// Killed without warning, the recording is rebuilt from its journal: it plays for all but
// the last moments, with sound, and ends on the picture that was on screen.
TEST_F(DurableRecording, KilledRecorderLeavesARecoverableRecording)
{
    Tone tone(folder, 20);
    Process recorder(recordArgs(file), folder / "record.log");
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journalOf(file)); }, 30)) << readText(folder / "record.log");
    const auto started = Clock::now(); // the journal appears with the first frame
    std::this_thread::sleep_for(3s);
    windows.fill(cover, 0x0000ff);
    windows.settle(100);
    std::this_thread::sleep_for(4s);
    const double recorded = secondsSince(started);
    recorder.signal(SIGKILL);
    ASSERT_EQ(recorder.wait(10), -1);

    EXPECT_FALSE(MediaProbe::durationSeconds(file)) << "a killed recording has no index";
    int status = -1;
    const std::string out = runCommand(std::string(TANDRY_RECORD_BINARY) + " --recover " + quoted(file) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const fs::path recovered = folder / "movie (recovered).mp4";
    EXPECT_EQ(out, recovered.string() + "\n");
    EXPECT_FALSE(fs::exists(file)) << "the cut-off original goes once its copy plays";
    EXPECT_FALSE(fs::exists(journalOf(file)));

    const auto duration = MediaProbe::durationSeconds(recovered);
    ASSERT_TRUE(duration);
    EXPECT_GE(*duration, recorded - 2.5);
    EXPECT_LE(*duration, recorded + 0.5);
    EXPECT_TRUE(hasAudioTrack(recovered));
    EXPECT_GT(toneAtTheEnd(recovered), 1000) << "the tone is heard to the end";
    const uint32_t last = lastFrameColour(recovered);
    EXPECT_TRUE(isBlue(last)) << std::hex << last;
    const auto boxes = topLevelBoxes(recovered);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    EXPECT_TRUE(moov != boxes.end() && moov < std::find(boxes.begin(), boxes.end(), "mdat")) << "index at the front";

    // Recovering again finds nothing to do and touches nothing.
    const std::string again = runCommand(std::string(TANDRY_RECORD_BINARY) + " --recover " + quoted(file) + " 2>&1", &status);
    EXPECT_EQ(status, 1) << again;
    EXPECT_TRUE(fs::exists(recovered));
}

// A clean stop leaves an ordinary MP4 (one index, no fragments) with its index in front
// of the media data, and no journal.
TEST_F(DurableRecording, CleanStopLeavesAnOrdinaryMovieAndNoJournal)
{
    auto args = recordArgs(file);
    args.insert(args.end(), {"--duration", "3"});
    Process recorder(args, folder / "record.log");
    ASSERT_EQ(recorder.wait(60), 0) << readText(folder / "record.log");
    EXPECT_FALSE(fs::exists(journalOf(file)));
    const auto boxes = topLevelBoxes(file);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "mdat"), 1);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    EXPECT_TRUE(moov != boxes.end() && moov < std::find(boxes.begin(), boxes.end(), "mdat")) << "index at the front";
    const auto duration = MediaProbe::durationSeconds(file);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 3, 0.6);
    // A player's seek near the end decodes a picture.
    int status = -1;
    const std::string seek = runCommand("ffmpeg -v error -ss 2.5 -i " + quoted(file) + " -frames:v 1 -f null - 2>&1", &status);
    EXPECT_EQ(status, 0) << seek;
    EXPECT_EQ(seek, "");
}

// The X server goes away mid-recording: the recording ends by itself with a playable file
// and no journal. A display of the test's own, so the shared one stays up.
TEST_F(DurableRecording, LosingTheDisplayFinishesAPlayableFile)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    pid_t server = 0;
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp",
                                  "+extension", "Composite", "+extension", "MIT-SHM", "+extension", "DAMAGE",
                                  "+extension", "XFIXES", "+extension", "RANDR"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
    close(fds[1]);
    char number[16] = {};
    const ssize_t got = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    ASSERT_GT(got, 0) << "Xvfb did not start";
    std::string display(1, ':');
    display += std::string(number, size_t(got)).substr(0, std::string(number).find('\n'));

    const std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", display.c_str(), 1);
    Process recorder({TANDRY_RECORD_BINARY, "--codec", "h264", "--fps", "30", "--system-audio", "--out", file.string()},
                     folder / "record.log");
    setenv("DISPLAY", previous.c_str(), 1);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journalOf(file)); }, 30)) << readText(folder / "record.log");
    std::this_thread::sleep_for(3s);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);

    const auto status = recorder.wait(20);
    ASSERT_TRUE(status) << "the recording went on without its display";
    EXPECT_FALSE(fs::exists(journalOf(file)));
    const auto duration = MediaProbe::durationSeconds(file);
    ASSERT_TRUE(duration) << readText(folder / "record.log");
    EXPECT_GE(*duration, 2.5);
}

struct FillCase {
    const char* name;
    int64_t leaveBytes; // free space the filler leaves; 0 fills the disk to the last byte
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class DurableRecordingFill : public DurableRecording, public ::testing::WithParamInterface<FillCase> {};

// The disk fills mid-recording: the recording ends by itself at once, says so and where the
// file is, the part before plays, and nothing keeps growing.
TEST_P(DurableRecordingFill, FillingDiskEndsTheRecordingWithAPlayableFile)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
    const fs::path disk = folder / "small";
    ASSERT_TRUE(mountSmallDisk(disk, "size=40m"));
    const fs::path movie = disk / "movie.mp4";
    Process recorder(recordArgs(movie), folder / "record.log");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(journalOf(movie)); }, 30)) << readText(folder / "record.log");
    std::this_thread::sleep_for(2s);

    // Someone else takes the space.
    struct statvfs s {};
    ASSERT_EQ(statvfs(disk.c_str(), &s), 0);
    const int64_t available = int64_t(s.f_bavail) * int64_t(s.f_frsize);
    const int64_t filler = GetParam().leaveBytes > 0 ? available - GetParam().leaveBytes : available + (1 << 20);
    runCommand("fallocate -l " + std::to_string(std::max<int64_t>(filler, 4096)) + " " + quoted(disk / "filler") +
               " 2>/dev/null || dd if=/dev/zero of=" + quoted(disk / "filler") + " bs=1M 2>/dev/null");

    const auto status = recorder.wait(20);
    ASSERT_TRUE(status) << "the recording went on with the disk full";
    const std::string log = readText(folder / "record.log");
    EXPECT_EQ(*status, 1) << log;
    EXPECT_NE(log.find("The disk is almost full"), std::string::npos) << log;
    EXPECT_NE(log.find(movie.string()), std::string::npos) << "the message says where the file is: " << log;
    EXPECT_FALSE(fs::exists(journalOf(movie)));
    ASSERT_TRUE(MediaProbe::durationSeconds(movie)) << log;
    EXPECT_GE(*MediaProbe::durationSeconds(movie), 1.5);
}

INSTANTIATE_TEST_SUITE_P(DurableRecording, DurableRecordingFill,
                         ::testing::Values(FillCase{"NearlyFull", 300 * 1024}, FillCase{"Full", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that cannot be written fails the start with the system's reason; nothing is left.
TEST_F(DurableRecording, ReadOnlyFolderFailsTheStart)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a read-only tmpfs needs root (CI runs as root)";
    const fs::path disk = folder / "readonly";
    ASSERT_TRUE(mountSmallDisk(disk, "size=64m,ro"));
    auto args = recordArgs(disk / "movie.mp4");
    args.insert(args.end(), {"--duration", "2"});
    Process recorder(args, folder / "record.log");
    ASSERT_EQ(recorder.wait(30), 1);
    EXPECT_NE(readText(folder / "record.log").find("Couldn't create the video file. Read-only file system"), std::string::npos)
        << readText(folder / "record.log");
    EXPECT_TRUE(fs::is_empty(disk));
}

// Less room than a minute of the chosen format: the start fails and says why.
TEST_F(DurableRecording, TooLittleSpaceFailsTheStart)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
    const fs::path disk = folder / "tiny";
    ASSERT_TRUE(mountSmallDisk(disk, "size=8m"));
    auto args = recordArgs(disk / "movie.mp4");
    args.insert(args.end(), {"--duration", "2"});
    Process recorder(args, folder / "record.log");
    ASSERT_EQ(recorder.wait(30), 1);
    const std::string log = readText(folder / "record.log");
    EXPECT_NE(log.find("There isn't enough free space in"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(disk));
}

} // namespace
