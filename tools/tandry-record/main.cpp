// tandry-record: one recording from the command line, through the same engine as the app.
//
//   tandry-record [--display N | --window ID | --area X,Y,W,H] [--fps 30|60]
//                 [--codec hevc|h264] [--resolution native|1080p|720p] [--system-audio]
//                 [--mic [SOURCE]] [--no-cursor] [--duration SECONDS] [--out FILE]
//   tandry-record --recover FILE
//
// Stops after the duration, or on SIGINT or SIGTERM, finishing the file; prints its path.
// --recover rebuilds a recording that was cut off (a kill, a crash, a full disk) from its
// journal into a new playable file beside it, and prints that file's path.

#include "media/FFmpegRecordingBackend.h"
#include "media/MovieRecovery.h"
#include "pipeline/CaptureGeometry.h"
#include "pipeline/RecordingEngine.h"
#include "pipeline/RecordingFileNamer.h"
#include "settings/PreferencesStore.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "PlatformLoader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* usage =
    "usage: tandry-record [--display N | --window ID | --area X,Y,W,H] [--fps 30|60] [--codec hevc|h264]\n"
    "                     [--resolution native|1080p|720p] [--system-audio] [--mic [SOURCE]] [--no-cursor]\n"
    "                     [--duration SECONDS] [--out FILE]\n"
    "       tandry-record --recover FILE\n"
    "       tandry-record --help | --version\n"
    "  --display N   display number, 0 = the primary (default)\n"
    "  --window ID   X window id of a client window, decimal or 0x hex; on Wayland the desktop asks\n"
    "                which window (any ID) the first time, then records the same one\n"
    "  --area        global points, origin at the bottom-left of the primary display, y up\n"
    "  --OPTION=VALUE is the same as --OPTION VALUE\n"
    "exit status: 0 saved (the path is printed), 1 failed (the reason is printed), 2 usage\n";

struct Options;
std::string droppedFramesLine(int64_t dropped, const Options& o);

struct Options {
    std::optional<int> display;
    std::optional<uint32_t> window;
    std::optional<Rect> area;
    int fps = 60;
    VideoCodec codec = VideoCodec::hevc;
    ResolutionCap resolution = ResolutionCap::native;
    bool systemAudio = false;
    bool microphone = false;
    std::optional<std::string> microphoneSource;
    bool cursor = true;
    std::optional<double> duration;
    std::optional<std::filesystem::path> out;
};

// Said when frames were dropped: how many, and the lighter settings that would help.
std::string droppedFramesLine(int64_t dropped, const Options& o)
{
    std::string line = std::to_string(dropped) + (dropped == 1 ? " frame was" : " frames were")
                       + " dropped: this computer couldn't keep up.";
    std::vector<std::string> helps;
    if (o.codec != VideoCodec::h264)
        helps.push_back("--codec h264");
    if (o.fps != 30)
        helps.push_back("--fps 30");
    if (o.resolution != ResolutionCap::p720)
        helps.push_back("--resolution 720p");
    for (std::size_t i = 0; i < helps.size(); ++i)
        line += (i == 0 ? " Try " : i + 1 == helps.size() ? " or " : ", ") + helps[i];
    return helps.empty() ? line : line + ".";
}

template <class T>
bool parseNumber(std::string_view text, T& value, int base = 10)
{
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X")))
        text.remove_prefix(2);
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>)
        result = std::from_chars(text.data(), text.data() + text.size(), value);
    else
        result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "--opt=V" is "--opt V" in one word: the option's name, and the value when it came joined.
std::pair<std::string_view, std::optional<std::string_view>> splitOption(std::string_view arg)
{
    const auto equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string_view::npos)
        return {arg, std::nullopt};
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

std::optional<Options> parse(int argc, char** argv)
{
    Options o;
    int targets = 0;
    for (int i = 1; i < argc; ++i) {
        const auto split = splitOption(argv[i]);
        const std::string_view arg = split.first;
        const std::optional<std::string_view> joined = split.second;
        auto value = [&]() -> std::optional<std::string_view> {
            if (joined)
                return joined;
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "--display") {
            int n = 0;
            auto v = value();
            if (!v || !parseNumber(*v, n) || n < 0)
                return std::nullopt;
            o.display = n;
            ++targets;
        } else if (arg == "--window") {
            uint32_t id = 0;
            auto v = value();
            const bool hex = v && (v->starts_with("0x") || v->starts_with("0X"));
            if (!v || !parseNumber(*v, id, hex ? 16 : 10) || id == 0)
                return std::nullopt;
            o.window = id;
            ++targets;
        } else if (arg == "--area") {
            auto v = value();
            if (!v)
                return std::nullopt;
            double parts[4];
            std::string_view rest = *v;
            for (int k = 0; k < 4; ++k) {
                const auto comma = rest.find(',');
                const std::string_view field = rest.substr(0, comma);
                if (!parseNumber(field, parts[k]) || (k < 3) == (comma == std::string_view::npos))
                    return std::nullopt;
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
            if (parts[2] <= 0 || parts[3] <= 0)
                return std::nullopt;
            o.area = Rect{parts[0], parts[1], parts[2], parts[3]};
            ++targets;
        } else if (arg == "--fps") {
            auto v = value();
            if (!v || (*v != "30" && *v != "60"))
                return std::nullopt;
            o.fps = *v == "30" ? 30 : 60;
        } else if (arg == "--codec") {
            auto v = value();
            auto codec = v ? fromRawValue<VideoCodec>(*v) : std::nullopt;
            if (!codec)
                return std::nullopt;
            o.codec = *codec;
        } else if (arg == "--resolution") {
            auto v = value();
            if (!v)
                return std::nullopt;
            if (*v == "native")
                o.resolution = ResolutionCap::native;
            else if (*v == "1080p")
                o.resolution = ResolutionCap::p1080;
            else if (*v == "720p")
                o.resolution = ResolutionCap::p720;
            else
                return std::nullopt;
        } else if (arg == "--system-audio" && !joined) {
            o.systemAudio = true;
        } else if (arg == "--mic") {
            o.microphone = true;
            if (joined) {
                if (joined->empty())
                    return std::nullopt;
                o.microphoneSource = std::string(*joined);
            } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
                o.microphoneSource = argv[++i];
            }
        } else if (arg == "--no-cursor" && !joined) {
            o.cursor = false;
        } else if (arg == "--duration") {
            double seconds = 0;
            auto v = value();
            if (!v || !parseNumber(*v, seconds) || !(seconds > 0))
                return std::nullopt;
            o.duration = seconds;
        } else if (arg == "--out") {
            auto v = value();
            if (!v || v->empty())
                return std::nullopt;
            o.out = std::filesystem::path(*v);
        } else {
            return std::nullopt;
        }
    }
    if (targets > 1)
        return std::nullopt;
    return o;
}

// SIGINT and SIGTERM end the recording through the event loop, never inside a handler.
void watchSignals(std::function<void()> onSignal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    std::thread([set, onSignal = std::move(onSignal)] {
        int signal = 0;
        while (sigwait(&set, &signal) == 0)
            QMetaObject::invokeMethod(QCoreApplication::instance(), onSignal, Qt::QueuedConnection);
    }).detach();
}

struct Target {
    ContentFilter filter;
    Size pointSize;
    std::optional<Rect> sourceRect;
};

std::optional<Target> resolveTarget(const Options& o, const ShareableContent& content,
                                   PlatformCapabilities::WindowPick windowPick, std::string& error)
{
    if (o.window) {
        // Where the desktop's chooser picks the window, its stand-in is the only one listed.
        const bool desktopPicks = windowPick == PlatformCapabilities::WindowPick::desktopChooser;
        if (windowPick == PlatformCapabilities::WindowPick::none || (desktopPicks && content.windows.empty())) {
            error = "This desktop's screen sharing offers no single windows. Record the display or an area instead.";
            return std::nullopt;
        }
        for (const auto& w : content.windows)
            if (w.windowID == *o.window || desktopPicks)
                return Target{ContentFilter::window(w, 1), w.frame.size(), std::nullopt};
        error = "That screen or window is no longer available.";
        return std::nullopt;
    }
    if (o.area) {
        // The display holding most of the area.
        const CaptureDisplay* best = nullptr;
        double bestArea = 0;
        for (const auto& d : content.displays) {
            const Rect local = CaptureGeometry::displayLocalRect(*o.area, d.frame);
            if (local.width * local.height > bestArea) {
                bestArea = local.width * local.height;
                best = &d;
            }
        }
        if (!best) {
            error = "The area lies outside every display.";
            return std::nullopt;
        }
        const Rect local = CaptureGeometry::displayLocalRect(*o.area, best->frame);
        return Target{ContentFilter::display(*best, {getpid()}), local.size(), local};
    }
    const size_t index = size_t(o.display.value_or(0));
    if (index >= content.displays.size()) {
        error = "There is no display " + std::to_string(index) + ".";
        return std::nullopt;
    }
    const CaptureDisplay& d = content.displays[index];
    return Target{ContentFilter::display(d, {getpid()}), d.frame.size(), std::nullopt};
}

// The displays, where they are read from the window system (see main).
struct Listing {
    std::optional<ShareableContent> content;
    std::string error;
};

QCoro::Task<int> record(Options o, const PlatformLoader& loader, std::optional<Listing> listing)
{
    // Restore tokens of the ScreenCast portal live with the app's settings, so the desktop
    // asks once for both.
    QSettingsDefaultsStore defaults;
    const std::unique_ptr<Platform> platform = loader.load(defaults);
    CaptureService& capture = *platform->capture;
    std::string error;
    std::optional<ShareableContent> content;
    if (listing) {
        content = listing->content;
        error = listing->error;
    } else {
        content = capture.shareableContent(&error);
    }
    if (!content) {
        std::fprintf(stderr, "tandry-record: %s\n", error.c_str());
        co_return 1;
    }
    auto target = resolveTarget(o, *content, platform->capabilities.windowPick, error);
    if (!target) {
        std::fprintf(stderr, "tandry-record: %s\n", error.c_str());
        co_return 1;
    }

    RecordingConfiguration configuration;
    std::optional<Size> cap;
    if (auto b = bounds(o.resolution))
        cap = Size{double(b->width), double(b->height)};
    const PixelSize pixels = CaptureGeometry::outputPixelSize(target->pointSize, target->filter.pointPixelScale(), cap);
    configuration.pixelWidth = pixels.width;
    configuration.pixelHeight = pixels.height;
    configuration.fps = o.fps;
    configuration.codec = o.codec;
    configuration.captureSystemAudio = o.systemAudio;
    configuration.captureMicrophone = o.microphone;
    configuration.microphoneDeviceID = o.microphoneSource;
    configuration.showsCursor = o.cursor;
    configuration.sourceRect = target->sourceRect;
    if (o.out) {
        configuration.outputURL = *o.out;
    } else {
        const std::filesystem::path folder = PreferencesStore::defaultSaveFolder().toStdString();
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        configuration.outputURL = RecordingFileNamer::fileURL(folder, std::chrono::system_clock::now(), "mp4",
                                                              [](const auto& p) { return std::filesystem::exists(p); });
    }

    auto engine = RecordingEngine::create(configuration, FFmpegRecordingBackend::make(capture));
    std::optional<RecordingOutcome> ended;
    engine->onUnexpectedStop = [&](RecordingOutcome outcome) { ended = std::move(outcome); };
    auto starting = engine->start(target->filter);
    if (auto failure = co_await starting) {
        std::fprintf(stderr, "tandry-record: %s\n", RecordingEngine::message(*failure).c_str());
        co_return 1;
    }

    bool stopRequested = false;
    watchSignals([&] { stopRequested = true; });
    const bool progress = isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    int ticks = 0;
    while (!stopRequested && !ended) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(50);
        auto timeout = qCoro(tick).waitForTimeout(); // named: see the engine on GCC 12 and co_await
        co_await timeout;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (o.duration && wall >= *o.duration)
            break;
        if (progress && ++ticks % 20 == 0) {
            std::error_code ignored;
            const auto bytes = std::filesystem::file_size(configuration.outputURL, ignored);
            std::fprintf(stderr, "\r%s  %.1f MB  frames %lld  dropped %lld ", RecordingFileNamer::formatDuration(engine->elapsedSeconds()).c_str(),
                         ignored ? 0.0 : double(bytes) / 1e6, static_cast<long long>(engine->writtenVideoFrames()),
                         static_cast<long long>(engine->droppedVideoFrames()));
        }
    }
    if (progress)
        std::fputs("\n", stderr);

    // Not a conditional expression: GCC 12 miscompiles co_await inside one.
    RecordingOutcome outcome = TandryError::nothingRecorded();
    if (ended)
        outcome = *ended;
    else {
        auto stopping = engine->stop();
        outcome = co_await stopping;
    }
    if (const auto* file = std::get_if<std::filesystem::path>(&outcome)) {
        // Cut short by the desktop (the display or its sharing gone): what was recorded
        // is saved, and the reason is told beside it.
        if (ended)
            if (const std::string reason = engine->unexpectedStopReason(); !reason.empty())
                std::fprintf(stderr, "tandry-record: %s\n", reason.c_str());
        std::printf("%s\n", file->c_str());
        // The path alone goes to standard output, for scripts; the count beside it.
        if (const int64_t dropped = engine->droppedVideoFrames(); dropped > 0)
            std::fprintf(stderr, "tandry-record: %s\n", droppedFramesLine(dropped, o).c_str());
        co_return 0;
    }
    std::fprintf(stderr, "tandry-record: %s\n", std::get<TandryError>(outcome).message().c_str());
    co_return 1;
}

int recover(const std::filesystem::path& movie)
{
    const MovieRecovery::Result result = MovieRecovery::recover(movie);
    if (const auto* file = std::get_if<std::filesystem::path>(&result.outcome)) {
        std::printf("%s\n", file->c_str());
        return 0;
    }
    std::fprintf(stderr, "tandry-record: %s\n", std::get<TandryError>(result.outcome).message().c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && splitOption(argv[1]).first == "--recover") {
        const std::optional<std::string_view> joined = splitOption(argv[1]).second;
        const std::string_view file = joined ? *joined : argc >= 3 ? std::string_view(argv[2]) : std::string_view();
        if (argc != (joined ? 2 : 3) || file.empty()) {
            std::fputs(usage, stderr);
            return 2;
        }
        return recover(std::filesystem::path(file));
    }
    // Before any thread starts, so only the watcher thread receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "-v" || arg == "--version") {
            std::puts("tandry-record " TANDRY_VERSION);
            return 0;
        }
    }
    auto options = parse(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    PlatformLoader loader = PlatformLoader::forSession();
    // A script records the window it was given the first time again, without asking.
    loader.setRemembersChosenWindow(true);
    loader.chooseWindowSystem();
    // Every argument is ours and read above. Qt takes some words of a command line as its
    // own (a GUI application reads "--display 0" as the X display to open), so it is given
    // the program's name only.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // The portal's displays come from the window system, so a Wayland session needs a GUI
    // application to list them (no window is ever shown). It goes before the recording
    // starts: Qt ends the process when its display connection breaks, and the display
    // server may die while the screen is still shared (Xwayland under GNOME does), which
    // would leave the movie without its index.
    std::optional<Listing> listing;
    if (loader.capabilities().listsDisplaysThroughWindowSystem) {
        QGuiApplication windowSystem(qtArgc, qtArgv);
        QSettingsDefaultsStore defaults;
        Listing listed;
        listed.content = loader.load(defaults)->capture->shareableContent(&listed.error);
        listing = std::move(listed);
    }
    QCoreApplication app(qtArgc, qtArgv);
    int status = 1;
    QTimer::singleShot(0, [&] {
        [](Options o, const PlatformLoader& loader, std::optional<Listing> listing, int& status) -> QCoro::Task<void> {
            auto recording = record(std::move(o), loader, std::move(listing));
            status = co_await recording;
            QCoreApplication::exit(0);
        }(*options, loader, listing, status);
    });
    app.exec();
    return status;
}
