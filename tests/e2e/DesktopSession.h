#pragma once

// Drives the real program from outside, as a person at the private desktop would: starts
// the binary with its own settings and save folder, presses keys and clicks through XTest
// (xdotool), takes screenshots and reads the saved movies back with FFmpeg's tools.

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

inline void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Where the scenario screenshots go; kept after the run for people to look at.
inline fs::path artifactsFolder()
{
    const fs::path folder = fs::path(TANDRY_E2E_ARTIFACTS);
    fs::create_directories(folder);
    return folder;
}

// Grabs the desktop in the background: starting ffmpeg takes longer than the moments a
// scenario times, so the grab never holds the scenario up.
inline void screenshot(const std::string& name)
{
    runCommand("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i \"$DISPLAY\" -frames:v 1 "
               + quoted((artifactsFolder() / (name + ".png")).string()) + " >/dev/null 2>&1 &");
}

// The same, but returns once the picture is written: for moments that end soon after,
// like a picker about to be clicked or a toast before the program quits.
inline void screenshotNow(const std::string& name)
{
    runCommand("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i \"$DISPLAY\" -frames:v 1 "
               + quoted((artifactsFolder() / (name + ".png")).string()) + " >/dev/null 2>&1");
}

inline void xdotool(const std::string& arguments) { runCommand("xdotool " + arguments); }

// What ffprobe says about a movie, one stream of each kind.
struct MovieFacts {
    std::string videoCodec;
    int width = 0;
    int height = 0;
    std::string audioCodec;
    double duration = 0;
};

inline MovieFacts probe(const fs::path& movie)
{
    MovieFacts facts;
    const std::string file = quoted(movie.string());
    const std::string video =
        runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " + file);
    char codec[64] = {};
    if (std::sscanf(video.c_str(), "%63[^,],%d,%d", codec, &facts.width, &facts.height) >= 1)
        facts.videoCodec = codec;
    std::string audio =
        runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " + file);
    while (!audio.empty() && (audio.back() == '\n' || audio.back() == '\r'))
        audio.pop_back();
    facts.audioCodec = audio;
    const std::string duration = runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file);
    facts.duration = std::atof(duration.c_str());
    return facts;
}

// Polls `done` until it holds or `seconds` pass; true when it held.
template <class Predicate>
bool waitUntil(Predicate done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        sleepFor(0.05);
    }
    return true;
}

// A rectangle on the desktop, in pixels of the root window.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
    bool contains(const Box& other) const
    {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width && other.y + other.height <= y + height;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Box& box)
{
    return out << box.width << 'x' << box.height << '+' << box.x << '+' << box.y;
}

// Where a window is on the desktop (frame excluded), whoever manages it.
inline std::optional<Box> windowBox(unsigned long window)
{
    const std::string info = runCommand("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
    Box box;
    int found = 0;
    const auto read = [&](const char* label, int& into) {
        const auto at = info.find(label);
        if (at != std::string::npos) {
            into = std::atoi(info.c_str() + at + std::strlen(label));
            ++found;
        }
    };
    read("Absolute upper-left X:", box.x);
    read("Absolute upper-left Y:", box.y);
    read("Width:", box.width);
    read("Height:", box.height);
    if (found != 4)
        return std::nullopt;
    return box;
}

// The program's windows that are on screen now: tray icon, panel, picker, HUD, toast...
inline std::vector<Box> tandryWindowsOnScreen()
{
    std::vector<Box> boxes;
    const std::string ids = runCommand("xdotool search --onlyvisible --class '^tandry$' 2>/dev/null");
    size_t at = 0;
    while (at < ids.size()) {
        const size_t end = ids.find('\n', at);
        const std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? ids.size() : end + 1;
        if (!id.empty())
            if (const auto box = windowBox(std::strtoul(id.c_str(), nullptr, 10)))
                boxes.push_back(*box);
    }
    return boxes;
}

// The first of the program's visible windows that `matches`, waiting up to `seconds`.
template <class Predicate>
std::optional<Box> waitForTandryWindow(Predicate matches, double seconds)
{
    std::optional<Box> found;
    waitUntil(
        [&] {
            for (const Box& box : tandryWindowsOnScreen())
                if (matches(box)) {
                    found = box;
                    return true;
                }
            return false;
        },
        seconds);
    return found;
}

// The icon embedded in the tray: the only small square window of the program.
inline std::optional<Box> waitForTrayIcon(double seconds = 5)
{
    return waitForTandryWindow([](const Box& b) { return b.width == b.height && b.width <= 64; }, seconds);
}

// The picker covers each display with one window.
inline std::optional<Box> waitForPicker(double seconds = 5)
{
    return waitForTandryWindow([](const Box& b) { return b.width >= 900 && b.height == 1080; }, seconds);
}

// The glass windows around the panel, HUD and toast cards leave this much room for the
// shadow on each side of the card.
constexpr int cardMarginLeft = 24, cardMarginTop = 6, cardMarginRight = 24, cardMarginBottom = 28;

// The recording HUD: a one-row card in the lower half of the screen, its buttons fixed
// in size at its right end (pause, stop, discard).
struct Hud {
    Box window;
    int cardRight() const { return window.x + window.width - cardMarginRight; }
    int buttonY() const { return window.y + cardMarginTop + (window.height - cardMarginTop - cardMarginBottom) / 2; }
    // 8 points of padding, 28-point buttons, 10 points apart.
    int discardX() const { return cardRight() - 8 - 14; }
    int stopX() const { return discardX() - 38; }
    int pauseX() const { return stopX() - 38; }
};

inline std::optional<Hud> waitForHud(double seconds = 5)
{
    const auto box = waitForTandryWindow(
        [](const Box& b) { return b.y > 540 && b.height >= 60 && b.height <= 100 && b.width >= 150 && b.width <= 400; },
        seconds);
    if (!box)
        return std::nullopt;
    return Hud{*box};
}

inline bool hudOnScreen() { return waitForHud(0).has_value(); }

inline void click(int x, int y)
{
    xdotool("mousemove " + std::to_string(x) + ' ' + std::to_string(y) + " sleep 0.05 click 1");
}

// Presses at one point and releases at another, moving in steps as a hand does.
inline void drag(int fromX, int fromY, int toX, int toY)
{
    std::string steps;
    for (int i = 1; i <= 4; ++i)
        steps += " mousemove " + std::to_string(fromX + (toX - fromX) * i / 4) + ' '
                 + std::to_string(fromY + (toY - fromY) * i / 4) + " sleep 0.05";
    xdotool("mousemove " + std::to_string(fromX) + ' ' + std::to_string(fromY) + " sleep 0.05 mousedown 1 sleep 0.05"
            + steps + " mouseup 1");
}

// Out of the way of every window the scenarios look at.
inline void parkPointer() { xdotool("mousemove 5 5"); }

// An RGB picture, three bytes a pixel, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::string pixels;

    bool valid() const { return width > 0 && height > 0 && pixels.size() == size_t(width) * size_t(height) * 3; }
    uint32_t at(int x, int y) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // The share of pixels in a rectangle within `tolerance` of `rgb` on every channel.
    double shareNear(const Box& box, uint32_t rgb, int tolerance = 24) const
    {
        long near = 0, all = 0;
        for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, height); ++y)
            for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, width); ++x) {
                ++all;
                const uint32_t pixel = at(x, y);
                bool close = true;
                for (int shift : {16, 8, 0})
                    close = close && std::abs(int((pixel >> shift) & 0xff) - int((rgb >> shift) & 0xff)) <= tolerance;
                near += close;
            }
        return all ? double(near) / double(all) : 0;
    }
    double shareNear(uint32_t rgb, int tolerance = 24) const { return shareNear(Box{0, 0, width, height}, rgb, tolerance); }
};

inline std::string describeColour(uint32_t rgb)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", unsigned(rgb));
    return text;
}

// The first decoded frame from `fromEnd` seconds before a movie's end. A still picture
// gets a new frame only about twice a second, so a second back always finds one.
inline Picture frameNearEnd(const fs::path& movie, double fromEnd = 1.0)
{
    Picture picture;
    const MovieFacts facts = probe(movie);
    picture.width = facts.width;
    picture.height = facts.height;
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.3f", -fromEnd);
    picture.pixels = runCommand(std::string("ffmpeg -v error -sseof ") + offset + " -i " + quoted(movie.string())
                                + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    if (picture.valid())
        return picture;
    // A still picture is written when it changes and repeated only now and then, so the
    // last frame may begin earlier than that before the end: take the last one there is.
    std::snprintf(offset, sizeof offset, "%.3f", -(fromEnd + 3));
    const std::string frames = runCommand(std::string("ffmpeg -v error -sseof ") + offset + " -i "
                                          + quoted(movie.string()) + " -f rawvideo -pix_fmt rgb24 -");
    const size_t frameBytes = size_t(picture.width) * size_t(picture.height) * 3;
    if (frameBytes > 0 && frames.size() >= frameBytes)
        picture.pixels = frames.substr((frames.size() / frameBytes - 1) * frameBytes, frameBytes);
    return picture;
}

// What is on the desktop now in `box`, read from the X server.
inline Picture grabScreen(const Box& box)
{
    Picture picture{box.width, box.height, {}};
    picture.pixels = runCommand("ffmpeg -v error -f x11grab -video_size " + std::to_string(box.width) + 'x'
                                + std::to_string(box.height) + " -i \"$DISPLAY+" + std::to_string(box.x) + ','
                                + std::to_string(box.y) + "\" -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return picture;
}

// The presentation times of one stream's packets ("v" or "a"), in order.
inline std::vector<double> packetTimes(const fs::path& movie, const std::string& stream)
{
    const std::string text = runCommand("ffprobe -v error -select_streams " + stream + ":0 -show_entries packet=pts_time -of csv=p=0 "
                                        + quoted(movie.string()));
    std::vector<double> times;
    const char* p = text.c_str();
    char* end = nullptr;
    for (double t = std::strtod(p, &end); end != p; t = std::strtod(p, &end)) {
        times.push_back(t);
        p = end;
        while (*p == ',' || *p == '\n' || *p == '\r')
            ++p;
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The longest stretch of the movie without a new frame, its end included. A still screen's
// picture is repeated every half second, so on a still screen this stays well under a
// second all along.
inline double longestWithoutAFrame(const fs::path& movie)
{
    const std::vector<double> times = packetTimes(movie, "v");
    const double end = probe(movie).duration;
    if (times.empty())
        return end;
    double longest = times.front();
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    return std::max(longest, end - times.back());
}

// Whether FFmpeg decodes every frame of every stream without a complaint. (Decoding only:
// re-muxing variable-rate video would add complaints of its own.)
inline bool decodesCleanly(const fs::path& movie, std::string* complaints = nullptr)
{
    int status = -1;
    const std::string out = runCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "
                                           + quoted(movie.string()) + " 2>&1",
                                       &status);
    if (complaints)
        *complaints = out;
    // One frame count a line, every one of them a positive number, and nothing else.
    bool counts = !out.empty();
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        counts = counts && !line.empty() && line.find_first_not_of("0123456789") == std::string::npos && std::atol(line.c_str()) > 0;
        at = end + 1;
    }
    return status == 0 && counts;
}

// Sets Xft.dpi on this test's display for the object's lifetime, as a desktop's scaling
// setting does, and puts back the resources that were there before.
class XftDpi {
public:
    explicit XftDpi(int dpi)
    {
        saved_ = runCommand("xrdb -query 2>/dev/null");
        runCommand("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -nocpp -merge");
    }
    ~XftDpi()
    {
        if (saved_.empty()) {
            runCommand("xrdb -remove");
            return;
        }
        const fs::path file = fs::temp_directory_path() / ("tandry-xrdb-" + std::to_string(::getpid()));
        std::ofstream(file) << saved_;
        runCommand("xrdb -nocpp -load " + quoted(file.string()));
        fs::remove(file);
    }
    XftDpi(const XftDpi&) = delete;
    XftDpi& operator=(const XftDpi&) = delete;

private:
    std::string saved_;
};

// Two RandR monitors side by side on the one screen, 960x1080 each, for the object's
// lifetime; the automatic single monitor again afterwards.
class TwoMonitors {
public:
    TwoMonitors()
    {
        int status = -1;
        runCommand("xrandr --setmonitor E2E-L 960/254x1080/286+0+0 screen && "
                   "xrandr --setmonitor E2E-R 960/254x1080/286+960+0 none",
                   &status);
        ok_ = status == 0 && runCommand("xrandr --listmonitors").find("E2E-R") != std::string::npos;
    }
    ~TwoMonitors() { runCommand("xrandr --delmonitor E2E-R >/dev/null 2>&1; xrandr --delmonitor E2E-L >/dev/null 2>&1"); }
    TwoMonitors(const TwoMonitors&) = delete;
    TwoMonitors& operator=(const TwoMonitors&) = delete;

    bool ok() const { return ok_; }
    static Box left() { return {0, 0, 960, 1080}; }
    static Box right() { return {960, 0, 960, 1080}; }

private:
    bool ok_ = false;
};

// The program with a fresh settings folder and an empty save folder.
class TandrySession {
public:
    // `settings` become the [General] entries of a first launch's settings file.
    explicit TandrySession(const std::map<std::string, std::string>& settings = {})
    {
        if (std::getenv("TANDRY_E2E_KEEP"))
            home_.setAutoRemove(false);
        fs::create_directories(configFolder() / "Tandry");
        std::ofstream conf(configFolder() / "Tandry" / "Tandry.conf");
        conf << "[General]\n";
        std::map<std::string, std::string> all{{"saveFolderPath", saveFolder().string()}, {"micEnabled", "false"}};
        for (const auto& [key, value] : settings)
            all[key] = value;
        for (const auto& [key, value] : all)
            conf << key << '=' << value << '\n';
    }
    ~TandrySession() { quit(); }

    fs::path configFolder() const { return fs::path(home_.path().toStdString()) / "config"; }
    fs::path saveFolder() const { return fs::path(home_.path().toStdString()) / "Recordings"; }
    fs::path settingsFile() const { return configFolder() / "Tandry" / "Tandry.conf"; }

    // A [General] value as the settings file holds it now; empty when absent.
    std::string setting(const std::string& key) const
    {
        std::ifstream conf(settingsFile());
        for (std::string line; std::getline(conf, line);)
            if (line.rfind(key + '=', 0) == 0)
                return line.substr(key.size() + 1);
        return {};
    }

    // The environment the program runs in: its own settings and runtime folder (one
    // instance per session is keyed on the runtime folder, so each session has its own).
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configFolder().string()));
        const fs::path runtime = fs::path(home_.path().toStdString()) / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        // A Wayland desktop's socket is named relative to the desktop's runtime folder, not
        // this one: named by its full path, it stays reachable.
        const QString socket = environment.value("WAYLAND_DISPLAY");
        const QString desktopRuntime = environment.value("XDG_RUNTIME_DIR");
        if (!socket.isEmpty() && !socket.startsWith('/') && !desktopRuntime.isEmpty())
            environment.insert("WAYLAND_DISPLAY", desktopRuntime + "/" + socket);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        return environment;
    }

    struct CommandResult {
        int exitCode = -1;
        std::string out;
        std::string errors;
    };
    // Runs `tandry ARGUMENTS` in this session's environment, as a user in a terminal
    // (or a launcher, or a desktop shortcut) would, and waits for it.
    CommandResult command(const QStringList& arguments, const QProcessEnvironment& changed = {}) const
    {
        QProcess process;
        QProcessEnvironment env = environment();
        for (const QString& key : changed.keys())
            env.insert(key, changed.value(key));
        process.setProcessEnvironment(env);
        process.start(TANDRY_BINARY, arguments);
        CommandResult result;
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(2000);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput().toStdString();
        result.errors = process.readAllStandardError().toStdString();
        return result;
    }

    // `changed`: variables set apart from the session's own environment.
    bool launch(const QProcessEnvironment& changed = {})
    {
        QProcessEnvironment environment = this->environment();
        for (const QString& key : changed.keys())
            environment.insert(key, changed.value(key));
        process_.setProcessEnvironment(environment);
        process_.setProgram(TANDRY_BINARY);
        log_.clear(); // errors() speaks of this run only
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        // Ready once its icon is in the tray: the hot key is grabbed before the event loop
        // runs, so the icon can only appear after it (a fixed wait loses presses on a busy
        // machine). With a session bus the item may go to a status notifier host instead,
        // which such a scenario waits for itself.
        if (environment.contains("DBUS_SESSION_BUS_ADDRESS"))
            return !process_.waitForFinished(1500);
        waitUntil([&] { return process_.waitForFinished(0) || waitForTrayIcon(0).has_value(); }, 20);
        return process_.state() == QProcess::Running;
    }

    // Ends the program as the session would (SIGTERM) and waits for it.
    int quit()
    {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitCode();
        process_.terminate();
        if (!process_.waitForFinished(8000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
        // A failed exit is only worth as much as what the program said before it.
        if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0)
            std::cerr << "tandry ended "
                      << (process_.exitStatus() == QProcess::NormalExit ? "with status " : "by signal ")
                      << process_.exitCode() << "; its standard error:\n" << errors() << std::endl;
        return process_.exitCode();
    }

    // Ends the program at once (SIGKILL), as a crash or a lost session would.
    void kill()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

    // Everything the program wrote to its standard error so far.
    std::string errors()
    {
        process_.waitForReadyRead(10);
        log_ += process_.readAllStandardError().toStdString();
        return log_;
    }

    // Waits for a line of the standard error containing `text`.
    bool waitForError(const std::string& text, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (errors().find(text) != std::string::npos)
                return true;
            sleepFor(0.1);
        }
        return errors().find(text) != std::string::npos;
    }

    // What the first toast of this run said ("saved <path>" or an error's message), once
    // its whole line is out; empty when there was none.
    std::string toastLine(double seconds = 1)
    {
        std::string line;
        waitUntil(
            [&] {
                const std::string log = errors();
                const auto at = log.find("tandry: ");
                const auto end = at == std::string::npos ? at : log.find('\n', at);
                if (end == std::string::npos)
                    return false;
                line = log.substr(at + 8, end - at - 8);
                return true;
            },
            seconds);
        return line;
    }

    std::vector<fs::path> movies() const
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(saveFolder(), ignored))
            if (entry.path().extension() == ".mp4")
                found.push_back(entry.path());
        return found;
    }

    // The files the saved toasts of this run named, in order, once their whole line is out.
    std::vector<fs::path> savedMovies()
    {
        static const std::string saved = "tandry: saved ";
        const std::string log = errors();
        std::vector<fs::path> paths;
        for (auto at = log.find(saved); at != std::string::npos; at = log.find(saved, at)) {
            at += saved.size();
            const auto end = log.find('\n', at);
            if (end == std::string::npos)
                break;
            paths.emplace_back(log.substr(at, end - at));
        }
        return paths;
    }

    // Waits until the `nth` saved toast of this run (1 = the first) names a file and returns it.
    std::optional<fs::path> waitForSavedMovie(double seconds, size_t nth = 1)
    {
        if (!waitUntil([&] { return savedMovies().size() >= nth; }, seconds))
            return std::nullopt;
        return savedMovies()[nth - 1];
    }

private:
    QTemporaryDir home_{"/tmp/tandry-e2e-XXXXXX"};
    QProcess process_;
    std::string log_;
};

// A compositing manager on the test desktop for the object's lifetime: xcompmgr, which
// blends translucent windows and draws no shadows of its own.
class CompositingManager {
public:
    CompositingManager()
    {
        const std::string pid = runCommand("xcompmgr >/dev/null 2>&1 & echo $!");
        pid_ = std::atoi(pid.c_str());
        running_ = pid_ > 0 && waitUntil([] { return isRunning(); }, 10);
    }
    ~CompositingManager()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        waitUntil([] { return !isRunning(); }, 10);
    }
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    bool running() const { return running_; }

    // Whether the display's compositing selection has an owner.
    static bool isRunning()
    {
        const char* selection = "_NET_WM_CM_S0";
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        bool owned = false;
        if (!xcb_connection_has_error(c)) {
            auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(selection)), selection), nullptr);
            if (atom) {
                auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
                owned = owner && owner->owner != XCB_WINDOW_NONE;
                free(owner);
            }
            free(atom);
        }
        xcb_disconnect(c);
        return owned;
    }

private:
    pid_t pid_ = 0;
    bool running_ = false;
};

} // namespace e2e
